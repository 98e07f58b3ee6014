// Test harness for the page-script pieces, in the two engines: WebKitGTK
// (the engine the product ships, driven through WebKitWebDriver; see
// webkit.mjs) and Chromium (Debian's, driven by playwright-core). Both give a
// loopback HTTP server with two origins, the configuration script and the
// pieces injected at document start in every frame, at the global scope, and
// a recording stand-in for the native bridge. The engine is
// $DORV_PAGE_ENGINE ("chromium", the default, or "webkit"); the same test
// files run in both.
//
// Chromium is $CHROMIUM_PATH, else "chromium" found on PATH; nothing is
// ever downloaded.
//
// API
//
//   const h = await startHarness();          // once per test file
//   after(() => h.close());
//   startHarness({ engine }) picks the engine instead of $DORV_PAGE_ENGINE.
//
//   h.engine        "chromium" or "webkit"; ENGINE is the same for the file.
//   h.origin        "http://127.0.0.1:PORT"  (first origin)
//   h.otherOrigin   "http://localhost:PORT2" (second origin: other host and
//                   port, so frames on it are cross-origin and its addresses
//                   are not internal by the host rule)
//   h.serve(path, content) -> h.origin + path
//                   Serves content at path on both origins. content is an
//                   HTML text, or {body, type, status, headers, delay}, delay
//                   in ms before the answer. Serving the
//                   same path again replaces it.
//   h.browser       Chromium: the playwright Browser.
//
//   const t = await h.open(options);         // a fresh browser context + page
//   after/finally: await t.close();
//
//   options (all optional):
//     config      object merged over DEFAULT_CONFIG (the shipped window
//                 entry) to make window.dorvConfig; null: no configuration
//                 script at all (window.dorvConfig stays undefined).
//     pieces      array of piece names from PIECES; injected in builder
//                 order whatever the order given. Default: what the window
//                 builder injects (find_in_page only when config.enable_find
//                 is exactly true).
//     before      array of script texts run after the bridge stand-in and
//                 before the configuration script (e.g. to stub a global
//                 that a piece keeps).
//     after       array of script texts run after the pieces. Both run at
//                 document start, at the global scope, in every frame.
//     bridge      false: no window.__DORV__ (the bridge is missing).
//     label       window label the bridge reports (default "dorv"); with any
//                 other label every "plugin:" command is refused, as the
//                 grant does for extra and pop-up windows.
//     deny        array of command names refused with
//                 "Command {name} not allowed by ACL".
//     answers     { command: answer }. An answer is a value (the call
//                 resolves with it), reject(text) (the call rejects with an
//                 Error whose message is text), or a function
//                 (args, call) => answer, which may also throw an Error.
//                 Unlisted commands resolve with null, except the window
//                 commands, which keep a fullscreen flag: is_fullscreen
//                 answers it, set_fullscreen sets it.
//     fullscreen  the initial fullscreen flag (default false).
//     clock       true: install Playwright's fake clock before the first
//                 page; it flows with real time until the test pauses it
//                 (t.clock.pauseAt). "paused": installed and paused from
//                 the start, so that time moves only through
//                 t.clock.runFor(ms) and friends (timers counted from
//                 DOMContentLoaded can be stepped to the millisecond).
//     platform    "linux" (default), "mac" or "windows": the configured user
//                 agent of that platform, and navigator.platform and
//                 navigator.userAgentData.platform to match (the machine's
//                 own Linux values for "linux").
//     userAgent   a user agent text that replaces the platform's one.
//     contextOptions  extra options for browser.newContext().
//
//   t.page, t.context, t.clock
//                           Chromium: playwright's Page, BrowserContext and
//                           Clock. WebKit: objects with the same methods for
//                           what the tests use (webkit.mjs lists them).
//   t.goto(urlOrPath)       a path is taken relative to h.origin; waits for
//                           the load event.
//   t.calls                 every bridge call, in order of arrival:
//                           {command, args, frameUrl, isMainFrame}
//   t.callsOf(command)      the calls of one command.
//   t.waitForCall(command, {count = 1, timeout = 5000})
//                           resolves with the calls once count have arrived.
//   t.console               every console message of every frame:
//                           {type, text, source}; source is the address of
//                           the script that wrote it (a piece: its file
//                           name, e.g. "frame_bridge.js"; WebKit: as far
//                           as the caller's stack names it, else "").
//                           WebKit: only what pages write through console;
//                           the engine's own messages (policy reports and
//                           the like) are not among them.
//   t.consoleTexts(prefix)  texts of the messages beginning with prefix.
//   t.waitForConsole(match, {timeout})  match is a text (prefix) or RegExp.
//   t.errors                uncaught page errors (Error objects), all frames.
//   t.frame(match)          the first frame whose address contains match.
//   t.route(url, content)   answers a non-loopback address (text or glob)
//                           with content (as for serve), e.g. to load a page
//                           under "https://games.example.com/...". Every
//                           other non-loopback request is aborted, so no
//                           test ever reaches the network.
//
// Also exported: reject(text), aclMessage(command), PIECES, DEFAULT_CONFIG,
// DEFAULT_USER_AGENT, MAC_USER_AGENT, WINDOWS_USER_AGENT.
//
// Window commands carry these arguments: "plugin:window|is_fullscreen" and
// "plugin:window|start_dragging" {label}, "plugin:window|set_fullscreen"
// {label, value}.
//
// Each piece is injected as a classic script at the global scope, as the
// product does: its top-level functions and constants are globals of the
// document, visible to the later pieces and to the page. WebKit: each script
// is a WebKitUserScript of the test browser, exactly as in the product.
// Chromium: Playwright wraps an init script in an arrow function; the
// injected text closes that function first and reopens an empty one after
// the piece, so the piece itself runs at the top level. This relies on the
// exact wrapper of the pinned playwright-core; the smoke test checks it.

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { PIECES_DIR, pieceSource } from '../../tools/page_pieces.mjs';

export const ENGINE = process.env.DORV_PAGE_ENGINE || 'chromium';
if (!['chromium', 'webkit'].includes(ENGINE)) throw new Error(`unknown DORV_PAGE_ENGINE ${ENGINE}`);

export { PIECES_DIR };

export const PIECES = [
  'popup_helpers',
  'auth_rules',
  'frame_bridge',
  'style_injector',
  'find_in_page',
  'in_page_toast',
  'page_events',
  'site_styles',
  'theme_sync',
  'customization',
];

export const DEFAULT_USER_AGENT =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/147.0.0.0 Safari/537.36';
export const MAC_USER_AGENT =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/26.0 Safari/605.1.15';
export const WINDOWS_USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/147.0.0.0 Safari/537.36';

const PLATFORMS = {
  linux: { userAgent: DEFAULT_USER_AGENT, navigator: null },
  mac: { userAgent: MAC_USER_AGENT, navigator: { platform: 'MacIntel', uaPlatform: 'macOS' } },
  windows: { userAgent: WINDOWS_USER_AGENT, navigator: { platform: 'Win32', uaPlatform: 'Windows' } },
};

export function platformScript({ platform, uaPlatform }) {
  return `Object.defineProperty(Navigator.prototype, 'platform', { get: () => ${JSON.stringify(platform)}, configurable: true });
if (typeof NavigatorUAData === 'function') {
  Object.defineProperty(NavigatorUAData.prototype, 'platform', { get: () => ${JSON.stringify(uaPlatform)}, configurable: true });
}`;
}

// The shipped window entry, with its keys in the writer's order.
export const DEFAULT_CONFIG = Object.freeze({
  url: 'https://games.example.com/game/wembrick',
  hide_title_bar: false,
  hide_window_decorations: false,
  fullscreen: false,
  maximize: false,
  width: 1200,
  height: 780,
  resizable: true,
  url_type: 'web',
  always_on_top: false,
  dark_mode: false,
  disabled_web_shortcuts: false,
  activation_shortcut: '',
  hide_on_close: false,
  incognito: false,
  title: 'Wembrick-发行bySolvane',
  enable_wasm: false,
  enable_drag_drop: false,
  new_window: false,
  start_to_tray: false,
  force_internal_navigation: false,
  internal_url_regex: '',
  enable_find: false,
  zoom: 100,
  min_width: 0,
  min_height: 0,
  ignore_certificate_errors: false,
});

const LAUNCH_ARGS = [
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-gpu',
  '--disable-quic',
];

const BINDING = '__dorvTestBridgeCall';

export const REJECT = Symbol('reject');
// An answer that makes the bridge call reject with an Error of this message.
export function reject(message) {
  return { [REJECT]: String(message) };
}

export function aclMessage(command) {
  return `Command ${command} not allowed by ACL`;
}

// The first of names found as a program on PATH.
export function findProgram(...names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        /* next */
      }
    }
  }
  throw new Error(`${names.join(' or ')} not found on PATH`);
}

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  try {
    return findProgram('chromium', 'chromium-browser');
  } catch {
    throw new Error('chromium not found on PATH (Debian package "chromium")');
  }
}

// Runs source at the global scope despite Playwright's function wrapper.
function globalScript(source, name) {
  return `})();\n${source}\n//# sourceURL=${name}\n;(() => {`;
}

// The page side of the bridge stand-in; runs in every frame. transport is
// the text of a function (command, args, isMainFrame) that resolves with the
// harness's reply {ok, value} or {ok: false, error}.
export function bridgeScript(label, transport) {
  return `(() => {
  const transport = ${transport};
  const send = (command, args) => transport(command, args === undefined ? null : args, window === window.top).then((reply) => {
    if (reply && reply.ok) return reply.value;
    throw new Error(reply ? reply.error : 'no reply');
  });
  const label = ${JSON.stringify(label)};
  window.__DORV__ = {
    core: { invoke: (command, args) => send(command, args) },
    window: {
      getCurrentWindow: () => ({
        label,
        isFullscreen: () => send('plugin:window|is_fullscreen', { label }),
        setFullscreen: (value) => send('plugin:window|set_fullscreen', { label, value }),
        startDragging: () => send('plugin:window|start_dragging', { label }),
      }),
    },
  };
})();`;
}

export function toResponse(content) {
  if (typeof content === 'string') return { body: content, type: 'text/html; charset=utf-8', status: 200, headers: {} };
  return {
    body: content.body ?? '',
    type: content.type ?? 'text/html; charset=utf-8',
    status: content.status ?? 200,
    headers: content.headers ?? {},
    delay: content.delay ?? 0,
  };
}

export function isLoopback(url) {
  try {
    const { hostname, protocol } = new URL(url);
    if (protocol !== 'http:' && protocol !== 'https:' && protocol !== 'ws:' && protocol !== 'wss:') return true;
    return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]';
  } catch {
    return true;
  }
}

export async function listen(server, host = '127.0.0.1') {
  await new Promise((resolve, reject_) => {
    server.once('error', reject_);
    server.listen(0, host, resolve);
  });
  return server.address().port;
}

export async function startHarness({ engine = ENGINE } = {}) {
  const routes = new Map();
  // Answers a request for one of the harness's own addresses.
  const respond = (req, res) => {
    const pathname = new URL(req.url, 'http://x').pathname;
    const r = routes.get(pathname);
    if (!r) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    const send = () => {
      res.writeHead(r.status, { 'content-type': r.type, 'cache-control': 'no-store', ...r.headers });
      res.end(r.body);
    };
    if (r.delay) setTimeout(send, r.delay);
    else send();
  };
  const servers = [http.createServer(respond), http.createServer(respond)];
  const port1 = await listen(servers[0]);
  const port2 = await listen(servers[1]);

  const h = {
    engine,
    origin: `http://127.0.0.1:${port1}`,
    otherOrigin: `http://localhost:${port2}`,
    respond,
    serve(pathname, content) {
      routes.set(pathname, toResponse(content));
      return h.origin + pathname;
    },
    open: (options) => openPage(h, options),
  };
  const driver = engine === 'webkit' ? await (await import('./webkit.mjs')).startWebKit(h) : await startChromium(h);
  h.close = async () => {
    await driver.close().catch(() => {});
    for (const s of servers) {
      s.closeAllConnections?.();
      await new Promise((resolve) => s.close(resolve));
    }
  };
  h.driver = driver;
  return h;
}

// What a test asked for, resolved: the window entry, the pieces in builder
// order and the scripts every document gets after the bridge stand-in.
function pageSetup(options) {
  const {
    config = {},
    pieces,
    before = [],
    after = [],
    bridge = true,
    label = 'dorv',
    deny = [],
    answers = {},
    fullscreen = false,
    clock = false,
    platform = 'linux',
    userAgent,
    contextOptions = {},
  } = options;
  const windowConfig = config === null ? null : { ...DEFAULT_CONFIG, ...config };
  let names;
  if (pieces === undefined) {
    names = PIECES.filter((n) => n !== 'find_in_page' || (windowConfig && windowConfig.enable_find === true));
  } else {
    for (const n of pieces) if (!PIECES.includes(n)) throw new Error(`unknown piece ${n}`);
    names = PIECES.filter((n) => pieces.includes(n));
  }
  const platformInfo = PLATFORMS[platform];
  if (!platformInfo) throw new Error(`unknown platform ${platform}`);
  const scripts = [];
  for (const [i, source] of before.entries()) scripts.push({ name: `before_${i}.js`, source });
  if (windowConfig)
    scripts.push({ name: 'dorv_config.js', source: `window.dorvConfig = ${JSON.stringify(windowConfig)}` });
  for (const n of names) scripts.push({ name: `${n}.js`, source: pieceSource(n) });
  for (const [i, source] of after.entries()) scripts.push({ name: `after_${i}.js`, source });
  return {
    bridge,
    label,
    deny,
    answers,
    fullscreen,
    clock,
    contextOptions,
    scripts,
    userAgent: userAgent ?? platformInfo.userAgent,
    platformScript: platformInfo.navigator ? platformScript(platformInfo.navigator) : null,
  };
}

// The engine-neutral half of a test page: the bridge's answers and the
// records of calls, console messages and errors.
function recorder(setup) {
  const t = { calls: [], console: [], errors: [], page: null };
  let fullscreenFlag = setup.fullscreen;
  const denied = new Set(setup.deny);
  const answerFor = (command, args, call) => {
    if (denied.has(command) || (setup.label !== 'dorv' && command.startsWith('plugin:'))) {
      return reject(aclMessage(command));
    }
    if (Object.prototype.hasOwnProperty.call(setup.answers, command)) {
      const a = setup.answers[command];
      return typeof a === 'function' ? a(args, call) : a;
    }
    if (command === 'plugin:window|is_fullscreen') return fullscreenFlag;
    if (command === 'plugin:window|set_fullscreen') {
      fullscreenFlag = Boolean(args && args.value);
      return null;
    }
    return null;
  };
  const waiters = new Set();
  const changed = () => {
    for (const w of waiters) w();
  };
  // Records a bridge call and resolves with the reply the stand-in expects.
  const handleCall = async (command, args, frameUrl, isMainFrame) => {
    const call = { command, args, frameUrl, isMainFrame };
    t.calls.push(call);
    changed();
    try {
      const a = await answerFor(command, args, call);
      if (a && typeof a === 'object' && REJECT in a) return { ok: false, error: a[REJECT] };
      return { ok: true, value: a === undefined ? null : a };
    } catch (e) {
      return { ok: false, error: e && e.message !== undefined ? e.message : String(e) };
    }
  };

  const pollUntil = (predicate, timeout, what) =>
    new Promise((resolve, reject_) => {
      const check = () => {
        const v = predicate();
        if (v) {
          cleanup();
          resolve(v);
        }
      };
      const timer = setTimeout(() => {
        cleanup();
        reject_(new Error(`timed out after ${timeout} ms waiting for ${what}`));
      }, timeout);
      const interval = setInterval(check, 10);
      const cleanup = () => {
        clearTimeout(timer);
        clearInterval(interval);
        waiters.delete(check);
      };
      waiters.add(check);
      check();
    });

  Object.assign(t, {
    callsOf: (command) => t.calls.filter((c) => c.command === command),
    waitForCall(command, { count = 1, timeout = 5000 } = {}) {
      return pollUntil(
        () => {
          const list = t.callsOf(command);
          return list.length >= count ? list : null;
        },
        timeout,
        `${count} call(s) of ${command}`,
      );
    },
    consoleTexts: (prefix = '') => t.console.map((m) => m.text).filter((x) => x.startsWith(prefix)),
    waitForConsole(match, { timeout = 5000 } = {}) {
      const test = typeof match === 'string' ? (x) => x.startsWith(match) : (x) => match.test(x);
      return pollUntil(() => t.console.find((m) => test(m.text)), timeout, `console message ${match}`);
    },
  });
  return { t, handleCall };
}

async function openPage(h, options = {}) {
  const setup = pageSetup(options);
  const { t, handleCall } = recorder(setup);
  await h.driver.open(setup, t, handleCall);
  return t;
}

// ---- Chromium, through playwright-core ----

async function startChromium(h) {
  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: LAUNCH_ARGS,
  });
  h.browser = browser;
  return {
    browser,
    version: () => `Chromium ${browser.version()}, headless, --disable-gpu`,
    open: (setup, t, handleCall) => openChromiumPage(h, browser, setup, t, handleCall),
    close: () => browser.close(),
  };
}

async function openChromiumPage(h, browser, setup, t, handleCall) {
  const context = await browser.newContext({ userAgent: setup.userAgent, ...setup.contextOptions });
  t.context = context;
  t.clock = context.clock;
  await context.exposeBinding(BINDING, (source, command, args, isMainFrame) =>
    handleCall(command, args, source.frame.url(), isMainFrame),
  );

  // Nothing leaves the machine: non-loopback requests are aborted unless a
  // test answers them with t.route (later routes take precedence).
  await context.route(
    (url) => !isLoopback(url.href),
    (route) => route.abort(),
  );

  // The fake clock and the platform go first so that every later script sees them.
  if (setup.clock) {
    const start = Date.now();
    await context.clock.install({ time: start });
    // Paused from the start: time moves only when the test moves it.
    if (setup.clock === 'paused') await context.clock.pauseAt(start);
  }
  if (setup.platformScript) await context.addInitScript({ content: setup.platformScript });
  if (setup.bridge) {
    const transport = `(command, args, isMainFrame) => {
    const call = window[${JSON.stringify(BINDING)}];
    if (typeof call !== 'function') return Promise.reject(new Error('test bridge binding missing'));
    return call(command, args, isMainFrame);
  }`;
    await context.addInitScript({ content: bridgeScript(setup.label, transport) });
  }
  for (const { name, source } of setup.scripts) await context.addInitScript({ content: globalScript(source, name) });

  const page = await context.newPage();
  t.page = page;
  page.on('console', (m) => t.console.push({ type: m.type(), text: m.text(), source: m.location().url }));
  page.on('pageerror', (e) => t.errors.push(e));

  Object.assign(t, {
    async goto(target) {
      const url = /^[a-z][a-z0-9+.-]*:/i.test(target) ? target : h.origin + target;
      return page.goto(url, { waitUntil: 'load' });
    },
    frame: (match) => page.frames().find((f) => f.url().includes(match)),
    async route(url, content) {
      const r = toResponse(content);
      await context.route(url, (route) =>
        route.fulfill({
          status: r.status,
          contentType: r.type,
          headers: r.headers,
          body: r.body,
        }),
      );
    },
    close: () => context.close().catch(() => {}),
  });
}
