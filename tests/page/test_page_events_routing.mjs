// page_events: what a link click or a window.open call turns into (this
// window, an application window, the system browser, a download), sign-in
// handling, and the receiver of links that subframes forward.
// Globals of the page that the functions run there call.
/* global pendingFrameLinks */
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, aclMessage, WINDOWS_USER_AGENT } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

const PIECES = ['popup_helpers', 'auth_rules', 'frame_bridge', 'page_events'];
const TYPE = 'dorv:frame-external-link';
const EXT = 'https://elsewhere.example';
const SIGN_IN = 'https://accounts.google.com/o/oauth2/auth';
const APPLE = 'https://appleid.apple.com/auth/authorize';
const FEATURES = 'width=1200,height=800,scrollbars=yes,resizable=yes';

// Stands in for the browser's window.open (the piece keeps it as the saved
// opener): records each call and answers window.openResult.
const OPEN_STUB = `window.openCalls = [];
window.openResult = null;
window.open = function (url, name, specs) {
  window.openCalls.push([String(url), name === undefined ? '(none)' : name, specs === undefined ? '(none)' : specs]);
  return window.openResult;
};`;

h.serve(
  '/route/top',
  `<!doctype html><body>
<a id="hash" href="#section">a</a>
<a id="js" href="javascript:void 0">a</a>
<a id="nohref">a</a>
<a id="mail" href="mailto:player@example.org">a</a>
<a id="mail-cancel" href="mailto:player@example.org" onclick="event.preventDefault()">a</a>
<a id="ext-blank" href="${EXT}/a" target="_blank"><span id="ext-blank-inner">a</span></a>
<a id="ext" href="${EXT}/b">a</a>
<a id="ext-self" href="${EXT}/b" target="_self">a</a>
<a id="int-blank" href="/route/landing" target="_blank">a</a>
<a id="int-new" href="/route/landing" target="_new">a</a>
<a id="zip" href="/files/pack.zip">a</a>
<a id="zip-ext-blank" href="${EXT}/pack.zip" target="_blank">a</a>
<a id="named-download" href="/api/data.json" download="named.json">a</a>
<a id="blob-download" download="x.bin">a</a>
<a id="blob">a</a>
<a id="ext-png" href="${EXT}/pic.png">a</a>
<a id="int" href="/route/landing">a</a>
<a id="ext-named" href="${EXT}/c" target="results">a</a>
<a id="ext-top" href="${EXT}/d" target="_top">a</a>
<a id="ext-blank-upper" href="${EXT}/e" target="_BLANK">a</a>
<a id="bad" href="http://[bad">a</a>
<svg width="20" height="20"><a id="svg" href="${EXT}/svg"><rect width="20" height="20"/></a></svg>
<div id="shadow-host"></div>
<script>
// Links inside an open shadow root: a listener on the document sees the
// host as the click's target.
document.getElementById('shadow-host').attachShadow({ mode: 'open' }).innerHTML = \`
<a id="s-ext" href="${EXT}/s">a</a>
<a id="s-ext-blank" href="${EXT}/sb" target="_blank"><span id="s-ext-blank-inner">a</span></a>
<a id="s-mail" href="mailto:shadow@example.org">a</a>
<a id="s-int-blank" href="/route/landing" target="_blank">a</a>
<a id="s-zip" href="/files/shadow.zip">a</a>\`;
</script>
<script>
const blob = URL.createObjectURL(new Blob(['x']));
document.getElementById('blob-download').href = blob;
document.getElementById('blob').href = blob;
window.saw = [];
for (const a of document.querySelectorAll('a')) a.addEventListener('click', () => window.saw.push(a.id));
// Registered after the piece's own window listener: records how the click
// arrived, then keeps the page in place.
window.reached = [];
addEventListener('load', () => addEventListener('click', (e) => {
  window.reached.push(e.defaultPrevented);
  e.preventDefault();
}));
</script>`,
);
h.serve('/route/landing', '<!doctype html><p>landing</p>');
h.serve('/route/account', '<!doctype html><p>account</p>');

async function open(options = {}, path = '/route/top') {
  const t = await h.open({ pieces: PIECES, before: [OPEN_STUB], ...options });
  await t.route('https://accounts.google.com/**', '<p>google</p>');
  await t.route('https://appleid.apple.com/**', '<p>apple</p>');
  await t.route(`${EXT}/**`, '<p>elsewhere</p>');
  await t.goto(path);
  return t;
}

async function withPage(options, body, path) {
  const t = await open(options, path);
  try {
    await body(t);
  } finally {
    await t.close();
  }
}

async function sync(t, frame = t.page) {
  await frame.evaluate(() => window.__DORV__.core.invoke('test:sync'));
}
const sent = (t) => t.calls.filter((c) => c.command !== 'test:sync').map((c) => [c.command, c.args]);
const shellOpen = (path) => ['plugin:shell|open', { path }];

// Clicks the element and reports: page handlers on the link ran, the click
// reached the window's bubbling phase (and whether it was cancelled by
// then), the bridge calls, and the link's target afterwards.
async function clickCase(t, id) {
  await t.page.evaluate(() => {
    window.saw = [];
    window.reached = [];
    window.openCalls = [];
  });
  t.calls.length = 0;
  await t.page.click(`#${id}`);
  await sync(t);
  const page = await t.page.evaluate(
    (i) => ({
      saw: window.saw.length > 0,
      reached: window.reached.length ? (window.reached[0] ? 'cancelled' : 'default') : 'stopped',
      target: document.getElementById(i).closest('a').getAttribute('target'),
      opened: window.openCalls,
    }),
    id,
  );
  return { ...page, calls: sent(t) };
}

function check(got, expected, label) {
  for (const key of Object.keys(expected)) assert.deepEqual(got[key], expected[key], `${label}: ${key}`);
}

describe('link clicks', () => {
  test('each kind of link and target is routed as the rules say', async () => {
    await withPage({}, async (t) => {
      const origin = h.origin;
      const untouched = { saw: true, reached: 'default', calls: [] };
      const external = (url) => ({ saw: false, reached: 'stopped', calls: [shellOpen(url)] });
      const cases = [
        ['hash', untouched],
        ['js', untouched],
        ['nohref', untouched],
        ['svg', untouched],
        ['bad', untouched],
        // mailto: passes the router; the protocol handler opens it later.
        ['mail', { saw: true, reached: 'cancelled', calls: [shellOpen('mailto:player@example.org')] }],
        ['mail-cancel', { saw: true, reached: 'cancelled', calls: [] }],
        ['ext-blank', external(`${EXT}/a`)],
        ['ext-blank-inner', external(`${EXT}/a`)],
        ['ext', external(`${EXT}/b`)],
        ['ext-self', external(`${EXT}/b`)],
        // Internal and _blank: this window, page handlers still run.
        ['int-blank', { saw: true, reached: 'default', calls: [], target: '_self' }],
        // _new: the system browser, but the page still sees the click.
        ['int-new', { saw: true, reached: 'cancelled', calls: [shellOpen(`${origin}/route/landing`)] }],
        [
          'zip',
          {
            saw: false,
            reached: 'stopped',
            calls: [
              [
                'download_file',
                { params: { url: `${origin}/files/pack.zip`, filename: 'pack.zip', language: 'en-US' } },
              ],
            ],
          },
        ],
        // The target rules come before download detection.
        ['zip-ext-blank', external(`${EXT}/pack.zip`)],
        [
          'named-download',
          {
            saw: false,
            reached: 'stopped',
            calls: [
              [
                'download_file',
                { params: { url: `${origin}/api/data.json`, filename: 'named.json', language: 'en-US' } },
              ],
            ],
          },
        ],
        // The web view downloads blob: links with a download attribute itself.
        ['blob-download', untouched],
        ['ext-png', untouched],
        ['int', untouched],
        ['ext-named', untouched],
        ['ext-top', untouched],
        ['ext-blank-upper', untouched],
      ];
      for (const [id, expected] of cases) check(await clickCase(t, id), expected, id);

      // A blob: link without download attribute is not internal: cancelled,
      // and the external opener refuses it.
      check(await clickCase(t, 'blob'), { saw: false, reached: 'stopped', calls: [] }, 'blob');
      assert.equal(
        t.console.filter((m) => m.type === 'warning' && m.text.startsWith('Cannot open special URL with shell: blob:'))
          .length,
        1,
      );
      assert.deepEqual(t.errors, []);
    });
  });

  test('inside an open shadow root the link clicked decides', async () => {
    await withPage({}, async (t) => {
      const cases = [
        ['s-ext', 'stopped', [shellOpen(`${EXT}/s`)], null],
        ['s-ext-blank-inner', 'stopped', [shellOpen(`${EXT}/sb`)], '_blank'],
        ['s-mail', 'cancelled', [shellOpen('mailto:shadow@example.org')], null],
        ['s-int-blank', 'default', [], '_self'],
        [
          's-zip',
          'stopped',
          [
            [
              'download_file',
              { params: { url: `${h.origin}/files/shadow.zip`, filename: 'shadow.zip', language: 'en-US' } },
            ],
          ],
          null,
        ],
      ];
      for (const [id, reached, calls, target] of cases) {
        await t.page.evaluate(() => {
          window.reached = [];
        });
        t.calls.length = 0;
        const point = await t.page.evaluate((i) => {
          const r = document.getElementById('shadow-host').shadowRoot.getElementById(i).getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        }, id);
        await t.page.mouse.click(point.x, point.y);
        await sync(t);
        const got = await t.page.evaluate(
          (i) => ({
            reached: window.reached.length ? (window.reached[0] ? 'cancelled' : 'default') : 'stopped',
            target: document
              .getElementById('shadow-host')
              .shadowRoot.getElementById(i)
              .closest('a')
              .getAttribute('target'),
          }),
          id,
        );
        assert.deepEqual([got.reached, sent(t), got.target], [reached, calls, target], id);
      }
      assert.equal(t.page.url(), `${h.origin}/route/top`);
    });
  });

  test('with new_window set, an internal _blank link keeps its target for the new-window request', async () => {
    await withPage({ config: { new_window: true } }, async (t) => {
      check(
        await clickCase(t, 'int-blank'),
        { saw: true, reached: 'default', calls: [], target: '_blank' },
        'int-blank',
      );
    });
  });

  test('with force_internal_navigation, external links stay in this window', async () => {
    await withPage({ config: { force_internal_navigation: true } }, async (t) => {
      for (const id of ['ext', 'ext-self', 'mail'])
        check(await clickCase(t, id), { saw: true, reached: 'default', calls: [] }, id);
      await Promise.all([t.page.waitForURL(`${EXT}/a`), t.page.click('#ext-blank')]);
      assert.deepEqual(sent(t), []);
    });
    await withPage({ config: { force_internal_navigation: true } }, async (t) => {
      await Promise.all([t.page.waitForURL(`${h.origin}/route/landing`), t.page.click('#int-new')]);
      assert.deepEqual(sent(t), []);
    });
  });

  test('a pattern decides alone what is internal', async () => {
    await withPage({ config: { internal_url_regex: 'elsewhere\\.example' } }, async (t) => {
      check(await clickCase(t, 'ext'), { saw: true, reached: 'default', calls: [] }, 'ext');
      check(
        await clickCase(t, 'int'),
        { saw: false, reached: 'stopped', calls: [shellOpen(`${h.origin}/route/landing`)] },
        'int',
      );
    });
  });

  test('a refused shell open writes the console error and opens nothing', async () => {
    await withPage({ label: 'dorv-1' }, async (t) => {
      await clickCase(t, 'ext');
      const line = await t.waitForConsole('Failed to open URL with shell:');
      assert.equal(line.type, 'error');
      assert.ok(line.text.includes(`${EXT}/b`) && line.text.includes(aclMessage('plugin:shell|open')), line.text);
      assert.equal(t.page.url(), `${h.origin}/route/top`);
    });
  });
});

describe('sign-in', () => {
  test('a sign-in link navigates in place, whatever its target, when new_window is off', async () => {
    await withPage({}, async (t) => {
      await t.page.evaluate((url) => {
        document.getElementById('ext-blank').href = url;
      }, SIGN_IN);
      await Promise.all([t.page.waitForURL(SIGN_IN), t.page.click('#ext-blank')]);
      assert.deepEqual(t.consoleTexts('[Dorv] Handling OAuth navigation in-app:'), [
        `[Dorv] Handling OAuth navigation in-app: ${SIGN_IN}`,
      ]);
      assert.deepEqual(sent(t), []);
    });
  });

  test('with new_window on: Windows asks for a sign-in pop-up and navigates in place when none comes; Linux navigates in place', async () => {
    await withPage({ config: { new_window: true }, userAgent: WINDOWS_USER_AGENT }, async (t) => {
      await t.page.evaluate((url) => {
        document.getElementById('ext').href = url;
      }, SIGN_IN);
      await Promise.all([t.page.waitForURL(SIGN_IN), t.page.click('#ext')]);
    });
    await withPage({ config: { new_window: true }, userAgent: WINDOWS_USER_AGENT }, async (t) => {
      // A granted pop-up: the page stays.
      await t.page.evaluate((url) => {
        document.getElementById('ext').href = url;
        window.openResult = {};
      }, SIGN_IN);
      const result = await clickCase(t, 'ext');
      assert.deepEqual(result.opened, [[SIGN_IN, '_blank', FEATURES]]);
      assert.equal(t.page.url(), `${h.origin}/route/top`);
    });
    await withPage({ config: { new_window: true } }, async (t) => {
      await t.page.evaluate((url) => {
        document.getElementById('ext').href = url;
        window.openResult = {};
      }, SIGN_IN);
      await Promise.all([t.page.waitForURL(SIGN_IN), t.page.click('#ext')]);
    });
  });

  test('window.open of a sign-in address: Apple pop-ups get the opener first, twice on Windows, then this window', async () => {
    const cases = [
      // user agent, url, name, granted, expected opener calls, navigates
      [WINDOWS_USER_AGENT, APPLE, 'x', false, 2, true],
      [undefined, APPLE, 'x', false, 1, true],
      [undefined, `${h.origin}/route/account`, 'AppleAuthentication', true, 1, false],
      [undefined, SIGN_IN, 'x', true, 0, true],
      [WINDOWS_USER_AGENT, SIGN_IN, 'x', true, 1, false],
      [WINDOWS_USER_AGENT, `${h.origin}/route/account`, 'login', false, 1, true],
    ];
    for (const [userAgent, url, name, granted, openerCalls, navigates] of cases) {
      await withPage({ userAgent }, async (t) => {
        const label = `${userAgent ? 'windows' : 'linux'} ${url} ${name}`;
        const navigation = navigates ? t.page.waitForURL(url) : null;
        const result = await t.page.evaluate(
          ([u, n, g]) => {
            window.openResult = g ? { popup: true } : null;
            const w = window.open(u, n, 'w=1');
            return { self: w === window, popup: !!(w && w.popup), calls: window.openCalls };
          },
          [url, name, granted],
        );
        assert.equal(result.calls.length, openerCalls, label);
        for (const call of result.calls) assert.deepEqual(call, [url, name, 'w=1'], label);
        assert.deepEqual([result.self, result.popup], navigates ? [true, false] : [false, true], label);
        if (navigation) await navigation;
      });
    }
  });
});

describe('window.open', () => {
  async function openCall(t, args) {
    return t.page.evaluate((a) => {
      window.openCalls = [];
      window.openResult = { stub: true };
      const w = window.open(...a);
      return { result: w === window ? 'window' : w && w.stub ? 'stub' : w, calls: window.openCalls };
    }, args);
  }

  test('blank, javascript: and unresolvable addresses go to the saved opener; external ones to the system browser', async () => {
    await withPage({}, async (t) => {
      const cases = [
        [[], 'stub', [['about:blank', '(none)', '(none)']]],
        [['   ', 'n'], 'stub', [['about:blank', 'n', '(none)']]],
        [['about:blank#frag'], 'stub', [['about:blank#frag', '(none)', '(none)']]],
        [['ABOUT:BLANK?x=1'], 'stub', [['ABOUT:BLANK?x=1', '(none)', '(none)']]],
        [['javascript:void 0'], 'stub', [['javascript:void 0', '(none)', '(none)']]],
        [['http://[bad'], 'stub', [['http://[bad', '(none)', '(none)']]],
        [[`${EXT}/x`, 'results', 'width=10'], null, []],
      ];
      for (const [args, result, calls] of cases) {
        t.calls.length = 0;
        const got = await openCall(t, args);
        await sync(t);
        assert.deepEqual(got, { result, calls }, JSON.stringify(args));
        assert.deepEqual(sent(t), result === null ? [shellOpen(`${EXT}/x`)] : [], JSON.stringify(args));
      }
      // A fragment moves this page and returns its window.
      assert.deepEqual(await openCall(t, ['#top']), { result: 'window', calls: [] });
      assert.equal(await t.page.evaluate(() => location.hash), '#top');
    });
  });

  test('an internal address navigates in place unless new_window is set; the name is not honoured', async () => {
    await withPage({}, async (t) => {
      const navigation = t.page.waitForURL(`${h.origin}/route/account`);
      assert.deepEqual(await openCall(t, ['/route/account', 'named']), { result: 'window', calls: [] });
      await navigation;
    });
    await withPage({ config: { new_window: true } }, async (t) => {
      assert.deepEqual(await openCall(t, ['/route/account?x=1', 'named', 'w=1']), {
        result: 'stub',
        calls: [[`${h.origin}/route/account?x=1`, 'named', 'w=1']],
      });
    });
  });

  test('with force_internal_navigation an external address goes to the saved opener', async () => {
    await withPage({ config: { force_internal_navigation: true } }, async (t) => {
      assert.deepEqual(await openCall(t, [`${EXT}/x`]), { result: 'stub', calls: [[`${EXT}/x`, '(none)', '(none)']] });
      await sync(t);
      assert.deepEqual(sent(t), []);
    });
  });
});

describe('links forwarded by subframes', () => {
  h.serve('/route/frames', `<!doctype html><body><iframe src="${h.otherOrigin}/route/child"></iframe>`);
  h.serve('/route/child', `<!doctype html><body><iframe srcdoc="<p>grandchild</p>"></iframe>`);
  h.serve(
    '/route/early',
    `<!doctype html><body><iframe src="${h.otherOrigin}/route/early-child"></iframe>
<script src="/route/slow.js"></script>`,
  );
  h.serve(
    '/route/early-child',
    `<!doctype html><script>
top.postMessage({ type: '${TYPE}', url: '${EXT}/early' }, '*');
</script>`,
  );

  async function postFrom(frame, url) {
    await frame.evaluate(([type, u]) => window.top.postMessage({ type, url: u }, '*'), [TYPE, url]);
  }
  // Messages from one source arrive in order: once the sentinel is opened,
  // everything posted before it has been judged.
  async function opened(t, frame, url) {
    if (url !== undefined) await postFrom(frame, url);
    await postFrom(frame, `${EXT}/sentinel`);
    const deadline = Date.now() + 5000;
    while (!t.callsOf('plugin:shell|open').some((c) => c.args.path === `${EXT}/sentinel`)) {
      if (Date.now() > deadline) throw new Error('sentinel not opened');
      await new Promise((r) => setTimeout(r, 10));
    }
    const paths = t
      .callsOf('plugin:shell|open')
      .map((c) => c.args.path)
      .filter((p) => p !== `${EXT}/sentinel`);
    t.calls.length = 0;
    return paths;
  }

  test('external web, mail and phone links open outside; internal, sign-in and other schemes are dropped', async () => {
    await withPage(
      {},
      async (t) => {
        const child = t.frame(h.otherOrigin);
        const grandchild = child.childFrames()[0];
        const cases = [
          [child, `${EXT}/page`, [`${EXT}/page`]],
          [grandchild, `${EXT}/deep`, [`${EXT}/deep`]],
          [child, 'mailto:player@example.org', ['mailto:player@example.org']],
          [child, 'tel:+123', ['tel:+123']],
          // Internal for the top page (its current site), whatever the frame thought.
          [child, `${h.origin}/route/landing`, []],
          [child, SIGN_IN, []],
          [child, 'javascript:alert(1)', []],
          [child, 'file:///etc/passwd', []],
          [child, 'not an address', []],
        ];
        for (const [frame, url, expected] of cases) assert.deepEqual(await opened(t, frame, url), expected, url);
        assert.equal(t.consoleTexts('[Dorv] Failed to route frame link:').length, 1);
        assert.equal(t.page.url(), `${h.origin}/route/frames`);
      },
      '/route/frames',
    );
  });

  test('messages from the page itself, or of another shape, are ignored', async () => {
    await withPage(
      {},
      async (t) => {
        const child = t.frame(h.otherOrigin);
        await t.page.evaluate(
          ([type, url]) => {
            window.postMessage({ type, url }, '*');
            window.postMessage({ type: 'other', url }, '*');
          },
          [TYPE, `${EXT}/self`],
        );
        await child.evaluate(
          ([type, url]) => {
            top.postMessage({ type: 'other', url }, '*');
            top.postMessage({ type, url: { href: url } }, '*');
            top.postMessage(`${type} ${url}`, '*');
          },
          [TYPE, `${EXT}/shape`],
        );
        assert.deepEqual(await opened(t, child), []);
      },
      '/route/frames',
    );
  });

  h.serve(
    '/route/popup-sender',
    `<!doctype html><body>
<iframe src="${h.otherOrigin}/route/child"></iframe>
<button id="popup">pop-up</button>
<script>
// A real pop-up, another top-level window, posts a frame message to this page.
document.getElementById('popup').addEventListener('click', () => {
  const popup = window.open('');
  const script = popup.document.createElement('script');
  script.textContent = "opener.postMessage({ type: '${TYPE}', url: '${EXT}/popup' }, '*'); opener.popupPosted = true;";
  popup.document.body.appendChild(script);
});
</script>`,
  );

  test('a message from another top-level window, a real pop-up, is ignored', async () => {
    await withPage(
      { before: [] },
      async (t) => {
        await t.page.click('#popup');
        assert.equal(await t.page.evaluate(() => window.popupPosted), true);
        assert.deepEqual(await opened(t, t.frame(h.otherOrigin)), []);
      },
      '/route/popup-sender',
    );
  });

  // Two frames post before DOMContentLoaded; the page removes the first as
  // soon as its message has been received (and queued), before the set-up
  // replays the queue.
  h.serve(
    '/route/removed',
    `<!doctype html><html><head><script>
const post = (url) => {
  const frame = document.createElement('iframe');
  document.head.appendChild(frame);
  const script = frame.contentDocument.createElement('script');
  script.textContent = "parent.postMessage({ type: '${TYPE}', url: '" + url + "' }, '*')";
  frame.contentDocument.body.appendChild(script);
  return frame;
};
const gone = post('${EXT}/gone');
post('${EXT}/kept');
addEventListener('message', (e) => {
  if (e.source === gone.contentWindow) gone.remove();
});
// The parser waits for this script, answered late, so the messages are
// delivered first.
document.write('<script src="/route/removed.js"><\\/script>');
</script></head><body><p>page</p></body></html>`,
  );
  h.serve('/route/removed.js', {
    type: 'text/javascript',
    delay: 300,
    body: 'window.queuedAtScript = [pendingFrameLinks.length, !gone.isConnected];',
  });

  test('a queued link whose frame was removed before the set-up is dropped at the replay', async () => {
    await withPage(
      {},
      async (t) => {
        assert.deepEqual(
          await t.page.evaluate(() => window.queuedAtScript),
          [2, true],
          'both links queued, the first frame gone',
        );
        await sync(t);
        assert.deepEqual(
          t.callsOf('plugin:shell|open').map((c) => c.args.path),
          [`${EXT}/kept`],
        );
        assert.equal(await t.page.evaluate(() => pendingFrameLinks.length), 0);
      },
      '/route/removed',
    );
  });

  // A frame of this origin whose own frame forwards a link to it. Without
  // the bridge its set-up never runs, so the link stays queued there.
  h.serve('/route/queue-host', '<!doctype html><body><iframe src="/route/queue-frame"></iframe>');
  h.serve(
    '/route/queue-frame',
    `<!doctype html><body>
<iframe srcdoc="<script>parent.postMessage({ type: '${TYPE}', url: '${EXT}/queued' }, '*')</script>"></iframe>`,
  );

  test('the queue is emptied when its page is hidden', async () => {
    await withPage(
      { bridge: false },
      async (t) => {
        await t.page.waitForFunction(() => frames[0].pendingFrameLinks && frames[0].pendingFrameLinks.length === 1);
        // The queue of the frame's document, kept across its navigation.
        await t.page.evaluate(() => {
          window.queue = frames[0].pendingFrameLinks;
        });
        await t.page.evaluate(
          () =>
            new Promise((resolve) => {
              const frame = document.querySelector('iframe');
              frame.addEventListener('load', resolve, { once: true });
              frame.src = '/route/landing';
            }),
        );
        assert.deepEqual(await t.page.evaluate(() => window.queue.length), 0);
      },
      '/route/queue-host',
    );
  });

  test('with force_internal_navigation forwarded links are dropped', async () => {
    await withPage(
      { config: { force_internal_navigation: true } },
      async (t) => {
        const child = t.frame(h.otherOrigin);
        await postFrom(child, `${EXT}/page`);
        await sync(t);
        await t.page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
        assert.deepEqual(t.callsOf('plugin:shell|open'), []);
      },
      '/route/frames',
    );
  });

  test('a link forwarded before DOMContentLoaded waits in the queue and opens once the set-up has run', async () => {
    const t = await h.open({ pieces: PIECES });
    try {
      let release;
      const released = new Promise((r) => {
        release = r;
      });
      await t.context.route('**/route/slow.js', async (route) => {
        await released;
        await route.fulfill({
          contentType: 'text/javascript',
          body: 'window.queuedAtScript = pendingFrameLinks.length;',
        });
      });
      const loading = t.goto('/route/early');
      // The child's message arrives while the parser waits for the script.
      const child = await new Promise((resolve) => {
        const poll = setInterval(() => {
          const f = t.frame('/route/early-child');
          if (f) {
            clearInterval(poll);
            resolve(f);
          }
        }, 10);
      });
      await child.waitForLoadState('load');
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(t.callsOf('plugin:shell|open').length, 0);
      release();
      await loading;
      const [call] = await t.waitForCall('plugin:shell|open');
      assert.deepEqual(call.args, { path: `${EXT}/early` });
      assert.deepEqual(await t.page.evaluate(() => [window.queuedAtScript, pendingFrameLinks.length]), [1, 0]);
    } finally {
      await t.close();
    }
  });
});
