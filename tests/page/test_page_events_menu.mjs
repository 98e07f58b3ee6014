// page_events: the context menu on images, videos, inline backgrounds and
// links: which items, in which language and colours, where it opens, what
// each item does and what hides it.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, reject } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

const PIECES = ['popup_helpers', 'auth_rules', 'frame_bridge', 'page_events'];
const CLIPBOARD = { permissions: ['clipboard-read', 'clipboard-write'] };
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

h.serve('/img/a.png', { body: PNG, type: 'image/png' });
h.serve('/img/s.png', { body: PNG, type: 'image/png' });
h.serve('/media/clip.webm', { body: 'not really a video', type: 'video/webm' });
h.serve(
  '/menu/page',
  `<!doctype html><body style="margin:0">
<img id="img" src="/img/a.png" width="40" height="40">
<a id="img-link" href="/docs/page"><img id="linked-img" src="/img/a.png" width="40" height="40"></a>
<video id="video" width="40" height="40" preload="auto"><source src="/media/clip.webm" type="video/webm"></video>
<div id="bg" style="background-image: url(/img/bg.jpg); width: 40px; height: 40px"></div>
<div id="bg-holder" style="background-image: url('//localhost:${new URL(h.otherOrigin).port}/img/x.png'); width: 60px; height: 60px"><span id="bg-child">in</span></div>
<div id="gradient" style="background-image: linear-gradient(red, blue); width: 40px; height: 40px"></div>
<a id="pdf" href="/docs/report.pdf">report</a>
<a id="plain" href="https://elsewhere.example/page">plain</a>
<a id="nohref">no href</a>
<p id="text">plain text</p>
<input id="field">
<button id="stopper">stops clicks</button>
<img id="blob-img" width="40" height="40">
<div id="shadow-host"></div>
<script>
// Media and links inside an open shadow root: a listener on the document
// sees the host as the event's target.
document.getElementById('shadow-host').attachShadow({ mode: 'open' }).innerHTML = \`
<img id="s-img" src="/img/s.png" width="40" height="40">
<a id="s-link" href="https://elsewhere.example/shadow">shadow link</a>
<div id="s-bg" style="background-image: url(/img/sbg.jpg); width: 40px; height: 40px"><span id="s-bg-child">in</span></div>\`;
</script>
<script>
document.getElementById('stopper').addEventListener('click', (e) => e.stopPropagation());
window.pageMenus = [];
addEventListener('contextmenu', (e) => window.pageMenus.push(e.defaultPrevented));
</script>`,
);

async function withPage(options, body) {
  const t = await h.open({ pieces: PIECES, contextOptions: CLIPBOARD, ...options });
  try {
    await t.goto('/menu/page');
    await body(t);
  } finally {
    await t.close();
  }
}

const menuItems = (t) =>
  t.page.evaluate(() => {
    const menus = document.querySelectorAll('#dorv-context-menu');
    if (menus.length > 1) return `${menus.length} menus`;
    const menu = menus[0];
    if (!menu || menu.style.display === 'none') return null;
    return [...menu.children].map((c) => c.textContent);
  });

// A menu left open would cover the next element: Escape hides it first.
async function rightClick(t, selector, position) {
  await t.page.keyboard.press('Escape');
  if (selector === null) await t.page.mouse.click(position.x, position.y, { button: 'right' });
  else await t.page.click(selector, { button: 'right', position });
}

async function choose(t, label) {
  await t.page.click(`#dorv-context-menu >> text="${label}"`);
}

describe('items', () => {
  test('media and links get their items; anything else keeps the web view menu', async () => {
    await withPage({}, async (t) => {
      await t.page.waitForFunction(() => document.getElementById('video').currentSrc !== '');
      const image = ['Download Image', 'Copy Address', 'Open in Browser'];
      const cases = [
        ['#img', image],
        ['#linked-img', image],
        ['#video', ['Download Video', 'Copy Address', 'Open in Browser']],
        ['#bg', image],
        ['#bg-child', image],
        ['#pdf', ['Download File', 'Copy Address', 'Open in Browser']],
        ['#plain', ['Copy Address', 'Open in Browser']],
        ['#gradient', null],
        ['#nohref', null],
        ['#text', null],
        ['#field', null],
        [null, null],
      ];
      for (const [selector, expected] of cases) {
        await t.page.evaluate(() => {
          window.pageMenus = [];
        });
        await rightClick(t, selector, selector === null ? { x: 900, y: 600 } : undefined);
        assert.deepEqual(await menuItems(t), expected, selector);
        // The page sees the event only when the web view's own menu stays.
        assert.deepEqual(await t.page.evaluate(() => window.pageMenus), expected ? [] : [false], selector);
      }
    });
  });

  test('in Chinese', async () => {
    await withPage({ contextOptions: { ...CLIPBOARD, locale: 'zh-CN' } }, async (t) => {
      await rightClick(t, '#pdf');
      assert.deepEqual(await menuItems(t), ['下载文件', '复制地址', '浏览器打开']);
      await rightClick(t, '#img');
      assert.deepEqual(await menuItems(t), ['下载图片', '复制地址', '浏览器打开']);
      await t.page.waitForFunction(() => document.getElementById('video').currentSrc !== '');
      await rightClick(t, '#video');
      assert.deepEqual(await menuItems(t), ['下载视频', '复制地址', '浏览器打开']);
    });
  });
});

describe('actions', () => {
  test('download, copy and open act on the right address', async () => {
    await withPage({}, async (t) => {
      const other = `http://localhost:${new URL(h.otherOrigin).port}`;
      const cases = [
        [
          '#img',
          'Download Image',
          ['download_file', { params: { url: `${h.origin}/img/a.png`, filename: 'a.png', language: 'en-US' } }],
        ],
        [
          '#bg',
          'Download Image',
          ['download_file', { params: { url: `${h.origin}/img/bg.jpg`, filename: 'bg.jpg', language: 'en-US' } }],
        ],
        [
          '#bg-child',
          'Download Image',
          ['download_file', { params: { url: `${other}/img/x.png`, filename: 'x.png', language: 'en-US' } }],
        ],
        [
          '#video',
          'Download Video',
          [
            'download_file',
            { params: { url: `${h.origin}/media/clip.webm`, filename: 'clip.webm', language: 'en-US' } },
          ],
        ],
        [
          '#pdf',
          'Download File',
          [
            'download_file',
            { params: { url: `${h.origin}/docs/report.pdf`, filename: 'report.pdf', language: 'en-US' } },
          ],
        ],
        ['#plain', 'Open in Browser', ['plugin:shell|open', { path: 'https://elsewhere.example/page' }]],
        ['#bg', 'Open in Browser', ['plugin:shell|open', { path: `${h.origin}/img/bg.jpg` }]],
      ];
      await t.page.waitForFunction(() => document.getElementById('video').currentSrc !== '');
      for (const [selector, label, call] of cases) {
        t.calls.length = 0;
        await rightClick(t, selector);
        await choose(t, label);
        const [got] = await t.waitForCall(call[0]);
        assert.deepEqual([got.command, got.args], call, `${selector} ${label}`);
        assert.equal(await menuItems(t), null, 'the menu hides after an item');
      }
      // Copy Address copies the address as written.
      for (const [selector, copied] of [
        ['#bg', '/img/bg.jpg'],
        ['#pdf', `${h.origin}/docs/report.pdf`],
      ]) {
        await rightClick(t, selector);
        await choose(t, 'Copy Address');
        assert.equal(await t.page.evaluate(() => navigator.clipboard.readText()), copied);
      }
      assert.deepEqual(t.errors, []);
    });
  });

  test('a failed download writes its console error and reports it as a notification', async () => {
    await withPage({ answers: { download_file: reject('Download failed~') } }, async (t) => {
      for (const [selector, label, prefix, name] of [
        ['#img', 'Download Image', 'Failed to download image:', 'a.png'],
        ['#pdf', 'Download File', 'Failed to download file:', 'report.pdf'],
      ]) {
        t.calls.length = 0;
        await rightClick(t, selector);
        await choose(t, label);
        const line = await t.waitForConsole(prefix);
        assert.equal(line.type, 'error');
        assert.match(line.text, new RegExp(`^${prefix} ${name.replace('.', '\\.')} .*Download failed~`));
        const [note] = await t.waitForCall('send_notification');
        assert.deepEqual(note.args.params, { title: 'Download Error', body: `Download failed: ${name}`, icon: '' });
        // Like every notification, it raises the automatic badge.
        await t.waitForCall('increment_dock_badge');
      }
    });
  });

  test('a blob: image is saved by the web view itself through a hidden download link', async () => {
    await withPage({}, async (t) => {
      await t.page.evaluate(async () => {
        const data = await (await fetch('/img/a.png')).blob();
        document.getElementById('blob-img').src = URL.createObjectURL(data);
      });
      await rightClick(t, '#blob-img');
      const [download] = await Promise.all([t.page.waitForEvent('download'), choose(t, 'Download Image')]);
      assert.match(download.suggestedFilename(), /^image-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.png$/);
      await download.cancel();
      assert.deepEqual(t.callsOf('download_file'), []);
      assert.equal(
        await t.page.evaluate(() => document.querySelectorAll('a[download]').length),
        0,
        'the hidden link is gone',
      );
    });
  });
});

describe('inside an open shadow root', () => {
  test('the element right-clicked decides the menu and its address', async () => {
    await withPage({}, async (t) => {
      const image = ['Download Image', 'Copy Address', 'Open in Browser'];
      const cases = [
        [
          's-img',
          image,
          'Download Image',
          ['download_file', { params: { url: `${h.origin}/img/s.png`, filename: 's.png', language: 'en-US' } }],
        ],
        [
          's-link',
          ['Copy Address', 'Open in Browser'],
          'Open in Browser',
          ['plugin:shell|open', { path: 'https://elsewhere.example/shadow' }],
        ],
        [
          's-bg-child',
          image,
          'Download Image',
          ['download_file', { params: { url: `${h.origin}/img/sbg.jpg`, filename: 'sbg.jpg', language: 'en-US' } }],
        ],
      ];
      for (const [id, items, label, call] of cases) {
        const point = await t.page.evaluate((i) => {
          const r = document.getElementById('shadow-host').shadowRoot.getElementById(i).getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        }, id);
        t.calls.length = 0;
        await rightClick(t, null, point);
        assert.deepEqual(await menuItems(t), items, id);
        await choose(t, label);
        const [got] = await t.waitForCall(call[0]);
        assert.deepEqual([got.command, got.args], call, `${id} ${label}`);
      }
    });
  });
});

describe('look and placement', () => {
  test('opens at the pointer, or to the left of and above it near the edges', async () => {
    await withPage({}, async (t) => {
      await t.page.evaluate(() => {
        const a = document.getElementById('plain');
        a.style.position = 'fixed';
        a.style.right = '0';
        a.style.bottom = '0';
      });
      await t.page.mouse.move(0, 0);
      await rightClick(t, '#img', { x: 5, y: 6 });
      const box = await t.page.locator('#img').boundingBox();
      const near = await t.page.evaluate(() =>
        document.getElementById('dorv-context-menu').getBoundingClientRect().toJSON(),
      );
      assert.deepEqual([near.left, near.top], [box.x + 5, box.y + 6]);

      const viewport = t.page.viewportSize();
      await rightClick(t, '#plain');
      const edge = await t.page.evaluate(() =>
        document.getElementById('dorv-context-menu').getBoundingClientRect().toJSON(),
      );
      const link = await t.page.locator('#plain').boundingBox();
      const [x, y] = [link.x + link.width / 2, link.y + link.height / 2];
      assert.ok(Math.abs(edge.right - x) <= 1 && Math.abs(edge.bottom - y) <= 1, JSON.stringify({ edge, x, y }));
      assert.ok(edge.right <= viewport.width && edge.bottom <= viewport.height);
    });
  });

  test('follows the colour scheme at each opening, and highlights the item under the pointer', async () => {
    await withPage({}, async (t) => {
      const colours = () =>
        t.page.evaluate(() => {
          const s = getComputedStyle(document.getElementById('dorv-context-menu'));
          return [s.backgroundColor, s.color, s.borderTopColor];
        });
      await rightClick(t, '#img');
      assert.deepEqual(await colours(), ['rgb(255, 255, 255)', 'rgb(51, 51, 51)', 'rgb(224, 224, 224)']);
      await t.page.hover('#dorv-context-menu >> text="Copy Address"');
      assert.equal(
        await t.page.evaluate(() => document.querySelector('#dorv-context-menu').children[1].style.background),
        'rgb(208, 208, 208)',
      );
      await t.page.emulateMedia({ colorScheme: 'dark' });
      await rightClick(t, '#img');
      assert.deepEqual(await colours(), ['rgb(45, 45, 45)', 'rgb(255, 255, 255)', 'rgb(64, 64, 64)']);
      await t.page.hover('#dorv-context-menu >> text="Copy Address"');
      assert.equal(
        await t.page.evaluate(() => document.querySelector('#dorv-context-menu').children[1].style.background),
        'rgb(64, 64, 64)',
      );
      assert.equal(await t.page.evaluate(() => document.querySelectorAll('#dorv-context-menu').length), 1);
    });
  });

  test('Escape or a click on the page hides it; a click the page stops before the document leaves it open', async () => {
    await withPage({}, async (t) => {
      await rightClick(t, '#img');
      await t.page.keyboard.press('Escape');
      assert.equal(await menuItems(t), null);
      await rightClick(t, '#img');
      await t.page.click('#text');
      assert.equal(await menuItems(t), null);
      await rightClick(t, '#img');
      await t.page.click('#stopper');
      assert.notEqual(await menuItems(t), null);
    });
  });
});
