// page_events: which addresses are file downloads, the file name taken from
// an address, the page language, the download request of a clicked link and
// the report of a failed download.
// Globals of the page that the functions run there call.
/* global getExtension, isPreviewableMedia, isDownloadableFile, DOWNLOADABLE_FILE_EXTENSIONS,
   ALL_DOWNLOADABLE_EXTENSIONS, PREVIEWABLE_MEDIA_EXTENSIONS, DOWNLOAD_PATH_PATTERNS, getFilenameFromUrl,
   isChineseLanguage, showDownloadError */
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

const PIECES = ['popup_helpers', 'auth_rules', 'frame_bridge', 'page_events'];

h.serve(
  '/dl/page',
  `<!doctype html><body>
<a id="pdf" href="/docs/report.pdf">pdf</a>
<script>addEventListener('load', () => addEventListener('click', (e) => e.preventDefault()));</script>`,
);

async function withPage(options, body) {
  const t = await h.open({ pieces: PIECES, ...options });
  try {
    await t.goto('/dl/page');
    await body(t);
  } finally {
    await t.close();
  }
}

describe('detection', () => {
  test('downloads by extension, path pattern and query hint; media and web formats are not', async () => {
    await withPage({}, async (t) => {
      const cases = [
        // address, extension, previewable media, download
        ['https://x.example/report.pdf', 'pdf', false, true],
        ['https://x.example/photo.JPG', 'jpg', true, false],
        ['https://x.example/a.png?download=1', 'png', true, false],
        ['https://x.example/file?download', '', false, true],
        ['https://x.example/file?attachment=yes', '', false, true],
        ['https://x.example/file?downloads=1', '', false, false],
        ['https://x.example/download/latest', '', false, true],
        ['https://x.example/Download/latest', '', false, true],
        ['https://x.example/downloads/latest', '', false, false],
        ['https://x.example/releases/v1', '', false, false],
        ['https://x.example/api/data.json', 'json', false, false],
        ['https://x.example/docs/index.html', 'html', false, false],
        ['https://x.example/release-1.2/notes', '2/notes', false, false],
        ['https://x.example/archive.tar.gz', 'gz', false, true],
        ['https://x.example/setup.EXE#top', 'exe', false, true],
        ['https://x.example/clip.mp4?download=1', 'mp4', true, false],
        ['/docs/report.pdf', '', false, false],
        ['not an address', '', false, false],
      ];
      const got = await t.page.evaluate(
        (list) => list.map((u) => [u, getExtension(u), isPreviewableMedia(u), isDownloadableFile(u)]),
        cases.map((c) => c[0]),
      );
      assert.deepEqual(got, cases);
    });
  });

  test('the extension lists hold exactly the listed formats', async () => {
    await withPage({}, async (t) => {
      const lists = await t.page.evaluate(() => ({
        groups: Object.keys(DOWNLOADABLE_FILE_EXTENSIONS),
        all: [...ALL_DOWNLOADABLE_EXTENSIONS].sort(),
        media: [...PREVIEWABLE_MEDIA_EXTENSIONS].sort(),
        patterns: DOWNLOAD_PATH_PATTERNS,
      }));
      assert.deepEqual(lists.groups, ['documents', 'archives', 'data', 'scripts', 'fonts', 'design', 'system']);
      const all = (
        'pdf doc docx xls xlsx ppt pptx txt rtf odt ods odp pages numbers key epub mobi ' +
        'zip rar 7z tar gz gzip bz2 xz lzma deb rpm pkg msi exe dmg apk ipa csv sql db sqlite sh bat ps1 ' +
        'ttf otf woff woff2 eot ai psd sketch fig xd iso img bin torrent jar war indd fla swf raw'
      ).split(' ');
      assert.equal(all.length, 61);
      assert.deepEqual(lists.all, all.sort());
      const media =
        'png jpg jpeg gif webp svg bmp tiff tif avif heic heif mp4 webm mov m4v mkv avi ogv mp3 wav ogg flac aac m4a'.split(
          ' ',
        );
      assert.deepEqual(lists.media, media.sort());
      assert.deepEqual(lists.patterns, ['/download/']);
    });
  });
});

describe('file names', () => {
  test('the last path piece, or a built image name with the time', async () => {
    await withPage({ clock: true }, async (t) => {
      await t.clock.setFixedTime(new Date('2024-05-06T07:08:09.123Z'));
      const stamp = '2024-05-06T07-08-09-123Z';
      const cases = [
        ['https://x.example/files/report%20final.pdf', 'report%20final.pdf'],
        ['https://x.example/a/b.c/d', `image-${stamp}.png`],
        ['https://x.example/img/123', `image-${stamp}.png`],
        ['https://x.example/images/', `image-${stamp}.png`],
        ['https://x.example/photo?fmt=jpeg', `image-${stamp}.jpg`],
        ['https://x.example/pic?type=webp', `image-${stamp}.webp`],
        ['https://x.example/pic?a=svg&b=gif', `image-${stamp}.gif`],
        ['https://x.example/GIF', `image-${stamp}.png`], // the words are tested case-sensitively
        ['data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=', `image-${stamp}.svg`],
        ['data:image/jpeg;base64,AAAA', `image-${stamp}.jpg`],
        ['data:image/webp,AAAA', `image-${stamp}.webp`],
        ['data:image/gif', `image-${stamp}.gif`],
        ['blob:https://x.example/6f1c-4e', `image-${stamp}.png`],
        ['not an address', `image-${stamp}.png`],
      ];
      const got = await t.page.evaluate(
        (list) => list.map((u) => [u, getFilenameFromUrl(u)]),
        cases.map((c) => c[0]),
      );
      assert.deepEqual(got, cases);
    });
  });
});

describe('language', () => {
  test('Chinese texts for zh tags and Chinese regions, case-sensitive', async () => {
    await withPage({}, async (t) => {
      const cases = [
        ['zh', true],
        ['zh-TW', true],
        ['en-HK', true],
        ['en-CN', true],
        ['en-US', false],
        ['fr', false],
        ['', false],
        ['ZH-cn', false],
      ];
      const got = await t.page.evaluate(
        (list) => list.map((l) => [l, isChineseLanguage(l)]),
        cases.map((c) => c[0]),
      );
      assert.deepEqual(got, cases);
    });
  });

  test('a link download carries the page language, and no language field when the page has none', async () => {
    const noLanguage = "Object.defineProperty(Navigator.prototype, 'language', { get: () => '' });";
    const cases = [
      [{ contextOptions: { locale: 'zh-TW' } }, { language: 'zh-TW' }],
      [{ before: [noLanguage] }, {}],
    ];
    for (const [options, extra] of cases) {
      await withPage(options, async (t) => {
        await t.page.click('#pdf');
        const [call] = await t.waitForCall('download_file');
        assert.deepEqual(call.args, {
          params: { url: `${h.origin}/docs/report.pdf`, filename: 'report.pdf', ...extra },
        });
      });
    }
  });
});

describe('failed download report', () => {
  test('a desktop notification while the permission reads granted, otherwise a console error', async () => {
    await withPage({}, async (t) => {
      await t.page.evaluate(() => showDownloadError('pack.zip'));
      const [call] = await t.waitForCall('send_notification');
      assert.deepEqual(call.args, { params: { title: 'Download Error', body: 'Download failed: pack.zip', icon: '' } });
      await t.page.evaluate(() => {
        Notification.permission = 'denied';
        showDownloadError('pack.zip');
      });
      const line = await t.waitForConsole('Download failed: pack.zip');
      assert.equal(line.type, 'error');
      assert.equal(t.callsOf('send_notification').length, 1);
    });
    await withPage({ contextOptions: { locale: 'zh-CN' } }, async (t) => {
      await t.page.evaluate(() => showDownloadError('包.zip'));
      const [call] = await t.waitForCall('send_notification');
      assert.deepEqual(call.args.params, { title: '下载错误', body: '下载失败: 包.zip', icon: '' });
    });
  });
});
