// page_events: the web shortcuts, page zoom with its limits and its memory
// per origin, F11 and the drag strip of a window without a header.
// Globals of the page that the functions run there call.
/* global setZoom, normalizeZoomPercent, hasImmersiveHeader */
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, reject, aclMessage, MAC_USER_AGENT, WINDOWS_USER_AGENT } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

// The site styles give the drag strip its size.
const PIECES = ['popup_helpers', 'auth_rules', 'frame_bridge', 'style_injector', 'page_events', 'site_styles'];

h.serve(
  '/keys/page',
  `<!doctype html><body style="margin:0">
<div id="tall" style="height:5000px">tall</div>
<div id="fs">fullscreen target</div>
<script>
window.pageKeys = [];
document.addEventListener('keydown', (e) => window.pageKeys.push('down:' + e.key));
document.getElementById('fs').addEventListener('click', () => document.getElementById('fs').requestFullscreen());
</script>`,
);
h.serve(
  '/keys/clash',
  `<!doctype html><body>
<script>const shortcuts = 'page'; let zoomIn = 'page'; var getExtension = 'page';</script>
<script>function setZoom() { window.pageSetZoom = true; } window.pageRan = true;</script>`,
);
h.serve('/keys/second', '<!doctype html><body><p>second</p>');
h.serve('/keys/own-strip', '<!doctype html><body><div id="dorv-top-dom" style="height:30px">page strip</div>');

async function open(options = {}, path = '/keys/page') {
  const t = await h.open({ pieces: PIECES, ...options });
  await t.goto(path);
  return t;
}

// Every bridge call made before this one has been recorded once it returns.
async function sync(t, frame = t.page) {
  await frame.evaluate(() => window.__DORV__.core.invoke('test:sync'));
}

const zooms = (t) => t.callsOf('set_zoom').map((c) => c.args.percent);
const stored = (t) => t.page.evaluate(() => localStorage.getItem('htmlZoom'));

async function withPage(options, body, path) {
  const t = await open(options, path);
  try {
    await body(t);
  } finally {
    await t.close();
  }
}

describe('zoom', () => {
  test('steps start from the stored text and keep within 30 and 200; a direct zoom is not limited', async () => {
    await withPage({}, async (t) => {
      const cases = [
        // stored before, key, sent, stored after
        [null, 'Control+Equal', 110, '110%'],
        ['200%', 'Control+Equal', 200, '200%'],
        ['195%', 'Control+Equal', 200, '200%'],
        ['30%', 'Control+Minus', 30, '30%'],
        ['20%', 'Control+Minus', 30, '30%'],
        ['25%', 'Control+Equal', 35, '35%'],
        ['250%', 'Control+Equal', 200, '200%'],
        ['250%', 'Control+Minus', 240, '240%'],
        ['33.3%', 'Control+Equal', 33.3 + 10, `${33.3 + 10}%`],
        ['  120% and more', 'Control+Minus', 110, '110%'],
        ['big', 'Control+Equal', 110, '110%'],
        ['Infinity%', 'Control+Equal', 110, '110%'],
        // Ctrl+Shift+= arrives as the key value "+".
        ['100%', 'Control+Shift+Equal', 110, '110%'],
        ['150%', 'Control+Digit0', 100, '100%'],
      ];
      for (const [before, key, sent, afterText] of cases) {
        await t.page.evaluate(
          (v) => (v === null ? localStorage.removeItem('htmlZoom') : localStorage.setItem('htmlZoom', v)),
          before,
        );
        t.calls.length = 0;
        await t.page.keyboard.press(key);
        await sync(t);
        const label = `${before} ${key}`;
        assert.deepEqual(zooms(t), [sent], label);
        assert.equal(await stored(t), afterText, label);
      }
      // setZoom itself applies and stores any value.
      t.calls.length = 0;
      await t.page.evaluate(() => setZoom(350));
      await sync(t);
      assert.deepEqual(zooms(t), [350]);
      assert.equal(await stored(t), '350%');
      assert.deepEqual(
        await t.page.evaluate(() => [
          normalizeZoomPercent(' 7.5%x'),
          normalizeZoomPercent(''),
          normalizeZoomPercent(undefined),
        ]),
        [7.5, 100, 100],
      );
    });
  });

  test('a burst of keys sends one set_zoom per key, each from the text stored by the previous one', async () => {
    await withPage({}, async (t) => {
      for (let i = 0; i < 4; i++) await t.page.keyboard.press('Control+Equal');
      await sync(t);
      assert.deepEqual(zooms(t), [110, 120, 130, 140]);
    });
  });

  test('the zoom is remembered per origin and applied again when a page of that origin loads', async () => {
    await withPage({}, async (t) => {
      assert.deepEqual(zooms(t), [], 'nothing stored, configured 100: nothing applied');
      await t.page.keyboard.press('Control+Equal');
      await t.waitForCall('set_zoom');
      t.calls.length = 0;
      await t.goto(`${h.otherOrigin}/keys/second`);
      await sync(t);
      assert.deepEqual(zooms(t), [], 'the other origin has its own (empty) memory');
      await t.goto('/keys/second');
      await sync(t);
      assert.deepEqual(zooms(t), [110]);
    });
  });

  test('a configured zoom applies while nothing is stored; Ctrl+0 stores 100% and ends that', async () => {
    await withPage({ config: { zoom: 250 } }, async (t) => {
      await sync(t);
      assert.deepEqual(zooms(t), [250]);
      assert.equal(await stored(t), '250%');
      await t.page.keyboard.press('Control+Digit0');
      await t.page.reload();
      await sync(t);
      assert.deepEqual(zooms(t), [250, 100, 100]);
      assert.equal(await stored(t), '100%');
    });
    for (const zoom of [0, 100]) {
      await withPage({ config: { zoom } }, async (t) => {
        await sync(t);
        assert.deepEqual(zooms(t), [], `zoom ${zoom}`);
        assert.equal(await stored(t), null);
      });
    }
  });

  test('a refused set_zoom changes the stored zoom all the same; without the command call only the store changes', async () => {
    await withPage({ deny: ['set_zoom'] }, async (t) => {
      await t.page.keyboard.press('Control+Equal');
      await t.waitForCall('set_zoom');
      assert.equal(await stored(t), '110%');
      await t.page.evaluate(() => {
        delete window.__DORV__.core.invoke;
      });
      await t.page.keyboard.press('Control+Equal');
      assert.equal(await stored(t), '120%');
      assert.equal(t.callsOf('set_zoom').length, 1);
      assert.deepEqual(t.errors, []);
    });
  });

  test('storage that refuses access is logged and the rest of the set-up still happens', async () => {
    const blockStorage =
      "Object.defineProperty(window, 'localStorage', { get() { throw new Error('storage denied'); } });";
    await withPage({ before: [blockStorage], config: { hide_window_decorations: true } }, async (t) => {
      await t.waitForConsole('[Dorv] Failed to apply the page zoom:');
      assert.match(t.consoleTexts('[Dorv] Failed to apply the page zoom:')[0], /storage denied/);
      assert.equal(await t.page.evaluate(() => !!document.getElementById('dorv-top-dom')), true);
      await t.page.keyboard.press('F11');
      await t.waitForCall('plugin:window|set_fullscreen');
    });
  });

  test('page globals of the same names neither fail to declare nor change what the keys do', async () => {
    await withPage(
      {},
      async (t) => {
        assert.equal(await t.page.evaluate(() => window.pageRan), true);
        await t.page.keyboard.press('Control+Equal');
        await t.waitForCall('set_zoom');
        assert.equal(await stored(t), '110%');
        assert.equal(await t.page.evaluate(() => window.pageSetZoom), undefined);
        assert.deepEqual(t.errors, []);
      },
      '/keys/clash',
    );
  });
});

describe('navigation and scrolling keys', () => {
  test('the key table runs with Ctrl on Linux and Windows, whatever other modifiers are held', async () => {
    for (const userAgent of [undefined, WINDOWS_USER_AGENT]) {
      await withPage({ userAgent }, async (t) => {
        const cases = [
          ['Control+BracketLeft', 'back'],
          ['Control+Alt+BracketLeft', 'back'],
          ['Control+BracketRight', 'forward'],
          ['Control+KeyR', 'reload'],
          ['Control+Shift+KeyR', null], // key value "R": not in the table
          ['BracketLeft', null],
          ['Alt+BracketLeft', null],
        ];
        for (const [key, action] of cases) {
          t.calls.length = 0;
          await t.page.keyboard.press(key);
          await sync(t);
          assert.deepEqual(
            t.callsOf('webview_navigate').map((c) => c.args),
            action ? [{ action }] : [],
            `${userAgent} ${key}`,
          );
        }
        await t.page.keyboard.press('Control+ArrowDown');
        assert.ok((await t.page.evaluate(() => window.scrollY)) > 1000);
        await t.page.keyboard.press('Control+ArrowUp');
        assert.equal(await t.page.evaluate(() => window.scrollY), 0);
        await t.page.keyboard.press('Control+ArrowDown');
        await t.page.keyboard.press('Meta+ArrowUp');
        assert.ok((await t.page.evaluate(() => window.scrollY)) > 1000, 'Meta+ArrowUp does nothing off macOS');
      });
    }
  });

  test('on macOS only Command with the arrow keys runs the table', async () => {
    await withPage({ userAgent: MAC_USER_AGENT }, async (t) => {
      for (const key of ['Control+Equal', 'Meta+Equal', 'Control+KeyR', 'Meta+KeyR', 'F11'])
        await t.page.keyboard.press(key);
      await sync(t);
      assert.deepEqual(
        t.calls.filter((c) => c.command !== 'test:sync'),
        [],
      );
      await t.page.keyboard.press('Meta+ArrowDown');
      assert.ok((await t.page.evaluate(() => window.scrollY)) > 1000);
      await t.page.keyboard.press('Meta+ArrowUp');
      assert.equal(await t.page.evaluate(() => window.scrollY), 0);
    });
  });

  test('a refused webview_navigate, or a missing command call, falls back to the page history', async () => {
    await withPage({ answers: { webview_navigate: reject('no') } }, async (t) => {
      await t.goto('/keys/second');
      await Promise.all([t.page.waitForURL(/\/keys\/page$/), t.page.keyboard.press('Control+BracketLeft')]);
      await Promise.all([t.page.waitForURL(/\/keys\/second$/), t.page.keyboard.press('Control+BracketRight')]);
      await t.page.evaluate(() => {
        window.__DORV__ = undefined;
      });
      await Promise.all([t.page.waitForURL(/\/keys\/page$/), t.page.keyboard.press('Control+BracketLeft')]);
      assert.equal(t.callsOf('webview_navigate').length, 2);
    });
  });

  test('disabled_web_shortcuts: neither the key table nor F11 acts', async () => {
    await withPage({ config: { disabled_web_shortcuts: true } }, async (t) => {
      for (const key of ['Control+Equal', 'Control+KeyR', 'Control+BracketLeft', 'F11'])
        await t.page.keyboard.press(key);
      await sync(t);
      assert.deepEqual(
        t.calls.filter((c) => c.command !== 'test:sync'),
        [],
      );
      assert.equal(await stored(t), null);
    });
  });

  test('without the bridge nothing of the piece is installed, and nothing is thrown into the page', async () => {
    await withPage({ bridge: false, config: { hide_window_decorations: true, zoom: 150 } }, async (t) => {
      await t.page.keyboard.press('Control+Equal');
      assert.equal(await stored(t), null);
      assert.equal(await t.page.evaluate(() => document.getElementById('dorv-top-dom')), null);
      assert.deepEqual(t.errors, []);
    });
  });
});

describe('F11', () => {
  test('toggles the window fullscreen state; a repeat or a synthetic event does nothing', async () => {
    await withPage({}, async (t) => {
      await t.page.keyboard.press('F11');
      await t.waitForCall('plugin:window|set_fullscreen');
      await t.page.keyboard.press('F11');
      await t.waitForCall('plugin:window|set_fullscreen', { count: 2 });
      assert.deepEqual(
        t.callsOf('plugin:window|set_fullscreen').map((c) => c.args.value),
        [true, false],
      );
      // The page never sees the key.
      assert.deepEqual(await t.page.evaluate(() => window.pageKeys.filter((k) => k === 'down:F11')), []);

      t.calls.length = 0;
      await t.page.keyboard.down('F11');
      await t.page.keyboard.down('F11'); // auto-repeat
      await t.page.keyboard.down('F11');
      await t.page.keyboard.up('F11');
      await t.page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'F11', bubbles: true })));
      await sync(t);
      assert.deepEqual(
        t.callsOf('plugin:window|set_fullscreen').map((c) => c.args.value),
        [true],
      );
    });
  });

  test('starts from the window state the shell reports', async () => {
    await withPage({ fullscreen: true }, async (t) => {
      await t.page.keyboard.press('F11');
      const [call] = await t.waitForCall('plugin:window|set_fullscreen');
      assert.deepEqual(call.args, { label: 'dorv', value: false });
    });
  });

  test('while a page element is fullscreen, F11 leaves the element fullscreen and keeps the window as it was', async () => {
    await withPage({}, async (t) => {
      await t.page.click('#fs');
      await t.page.waitForFunction(() => document.fullscreenElement !== null);
      await t.page.keyboard.press('F11');
      await t.page.waitForFunction(() => document.fullscreenElement === null);
      await sync(t);
      assert.equal(t.callsOf('plugin:window|is_fullscreen').length, 1);
      assert.equal(t.callsOf('plugin:window|set_fullscreen').length, 0);
    });
  });

  test('in another window the refusal is written as a warning and nothing changes', async () => {
    await withPage({ label: 'dorv-2' }, async (t) => {
      await t.page.keyboard.press('F11');
      const warning = await t.waitForConsole('[Dorv] Failed to toggle native fullscreen:');
      assert.equal(warning.type, 'warning');
      assert.match(warning.text, new RegExp(aclMessage('plugin:window\\|is_fullscreen')));
      assert.equal(t.callsOf('plugin:window|set_fullscreen').length, 0);
    });
  });
});

describe('drag strip', () => {
  const stripExists = (t) => t.page.evaluate(() => document.querySelectorAll('#dorv-top-dom').length);

  test('exists only when the header is hidden: decorations off Linux, the title bar on macOS', async () => {
    const cases = [
      [undefined, { hide_window_decorations: true }, 1],
      [undefined, { hide_title_bar: true }, 0],
      [undefined, { hide_window_decorations: 1 }, 0],
      [undefined, {}, 0],
      [MAC_USER_AGENT, { hide_title_bar: true }, 1],
      [MAC_USER_AGENT, { hide_window_decorations: true }, 0],
    ];
    for (const [userAgent, config, count] of cases) {
      await withPage({ userAgent, config }, async (t) => {
        assert.equal(await stripExists(t), count, `${userAgent ? 'mac' : 'linux'} ${JSON.stringify(config)}`);
        assert.equal(await t.page.evaluate(() => hasImmersiveHeader()), count === 1);
      });
    }
  });

  test('a press drags, the second press of a double click does not, the double click toggles fullscreen', async () => {
    await withPage({ config: { hide_window_decorations: true } }, async (t) => {
      await t.page.dblclick('#dorv-top-dom');
      await t.waitForCall('plugin:window|set_fullscreen');
      await sync(t);
      assert.deepEqual(
        t.callsOf('plugin:window|start_dragging').map((c) => c.args),
        [{ label: 'dorv' }],
      );
      assert.deepEqual(
        t.callsOf('plugin:window|set_fullscreen').map((c) => c.args.value),
        [true],
      );
      t.calls.length = 0;
      await t.page.click('#dorv-top-dom', { button: 'right' });
      await t.page.click('#dorv-top-dom', { button: 'middle' });
      await sync(t);
      assert.equal(t.callsOf('plugin:window|start_dragging').length, 0);
    });
  });

  test('a strip the page already has gets the listeners and no second strip is made', async () => {
    await withPage(
      { config: { hide_window_decorations: true } },
      async (t) => {
        assert.equal(await stripExists(t), 1);
        assert.equal(await t.page.textContent('#dorv-top-dom'), 'page strip');
        await t.page.click('#dorv-top-dom');
        await t.waitForCall('plugin:window|start_dragging');
      },
      '/keys/own-strip',
    );
  });

  test('exists before the site styles run, which give it its look', async () => {
    const t = await h.open({ config: { hide_window_decorations: true } });
    try {
      await t.goto('/keys/second');
      const look = await t.page.evaluate(() => {
        const s = getComputedStyle(document.getElementById('dorv-top-dom'));
        return [s.position, s.height, s.zIndex];
      });
      assert.deepEqual(look, ['fixed', '20px', '99999']);
    } finally {
      await t.close();
    }
  });

  test('in another window pressing the strip moves nothing and raises no error in the page', async () => {
    await withPage({ label: 'dorv-1', config: { hide_window_decorations: true } }, async (t) => {
      await t.page.click('#dorv-top-dom');
      await t.waitForCall('plugin:window|start_dragging');
      await sync(t);
      assert.deepEqual(t.errors, []);
    });
  });
});
