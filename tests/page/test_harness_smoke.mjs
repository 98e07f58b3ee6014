// Checks the harness itself: global-scope injection in every frame, the
// configuration script, the bridge stand-in and the console capture.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, reject, aclMessage, DEFAULT_CONFIG } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

const child = h.serve(
  '/smoke/child',
  '<p>child</p><script>window.pageSaw = typeof smokeFn === "function" ? smokeFn() : "none"</script>',
);
h.serve(
  '/smoke/top',
  `<script>window.pageSaw = typeof smokeFn === "function" ? smokeFn() : "none"</script>
<iframe src="${h.otherOrigin}/smoke/child"></iframe>`,
);

test('scripts run at the global scope of every frame, cross-origin frames included', async () => {
  const t = await h.open({
    pieces: [],
    config: { zoom: 150 },
    before: ['const SMOKE_CONST = 41; function smokeFn() { return SMOKE_CONST + 1; }'],
    after: ['var smokeLater = smokeFn() + SMOKE_CONST - 41;'],
  });
  try {
    await t.goto('/smoke/top');
    const frame = t.frame(h.otherOrigin);
    assert.ok(frame, 'the cross-origin frame loaded');
    assert.notEqual(new URL(child).origin, new URL(h.otherOrigin).origin);
    for (const f of [t.page.mainFrame(), frame]) {
      const seen = await f.evaluate(() => ({
        page: window.pageSaw,
        later: window.smokeLater,
        config: window.dorvConfig,
        bridge: typeof window.__DORV__.core.invoke,
      }));
      assert.equal(seen.page, 42);
      assert.equal(seen.later, 42);
      assert.deepEqual(seen.config, { ...DEFAULT_CONFIG, zoom: 150 });
      assert.equal(seen.bridge, 'function');
    }
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

test('configuration and bridge can be left out', async () => {
  const t = await h.open({ pieces: [], config: null, bridge: false });
  try {
    await t.goto('/smoke/top');
    assert.deepEqual(await t.page.evaluate(() => [typeof window.dorvConfig, typeof window.__DORV__]), [
      'undefined',
      'undefined',
    ]);
  } finally {
    await t.close();
  }
});

test('bridge records calls and answers as configured', async () => {
  const t = await h.open({
    pieces: [],
    deny: ['set_zoom'],
    answers: {
      download_file: reject('Download failed~'),
      increment_dock_badge: (args) => args.by * 2,
      send_notification: () => {
        throw new Error('thrown');
      },
    },
  });
  try {
    await t.goto('/smoke/top');
    const results = await t.page.evaluate(async () => {
      const settle = (p) =>
        p.then(
          (v) => ({ v }),
          (e) => ({ e: e instanceof Error ? e.message : 'not an Error' }),
        );
      const b = window.__DORV__;
      const w = b.window.getCurrentWindow();
      return {
        plain: await settle(b.core.invoke('update_theme_mode', { mode: 'dark' })),
        rejected: await settle(b.core.invoke('download_file', { url: 'x' })),
        computed: await settle(b.core.invoke('increment_dock_badge', { by: 3 })),
        thrown: await settle(b.core.invoke('send_notification', {})),
        denied: await settle(b.core.invoke('set_zoom', { percent: 110 })),
        label: w.label,
        before: await settle(w.isFullscreen()),
        set: await settle(w.setFullscreen(true)),
        afterSet: await settle(w.isFullscreen()),
      };
    });
    assert.deepEqual(results, {
      plain: { v: null },
      rejected: { e: 'Download failed~' },
      computed: { v: 6 },
      thrown: { e: 'thrown' },
      denied: { e: aclMessage('set_zoom') },
      label: 'dorv',
      before: { v: false },
      set: { v: null },
      afterSet: { v: true },
    });
    assert.deepEqual(
      t.calls.map((c) => c.command),
      [
        'update_theme_mode',
        'download_file',
        'increment_dock_badge',
        'send_notification',
        'set_zoom',
        'plugin:window|is_fullscreen',
        'plugin:window|set_fullscreen',
        'plugin:window|is_fullscreen',
      ],
    );
    assert.deepEqual(t.callsOf('plugin:window|set_fullscreen')[0].args, { label: 'dorv', value: true });
    assert.equal(t.calls[0].isMainFrame, true);
  } finally {
    await t.close();
  }
});

test('another window label has its plugin commands refused; frames report their own address', async () => {
  const t = await h.open({ pieces: [], label: 'dorv-1' });
  try {
    await t.goto('/smoke/top');
    const frame = t.frame(h.otherOrigin);
    const err = await frame.evaluate(() =>
      window.__DORV__.window
        .getCurrentWindow()
        .startDragging()
        .then(
          () => 'resolved',
          (e) => e.message,
        ),
    );
    assert.equal(err, aclMessage('plugin:window|start_dragging'));
    const [call] = await t.waitForCall('plugin:window|start_dragging');
    assert.equal(call.isMainFrame, false);
    assert.ok(call.frameUrl.startsWith(h.otherOrigin));
    assert.deepEqual(await t.page.evaluate(() => window.__DORV__.core.invoke('set_zoom', { percent: 100 })), null);
  } finally {
    await t.close();
  }
});

test('console messages of all frames are captured; outside addresses never load', async () => {
  const t = await h.open({ pieces: [], after: ['console.log("[Dorv] hello from", location.origin)'] });
  try {
    await t.route('https://portal.example/**', '<p id="routed">routed</p>');
    await t.goto('/smoke/top');
    await t.waitForConsole(`[Dorv] hello from ${h.otherOrigin}`);
    assert.equal(t.consoleTexts('[Dorv] hello from').length, 2);
    await t.goto('https://portal.example/page');
    assert.equal(await t.page.textContent('#routed'), 'routed');
    await assert.rejects(t.goto('https://unrouted.example/'));
  } finally {
    await t.close();
  }
});

test('the fake clock drives timers', async () => {
  const t = await h.open({ pieces: [], clock: 'paused', after: ['setTimeout(() => { window.fired = true; }, 10000)'] });
  try {
    await t.goto('/smoke/top');
    await t.page.waitForTimeout(50);
    assert.equal(await t.page.evaluate(() => window.fired), undefined);
    await t.clock.runFor(9999);
    assert.equal(await t.page.evaluate(() => window.fired), undefined);
    await t.clock.runFor(1);
    assert.equal(await t.page.evaluate(() => window.fired), true);
  } finally {
    await t.close();
  }
});

test('platform option sets the user agent and the navigator platform fields', async () => {
  // WebKit has no navigator.userAgentData at all.
  const uaData = (value) => (h.engine === 'webkit' ? undefined : value);
  const cases = [
    ['linux', /X11; Linux/, /^Linux/, uaData('Linux')],
    ['mac', /Macintosh/, /^MacIntel$/, uaData('macOS')],
    ['windows', /Windows NT/, /^Win32$/, uaData('Windows')],
  ];
  for (const [platform, ua, nav, uaData] of cases) {
    const t = await h.open({ pieces: [], platform });
    try {
      await t.goto('/smoke/top');
      for (const f of [t.page.mainFrame(), t.frame(h.otherOrigin)]) {
        const got = await f.evaluate(() => [
          navigator.userAgent,
          navigator.platform,
          navigator.userAgentData && navigator.userAgentData.platform,
        ]);
        assert.match(got[0], ua, platform);
        assert.match(got[1], nav, platform);
        assert.equal(got[2], uaData, platform);
      }
    } finally {
      await t.close();
    }
  }
});

test('input arrives as a user makes it: each button, double clicks, a held key that repeats', async () => {
  h.serve(
    '/smoke/input',
    `<!doctype html><body style="margin:0"><div id="pad" style="width:300px;height:200px">pad</div><input id="field">
<script>
window.seen = [];
const pad = document.getElementById('pad');
pad.addEventListener('contextmenu', (e) => e.preventDefault());
for (const type of ['mousedown', 'mouseup', 'click', 'auxclick', 'dblclick', 'contextmenu']) {
  pad.addEventListener(type, (e) => seen.push(type + ':' + e.button + (e.isTrusted ? '' : ':untrusted')));
}
document.getElementById('field').addEventListener('keydown', (e) => seen.push('keydown:' + e.key + (e.repeat ? ':repeat' : '') + (e.isTrusted ? '' : ':untrusted')));
</script>`,
  );
  const t = await h.open({ pieces: [] });
  try {
    await t.goto('/smoke/input');
    const cases = [
      [
        'right',
        () => t.page.click('#pad', { button: 'right' }),
        ['mousedown:2', 'contextmenu:2', 'mouseup:2', 'auxclick:2'],
      ],
      ['middle', () => t.page.click('#pad', { button: 'middle' }), ['mousedown:1', 'mouseup:1', 'auxclick:1']],
      [
        'pointer right',
        () => t.page.mouse.click(10, 10, { button: 'right' }),
        ['mousedown:2', 'contextmenu:2', 'mouseup:2', 'auxclick:2'],
      ],
      [
        'double',
        () => t.page.dblclick('#pad'),
        ['mousedown:0', 'mouseup:0', 'click:0', 'mousedown:0', 'mouseup:0', 'click:0', 'dblclick:0'],
      ],
      [
        'held key',
        async () => {
          await t.page.focus('#field');
          await t.page.keyboard.down('KeyA');
          await t.page.keyboard.down('KeyA');
          await t.page.keyboard.up('KeyA');
        },
        ['keydown:a', 'keydown:a:repeat'],
      ],
    ];
    for (const [name, act, expected] of cases) {
      await t.page.evaluate(() => {
        window.seen = [];
      });
      await act();
      assert.deepEqual(await t.page.evaluate(() => window.seen), expected, name);
    }
  } finally {
    await t.close();
  }
});

test('a pop-up opened by a click is a page of its own, with the scripts and the bridge', async () => {
  // Opened from a click: WebDriver's script evaluation is no user gesture,
  // and WebKitGTK, as the product sets it up, blocks pop-ups without one.
  h.serve(
    '/smoke/opener',
    `<!doctype html><button id="open" onclick="window.child = window.open('/smoke/popup')">open</button>
<script>window.got = []; addEventListener('message', (e) => got.push([e.data, e.source === window.child]));</script>`,
  );
  h.serve('/smoke/popup', '<!doctype html><p id="p">pop-up</p><script>window.pageSaw = typeof smokeFn;</script>');
  const t = await h.open({ pieces: [], before: ['function smokeFn() {}'] });
  try {
    await t.goto('/smoke/opener');
    const [popup] = await Promise.all([t.page.waitForEvent('popup'), t.page.click('#open')]);
    await popup.waitForLoadState();
    assert.deepEqual(await popup.evaluate(() => [location.pathname, window.pageSaw, window.opener !== null]), [
      '/smoke/popup',
      'function',
      true,
    ]);
    await popup.evaluate(() => window.opener.postMessage('from the pop-up', '*'));
    await popup.evaluate(() => window.__DORV__.core.invoke('popup_call'));
    const [call] = t.callsOf('popup_call');
    assert.deepEqual([call.frameUrl, call.isMainFrame], [`${h.origin}/smoke/popup`, true]);
    assert.deepEqual(await t.page.evaluate(() => window.got), [['from the pop-up', true]]);
    await popup.close();
    assert.equal(await t.page.evaluate(() => location.pathname), '/smoke/opener');
  } finally {
    await t.close();
  }
});

test('selectors enter open shadow roots in both engines', async () => {
  h.serve(
    '/smoke/shadow',
    `<!doctype html><body><div id="host"></div><script>
const root = document.getElementById('host').attachShadow({ mode: 'open' });
root.innerHTML = '<a id="inner" href="#x">inner link</a><input id="field">';
window.clicks = 0;
root.getElementById('inner').addEventListener('click', (e) => { e.preventDefault(); window.clicks += 1; });
</script>`,
  );
  const t = await h.open({ pieces: [] });
  try {
    await t.goto('/smoke/shadow');
    await t.page.click('#inner');
    await t.page.click('#host >> text="inner link"');
    await t.page.fill('#field', 'typed');
    assert.deepEqual(
      [
        await t.page.evaluate(() => window.clicks),
        await t.page.textContent('#inner'),
        await t.page.inputValue('#field'),
        await t.page.isVisible('#inner'),
        (await t.page.$('#inner')) !== null,
      ],
      [2, 'inner link', 'typed', true, true],
    );
  } finally {
    await t.close();
  }
});
