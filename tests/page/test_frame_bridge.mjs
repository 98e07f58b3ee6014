// frame_bridge: in a cross-origin subframe, outbound pop-ups and links are
// posted to the top window as frame messages; the top document is untouched.
import { test, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

const PIECES = ['popup_helpers', 'auth_rules', 'frame_bridge'];
const TYPE = 'dorv:frame-external-link';

// Stands in for the frame's own window.open, so frame_bridge keeps it as the
// original and every call that reaches it is visible.
const OPEN_STUB = `window.openCalls = [];
window.stubOpen = function (url, name, specs) {
  window.openCalls.push([url, name === undefined ? '(none)' : name, specs === undefined ? '(none)' : specs]);
  return 'native:' + url;
};
window.open = window.stubOpen;`;

h.serve(
  '/fb/top',
  `<!doctype html><body>
<script>
window.received = [];
addEventListener('message', (e) => window.received.push({ data: e.data, fromChild: e.source === frames[0] }));
</script>
<a id="top-ext" href="https://elsewhere.example/" target="_blank" onclick="window.topClicked = true; return false">ext</a>
<iframe src="${h.otherOrigin}/fb/child" width="400" height="600"></iframe>`,
);

h.serve(
  '/fb/child',
  `<!doctype html><body>
<a id="ext-blank" href="https://elsewhere.example/page" target="_blank">a</a>
<a id="ext-plain" href="https://elsewhere.example/plain">a</a>
<a id="ext-new" href="https://elsewhere.example/new" target="_new"><span id="ext-new-inner">a</span></a>
<a id="ext-early" href="https://elsewhere.example/early">a</a>
<a id="own-origin" href="/child-path">a</a>
<a id="app" href="${h.origin}/app/x">a</a>
<a id="hash" href="#section">a</a>
<a id="hash-spaced" href="  #section">a</a>
<a id="named" href="https://elsewhere.example/named" target="results">a</a>
<a id="top-target" href="https://elsewhere.example/top" target="_top">a</a>
<a id="download" href="https://elsewhere.example/file.zip" download>a</a>
<a id="signin" href="https://accounts.google.com/o/oauth2/auth" target="_blank">a</a>
<a id="js" href="javascript:void 0">a</a>
<a id="mail" href="mailto:player@example.org">a</a>
<a id="mail-cancel" href="mailto:player@example.org" onclick="event.preventDefault()">a</a>
<div id="shadow-host"></div>
<script>
document.getElementById('shadow-host').attachShadow({ mode: 'open' }).innerHTML = \`
<a id="s-ext-blank" href="https://elsewhere.example/shadow" target="_blank"><span id="s-inner">a</span></a>
<a id="s-mail" href="mailto:shadow@example.org">a</a>\`;
</script>
<script>
window.pageSaw = [];
for (const a of document.querySelectorAll('a')) a.addEventListener('click', () => window.pageSaw.push(a.id));
// A page listener that cancels before the bridge's document listener runs.
addEventListener('click', (e) => { if (e.target.id === 'ext-early') e.preventDefault(); }, true);
// Keeps the frame in place for links the bridge leaves alone.
addEventListener('click', (e) => e.preventDefault());
</script>`,
);

async function openTop(options = {}) {
  const t = await h.open({ pieces: PIECES, before: [OPEN_STUB], config: { url: `${h.origin}/` }, ...options });
  await t.goto('/fb/top');
  const frame = t.frame(h.otherOrigin);
  assert.ok(frame, 'child frame loaded');
  return { t, frame };
}

// Messages posted to the top window since the last call, in order; a
// sentinel from the frame marks the end, since messages from one source
// arrive in order.
async function received(t, frame) {
  await frame.evaluate(() => window.top.postMessage({ type: 'sentinel' }, '*'));
  await t.page.waitForFunction(() => window.received.some((m) => m.data && m.data.type === 'sentinel'));
  return t.page.evaluate(() => {
    const list = window.received.filter((m) => !(m.data && m.data.type === 'sentinel'));
    window.received = [];
    return list;
  });
}

// Runs window.open in the frame for each case; gives per case the return
// value, what reached the frame's own open and what was forwarded.
async function openCases(t, frame, cases) {
  const out = [];
  for (const args of cases) {
    const result = await frame.evaluate((a) => {
      window.openCalls = [];
      return { returned: window.open(...a), native: window.openCalls };
    }, args);
    const forwarded = await received(t, frame);
    for (const m of forwarded) {
      assert.equal(m.fromChild, true);
      assert.deepEqual(Object.keys(m.data), ['type', 'url']);
      assert.equal(m.data.type, TYPE);
    }
    out.push({ ...result, forwarded: forwarded.map((m) => m.data.url) });
  }
  return out;
}

const fwd = (url) => ({ returned: null, native: [], forwarded: [url] });
const native = (url, name = '(none)', specs = '(none)') => ({
  returned: `native:${url}`,
  native: [[url, name, specs]],
  forwarded: [],
});

describe('window.open', () => {
  test('the top document keeps its own window.open; the frame gets the replacement', async () => {
    const { t, frame } = await openTop();
    try {
      assert.equal(await t.page.evaluate(() => window.open === window.stubOpen), true);
      assert.equal(await frame.evaluate(() => window.open === window.stubOpen), false);
      assert.deepEqual(
        await t.page.evaluate(() => window.open('https://elsewhere.example/')),
        'native:https://elsewhere.example/',
      );
      assert.deepEqual(await received(t, frame), []);
    } finally {
      await t.close();
    }
  });

  test('external pop-ups are forwarded; named, blank, internal, sign-in and other schemes stay in the frame', async () => {
    const { t, frame } = await openTop();
    try {
      const cases = [
        [['https://elsewhere.example/a'], fwd('https://elsewhere.example/a')],
        [['https://elsewhere.example/b', '_BLANK'], fwd('https://elsewhere.example/b')],
        [['https://elsewhere.example/c', ''], fwd('https://elsewhere.example/c')],
        [['/own'], fwd(`${h.otherOrigin}/own`)],
        [['mailto:player@example.org'], fwd('mailto:player@example.org')],
        [
          ['https://elsewhere.example/a', 'results', 'width=300'],
          native('https://elsewhere.example/a', 'results', 'width=300'),
        ],
        [[''], native('about:blank')],
        [['   '], native('about:blank')],
        [[], native('about:blank')],
        [['https://accounts.google.com/o/oauth2/auth'], native('https://accounts.google.com/o/oauth2/auth')],
        [[`${h.origin}/app`], native(`${h.origin}/app`)],
        [['#frag'], native('#frag')],
        [['javascript:void 0'], native('javascript:void 0')],
        [['http://[bad'], native('http://[bad')],
      ];
      const got = await openCases(
        t,
        frame,
        cases.map((c) => c[0]),
      );
      got.forEach((g, i) => assert.deepEqual(g, cases[i][1], JSON.stringify(cases[i][0])));
    } finally {
      await t.close();
    }
  });

  test('configuration decides what is internal', async () => {
    const app = `${h.origin}/app`;
    const ext = 'https://elsewhere.example/a';
    const variants = [
      // Forced internal navigation keeps everything in the frame.
      [{ force_internal_navigation: true }, [native(app), native(ext)]],
      // With a pattern, host names play no part.
      [{ internal_url_regex: 'elsewhere\\.example' }, [fwd(app), native(ext)]],
      // A broken pattern falls back to the host rule.
      [{ internal_url_regex: '(' }, [native(app), fwd(ext)]],
      // The frame's own address never makes anything internal: without
      // the application's address only a pattern could.
      [{ url: undefined }, [fwd(app), fwd(ext)]],
    ];
    for (const [config, expected] of variants) {
      const { t, frame } = await openTop({ config: { url: `${h.origin}/`, ...config } });
      try {
        assert.deepEqual(await openCases(t, frame, [[app], [ext]]), expected, JSON.stringify(config));
        if (config.internal_url_regex === '(') {
          // Built once per subframe document; the top document builds none.
          const logs = t.console.filter((m) => m.text.startsWith('[Dorv] Invalid internal_url_regex pattern:'));
          assert.equal(logs.length, 1);
        }
      } finally {
        await t.close();
      }
    }
  });

  test('without a configuration script the frame still forwards external pop-ups', async () => {
    const { t, frame } = await openTop({ config: null });
    try {
      assert.deepEqual(await openCases(t, frame, [['https://elsewhere.example/a']]), [
        fwd('https://elsewhere.example/a'),
      ]);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });
});

describe('link clicks in a subframe', () => {
  test('outbound links are cancelled and forwarded before the page sees them; the rest is left to the page', async () => {
    const { t, frame } = await openTop();
    try {
      const cases = [
        ['ext-blank', ['https://elsewhere.example/page'], false],
        ['ext-plain', ['https://elsewhere.example/plain'], false],
        ['ext-new-inner', ['https://elsewhere.example/new'], false],
        ['ext-early', ['https://elsewhere.example/early'], false],
        ['own-origin', [`${h.otherOrigin}/child-path`], false],
        ['app', [], true],
        ['hash', [], true],
        ['hash-spaced', [], true],
        ['named', [], true],
        ['top-target', [], true],
        ['download', [], true],
        ['signin', [], true],
        ['js', [], true],
        // mailto: goes through the bubbling handler, after the page's own.
        ['mail', ['mailto:player@example.org'], true],
        ['mail-cancel', [], true],
      ];
      for (const [id, expected, pageSees] of cases) {
        await frame.evaluate(() => {
          window.pageSaw = [];
        });
        await frame.click(`#${id}`);
        const forwarded = await received(t, frame);
        assert.deepEqual(
          forwarded.map((m) => m.data.url),
          expected,
          id,
        );
        assert.ok(
          forwarded.every((m) => m.fromChild && m.data.type === TYPE),
          id,
        );
        const saw = await frame.evaluate(() => window.pageSaw);
        assert.equal(saw.length > 0, pageSees, `page listener for ${id}`);
      }
      assert.ok(frame.url().endsWith('/fb/child'), 'the frame stayed on its page');
    } finally {
      await t.close();
    }
  });

  test('inside an open shadow root the link clicked decides', async () => {
    const { t, frame } = await openTop();
    try {
      const cases = [
        ['s-inner', ['https://elsewhere.example/shadow']],
        ['s-mail', ['mailto:shadow@example.org']],
      ];
      const offset = await t.page.evaluate(() => {
        const r = document.querySelector('iframe').getBoundingClientRect();
        return { x: r.left + 2, y: r.top + 2 };
      });
      for (const [id, expected] of cases) {
        const point = await frame.evaluate((i) => {
          const r = document.getElementById('shadow-host').shadowRoot.getElementById(i).getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        }, id);
        await t.page.mouse.click(offset.x + point.x, offset.y + point.y);
        assert.deepEqual(
          (await received(t, frame)).map((m) => m.data.url),
          expected,
          id,
        );
      }
      assert.ok(frame.url().endsWith('/fb/child'), 'the frame stayed on its page');
    } finally {
      await t.close();
    }
  });

  test('in the top document a link click is not forwarded', async () => {
    const { t, frame } = await openTop();
    try {
      await t.page.click('#top-ext');
      assert.equal(await t.page.evaluate(() => window.topClicked), true);
      assert.deepEqual(await received(t, frame), []);
    } finally {
      await t.close();
    }
  });
});
