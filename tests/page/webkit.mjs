// The WebKitGTK engine of the page-script harness (harness.mjs chooses it).
//
// Each test page gets its own browser: a WebKitWebDriver (Debian's
// webkit2gtk-driver) that starts the test browser host (webkit_host.cpp,
// built by CMake; $DORV_WEBKIT_HOST, else build/page_webkit_host),
// which builds its web views as the product does: the harness's scripts are
// WebKitUserScripts for all frames at document start. Every test file gets
// its own Xvfb display, so files can run side by side (the clipboard,
// the theme preference and the input focus belong to the display).
//
// The host relays the pages' messages over one loopback connection: bridge
// calls, console messages, uncaught errors, the frames that start and go,
// and the results of asynchronous evaluations. All of the browser's traffic,
// loopback included, goes through a proxy of the harness's own on loopback:
// it answers the harness's origins and the test's routes (https through a
// certificate made for the run, which the test browser accepts) and refuses
// everything else, so no test reaches the network.
//
// t.page is an object with the Playwright Page methods the tests use:
// evaluate, $, click, dblclick, hover, focus, fill, textContent, inputValue,
// isVisible, locator(s).boundingBox, waitForFunction, waitForURL,
// waitForTimeout, waitForEvent("download" or "popup"), mainFrame, frames,
// url, reload, emulateMedia({colorScheme}), viewportSize, close (a pop-up),
// keyboard.press/down/up/type and mouse.click/move; a pop-up (also
// t.context.waitForEvent("page")) is such a page too. Unlike Playwright's,
// an evaluation is no user gesture: open pop-ups from a click, as users do
// (the product's WebKitGTK settings block them otherwise). Frames (t.frame,
// page.frames(), frame.childFrames())
// have evaluate, $, click, focus, isVisible, waitForFunction,
// waitForLoadState, url and childFrames. Input is WebDriver actions: trusted
// events that WebKitGTK synthesizes as GTK events; a right or middle click
// and the repeat of a held key are GTK events the host makes itself, since
// WebKitWebDriver reports such a release as a left one and drops a repeated
// press (the smoke test checks both engines alike). Selectors are CSS, with
// Playwright's `A >> text="exact text"` chaining; both enter open shadow
// roots, as Playwright's do. t.clock is
// @sinonjs/fake-timers, installed first in every document, with
// Playwright's clock methods (pauseAt, resume, runFor, fastForward,
// setFixedTime, setSystemTime) applied to every frame. t.context.route(url,
// handler) takes Playwright's handler form (route.fulfill, route.abort,
// route.continue). Console messages and errors are those of the test's
// page, as in the Chromium runs; bridge calls come from every window.
// DORV_WEBKIT_DEBUG=1 prints WebDriver steps that fail or take long.

import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { bridgeScript, findProgram, platformScript, toResponse, listen } from './harness.mjs';

const require = createRequire(import.meta.url);
const { WebDriver, Origin, Button } = require('selenium-webdriver');
const { Executor, HttpClient } = require('selenium-webdriver/http');

const here = path.dirname(fileURLToPath(import.meta.url));
const VIEWPORT = { width: 1280, height: 720 };
const DEFAULT_TIMEOUT = 30000;
// How long a test browser may take to start, and how often it is tried.
const START_TIMEOUT = 30000;
const START_ATTEMPTS = 3;
const STALLED = Symbol('stalled');
const SECOND_SESSION = /WebKitWebContext already has an active automation session/;
const CONTEXT_DESTROYED = 'Execution context was destroyed, most likely because of a navigation';
const frameKey = (view, path) => `${view}|${path.join('/')}`;

function hostBinary() {
  const candidate = process.env.DORV_WEBKIT_HOST || path.resolve(here, '../../build/page_webkit_host');
  if (!fs.existsSync(candidate))
    throw new Error(`test browser host ${candidate} not built (cmake --build build --target page_webkit_host)`);
  return candidate;
}

const sleep = (ms) =>
  new Promise((r) => {
    setTimeout(r, ms);
  });

// Starts a program that dies with this process, however this process ends
// (the test runner kills a file that runs out of time): setpriv (util-linux)
// gives it a parent-death signal.
const children = new Set();
process.once('exit', () => {
  for (const c of children) c.kill('SIGKILL');
});
function spawnTied(program, args, options) {
  const child = spawn(findProgram('setpriv'), ['--pdeathsig', 'KILL', program, ...args], options);
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

async function freePort() {
  const server = net.createServer();
  const port = await listen(server);
  await new Promise((r) => server.close(r));
  return port;
}

// An Xvfb display of the file's own.
async function startDisplay() {
  const xvfb = spawnTied(
    findProgram('Xvfb'),
    ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
  );
  let errors = '';
  xvfb.stderr.on('data', (d) => {
    errors += d;
  });
  const display = await new Promise((resolve, reject_) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.once('exit', (code) => reject_(new Error(`Xvfb exited with ${code}: ${errors}`)));
  });
  return { display, close: () => xvfb.kill() };
}

// A throw-away certificate for the proxy's https answers.
function makeCertificate(dir) {
  const key = path.join(dir, 'proxy-key.pem');
  const cert = path.join(dir, 'proxy-cert.pem');
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:prime256v1',
      '-nodes',
      '-keyout',
      key,
      '-out',
      cert,
      '-days',
      '2',
      '-subj',
      '/CN=page-script test proxy',
    ],
    { stdio: 'ignore' },
  );
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

// Playwright's URL globs: ** any text, * any text without "/".
function urlMatcher(pattern) {
  if (typeof pattern === 'function') return (url) => pattern(new URL(url));
  if (pattern instanceof RegExp) return (url) => pattern.test(url);
  if (!/[*?{]/.test(pattern)) return (url) => url === pattern;
  let re = '';
  for (let i = 0; i < pattern.length; i += 1) {
    const c = pattern[i];
    if (c === '*' && pattern[i + 1] === '*') {
      re += '.*';
      i += 1;
    } else if (c === '*') re += '[^/]*';
    else re += c.replace(/[.+?^${}()|[\]\\]/g, '\\$&');
  }
  const compiled = new RegExp(`^${re}$`);
  return (url) => compiled.test(url);
}

// ---- scripts for every document ----

// First in every document: the channel to the host, frame reports, console
// and uncaught errors.
const HOST_SCRIPT = `(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.dorvTestHost;
  if (!channel) return;
  const postMessage = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const post = (message) => postMessage(stringify(message)).then((reply) => parse(reply));
  const send = (message) => { postMessage(stringify(message)).catch(() => {}); };
  const id = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const path = () => {
    const out = [];
    for (let w = window; w !== w.top; w = w.parent) {
      const p = w.parent;
      let i = 0;
      while (i < p.frames.length && p.frames[i] !== w) i += 1;
      out.unshift(i);
    }
    return out;
  };
  const format = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error || (value && typeof value.message === 'string' && typeof value.name === 'string')) return String(value);
    if (value === undefined || typeof value === 'function' || typeof value === 'symbol') return String(value);
    try { return stringify(value) ?? String(value); } catch { return String(value); }
  };
  const caller = () => {
    const lines = String(new Error().stack || '').split('\\n');
    // The first caller outside this script, the first of the list.
    const line = lines.find((l) => /@/.test(l) && !/@user-script:1:/.test(l)) || '';
    return line.slice(line.indexOf('@') + 1).replace(/:\\d+:\\d+$/, '');
  };
  Object.defineProperty(window, '__dorvTestHost', {
    value: Object.freeze({
      id, post, send,
      call: (command, args, isMainFrame) => post({ kind: 'call', command, args, isMainFrame, frameUrl: location.href }),
    }),
  });
  send({ kind: 'frame', event: 'start', id, path: path(), url: location.href });
  const moved = () => send({ kind: 'frame', event: 'url', id, url: location.href });
  addEventListener('load', moved);
  addEventListener('hashchange', moved);
  addEventListener('popstate', moved);
  addEventListener('pagehide', () => send({ kind: 'frame', event: 'gone', id }));
  // A document back from the back-forward cache lives again.
  addEventListener('pageshow', (e) => {
    if (e.persisted) send({ kind: 'frame', event: 'start', id, path: path(), url: location.href });
  });
  for (const [method, type] of [['log', 'log'], ['info', 'info'], ['warn', 'warning'], ['error', 'error'], ['debug', 'debug']]) {
    const original = console[method];
    console[method] = function (...args) {
      send({ kind: 'console', type, text: args.map(format).join(' '), source: caller() });
      return original.apply(this, args);
    };
  }
  const report = (error, fallback) => send({
    kind: 'error',
    name: (error && error.name) || 'Error',
    message: error && typeof error.message === 'string' ? error.message : String(error === undefined ? fallback : error),
    stack: (error && error.stack) || '',
  });
  addEventListener('error', (e) => report(e.error, e.message));
  addEventListener('unhandledrejection', (e) => report(e.reason, 'unhandled rejection'));
})();`;

// Values in and out of the page keep undefined, NaN, infinities and -0, as
// Playwright's evaluate does.
const WIRE = `const encode = (v, seen = new Set()) => {
  if (v === undefined || typeof v === 'function' || typeof v === 'symbol') return { u: 1 };
  if (v === null || typeof v === 'boolean' || typeof v === 'string') return v;
  if (typeof v === 'number') return Number.isFinite(v) && !Object.is(v, -0) ? v : { n: Object.is(v, -0) ? '-0' : String(v) };
  if (typeof v === 'bigint') return { bi: String(v) };
  if (v instanceof Date) return { d: v.getTime() };
  if (v instanceof RegExp) return { re: v.source, f: v.flags };
  if (v instanceof Error) return { e: { name: v.name, message: v.message, stack: v.stack } };
  if (seen.has(v)) return { u: 1 };
  seen.add(v);
  try {
    if (Array.isArray(v)) return { a: v.map((x) => encode(x, seen)) };
    if (typeof Node === 'function' && v instanceof Node) return { o: {} };
    const o = {};
    for (const k of Object.keys(v)) o[k] = encode(v[k], seen);
    return { o };
  } finally {
    seen.delete(v);
  }
};
const decode = (w) => {
  if (w === null || typeof w !== 'object') return w;
  if ('u' in w) return undefined;
  if ('n' in w) return w.n === '-0' ? -0 : Number(w.n);
  if ('a' in w) return w.a.map(decode);
  if ('o' in w) return Object.fromEntries(Object.entries(w.o).map(([k, x]) => [k, decode(x)]));
  if ('d' in w) return new Date(w.d);
  if ('re' in w) return new RegExp(w.re, w.f);
  if ('bi' in w) return BigInt(w.bi);
  if ('e' in w) return Object.assign(new Error(w.e.message), { name: w.e.name });
  return w;
};
const errorInfo = (e) => ({ name: (e && e.name) || 'Error', message: e && typeof e.message === 'string' ? e.message : String(e) });`;
const { encode, decode } = new Function(`${WIRE}; return { encode, decode };`)();

function evaluateScript(fn) {
  const source = typeof fn === 'function' ? fn.toString() : `() => (${fn})`;
  return `${WIRE}
const arg = decode(JSON.parse(arguments[0]));
const id = arguments[1];
let value;
try {
  value = (${source})(arg);
} catch (e) {
  return JSON.stringify({ error: errorInfo(e) });
}
const host = window.__dorvTestHost;
if (value && typeof value.then === 'function') {
  if (!host) return JSON.stringify({ error: { name: 'Error', message: 'this document has no test host channel' } });
  // Through the host's channel, the result comes after every message the
  // document sent before it.
  Promise.resolve(value).then(
    (v) => host.send({ kind: 'result', id, ok: true, value: encode(v) }),
    (e) => host.send({ kind: 'result', id, ok: false, error: errorInfo(e) }));
  return JSON.stringify({ pending: host.id });
}
// A mark through the channel tells when the messages sent so far are in.
if (host) host.send({ kind: 'mark', id });
return JSON.stringify({ value: encode(value), mark: host ? host.id : null });`;
}

// Finds the element of a selector (CSS, with ">> text=" parts; both enter
// open shadow roots, as Playwright's do) and tells whether it is visible.
const RESOLVE = `const selector = arguments[0];
const all = (root, css) => {
  const out = [...root.querySelectorAll(css)];
  if (root.shadowRoot) out.push(...all(root.shadowRoot, css));
  for (const el of root.querySelectorAll('*')) if (el.shadowRoot) out.push(...all(el.shadowRoot, css));
  return out;
};
let scope = [document];
for (const part of selector.split(' >> ')) {
  const text = /^text=(?:"(.*)"|(.*))$/.exec(part.trim());
  const next = [];
  for (const root of scope) {
    if (!text) {
      next.push(...all(root, part));
      continue;
    }
    const exact = text[1] !== undefined;
    const want = exact ? text[1] : text[2].toLowerCase();
    const norm = (s) => s.replace(/\\s+/g, ' ').trim();
    const hits = all(root, '*').filter((el) => {
      if (['SCRIPT', 'STYLE', 'HEAD'].includes(el.tagName)) return false;
      const t = norm(el.textContent);
      return exact ? t === want : t.toLowerCase().includes(want);
    });
    next.push(...hits.filter((el) => !hits.some((o) => o !== el && el.contains(o))));
  }
  scope = next;
}
const el = scope[0] || null;
if (!el) return [null, false, null];
const r = el.getBoundingClientRect();
const visible = r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
return [el, visible, { x: r.x, y: r.y, width: r.width, height: r.height }];`;

const SCROLL_INTO_VIEW = `const el = arguments[0];
const r = el.getBoundingClientRect();
if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) el.scrollIntoView({ block: 'center', inline: 'center' });
const s = el.getBoundingClientRect();
return { x: s.x, y: s.y, width: s.width, height: s.height };`;

function clockScript(mode, start) {
  const source = fs.readFileSync(require.resolve('@sinonjs/fake-timers/src/fake-timers-src.js'), 'utf8');
  return `(() => {
  const module = { exports: {} };
  (function (module, exports, require) {
${source}
  })(module, module.exports, (name) => {
    if (name === '@sinonjs/commons') return { global: globalThis };
    throw new Error(name + ' is not available');
  });
  const FakeTimers = module.exports;
  const realNow = performance.now.bind(performance);
  const realSetInterval = setInterval;
  const wanted = ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame',
    'cancelAnimationFrame', 'requestIdleCallback', 'cancelIdleCallback', 'performance'];
  const clock = FakeTimers.withGlobal(globalThis).install({
    now: ${mode === 'paused' ? start : 'Date.now()'},
    toFake: wanted.filter((n) => n in globalThis),
    loopLimit: 100000,
  });
  let running = ${mode !== 'paused'};
  let fixed = null;
  let last = realNow();
  // Time flows with real time until paused, as in Playwright's clock.
  realSetInterval(() => {
    const now = realNow();
    const step = now - last;
    last = now;
    if (!running) return;
    clock.tick(step);
    if (fixed !== null) clock.setSystemTime(fixed);
  }, 10);
  Object.defineProperty(window, '__dorvTestClock', {
    value: Object.freeze({
      runFor: (ms) => clock.tickAsync(ms).then(() => undefined),
      fastForward: (ms) => { clock.jump(ms); },
      pauseAt: (time) => {
        running = false;
        if (time > clock.now) clock.jump(time - clock.now);
      },
      resume: () => { running = true; last = realNow(); },
      setFixedTime: (time) => { fixed = time; clock.setSystemTime(time); },
      setSystemTime: (time) => { clock.setSystemTime(time); },
    }),
  });
})();`;
}

// ---- keys ----

const SPECIAL_KEYS = {
  Control: '\uE009',
  Shift: '\uE008',
  Alt: '\uE00A',
  Meta: '\uE03D',
  Enter: '\uE007',
  Escape: '\uE00C',
  Tab: '\uE004',
  Backspace: '\uE003',
  Delete: '\uE017',
  Insert: '\uE016',
  Home: '\uE011',
  End: '\uE010',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  Space: ' ',
};
for (let i = 1; i <= 12; i += 1) SPECIAL_KEYS[`F${i}`] = String.fromCharCode(0xe031 + i - 1);
// Key codes as on a US keyboard: [unshifted, shifted].
const CODE_KEYS = {
  Equal: ['=', '+'],
  Minus: ['-', '_'],
  BracketLeft: ['[', '{'],
  BracketRight: [']', '}'],
  Semicolon: [';', ':'],
  Quote: ["'", '"'],
  Comma: [',', '<'],
  Period: ['.', '>'],
  Slash: ['/', '?'],
  Backslash: ['\\', '|'],
  Backquote: ['`', '~'],
};
const SHIFTED_DIGITS = ')!@#$%^&*(';
const SHIFTED = Object.fromEntries(Object.values(CODE_KEYS).map(([a, b]) => [a, b]));
for (let d = 0; d < 10; d += 1) SHIFTED[String(d)] = SHIFTED_DIGITS[d];

// The WebDriver key value of a Playwright key name.
function keyValue(name, shift) {
  if (SPECIAL_KEYS[name]) return SPECIAL_KEYS[name];
  let m = /^Key([A-Z])$/.exec(name);
  if (m) return shift ? m[1] : m[1].toLowerCase();
  m = /^Digit([0-9])$/.exec(name);
  if (m) return shift ? SHIFTED_DIGITS[Number(m[1])] : m[1];
  if (CODE_KEYS[name]) return CODE_KEYS[name][shift ? 1 : 0];
  if ([...name].length === 1) {
    if (shift && SHIFTED[name]) return SHIFTED[name];
    return shift && /[a-z]/.test(name) ? name.toUpperCase() : name;
  }
  throw new Error(`no WebDriver key for ${name}`);
}

// The GDK name of a key, for the host's own key events.
const GDK_NAMES = {
  Control: 'Control_L',
  Shift: 'Shift_L',
  Alt: 'Alt_L',
  Meta: 'Meta_L',
  Enter: 'Return',
  Escape: 'Escape',
  Tab: 'Tab',
  Backspace: 'BackSpace',
  Delete: 'Delete',
  ArrowLeft: 'Left',
  ArrowUp: 'Up',
  ArrowRight: 'Right',
  ArrowDown: 'Down',
  Space: 'space',
};
function gdkKeyName(name, value) {
  if (GDK_NAMES[name]) return GDK_NAMES[name];
  if (/^F\d+$/.test(name)) return name;
  return value;
}

function splitCombo(combo) {
  const parts = [];
  let current = '';
  for (const c of combo) {
    if (c === '+' && current !== '') {
      parts.push(current);
      current = '';
    } else current += c;
  }
  parts.push(current);
  return parts;
}

// ---- the engine ----

export async function startWebKit(h) {
  const driverBinary = process.env.WEBKIT_WEBDRIVER || findProgram('WebKitWebDriver');
  const host = hostBinary();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dorv-page-webkit-'));
  const screen = await startDisplay();
  const tlsOptions = makeCertificate(dir);

  // The hosts connect here, one line of JSON a message.
  const pages = new Map();
  const control = net.createServer((socket) => {
    socket.setNoDelay(true);
    socket.setEncoding('utf8');
    let buffer = '';
    let page = null;
    socket.on('data', (data) => {
      buffer += data;
      for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
        const line = JSON.parse(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
        if (!page) {
          page = pages.get(line.hello);
          if (!page) {
            socket.destroy();
            return;
          }
          page.attach(socket);
        } else page.received(line);
      }
    });
    socket.on('error', () => {});
  });
  const controlPort = await listen(control);
  let version = 'WebKitGTK';
  const open = async (setup, t, handleCall) => {
    // WebKitWebDriver picks the test browser's inspector port by binding a
    // free one and letting it go; with many files starting browsers side by
    // side, another browser can take that port first, and the driver then
    // asks that browser for its session and waits for ever. A start that
    // does not finish in time is thrown away and made again.
    for (let attempt = 1; ; attempt += 1) {
      const page = new WebKitSession(
        h,
        { driverBinary, host, dir, display: screen.display, controlPort, tlsOptions },
        setup,
        t,
        handleCall,
      );
      pages.set(page.token, page);
      let timer;
      const stalled = new Promise((resolve) => {
        timer = setTimeout(() => resolve(STALLED), START_TIMEOUT);
      });
      const starting = page.start();
      starting.catch(() => {});
      let failure = null;
      try {
        if ((await Promise.race([starting, stalled])) !== STALLED) {
          version = page.version;
          return;
        }
        failure = new Error(`the test browser did not start in ${START_TIMEOUT} ms: ${page.log}`);
      } catch (e) {
        failure = e;
      } finally {
        clearTimeout(timer);
      }
      await page.close().catch(() => {});
      pages.delete(page.token);
      if (attempt === START_ATTEMPTS) throw failure;
      // What the given-up browser reported is not the test's.
      for (const list of [t.calls, t.console, t.errors]) if (Array.isArray(list)) list.length = 0;
      console.error(`[webkit] starting the test browser again after: ${String(failure.message).split('\n')[0]}`);
    }
  };
  return {
    version: () => `${version}, test browser under Xvfb, WEBKIT_DISABLE_COMPOSITING_MODE=1`,
    open,
    async close() {
      await Promise.all([...pages.values()].map((p) => p.close()));
      control.close();
      screen.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

class WebKitSession {
  constructor(h, env, setup, t, handleCall) {
    this.h = h;
    this.env = env;
    this.setup = setup;
    this.t = t;
    this.handleCall = handleCall;
    this.token = crypto.randomUUID();
    this.frames = new Map(); // frameKey -> WebKitFrame
    this.pages = new Map(); // view -> WebKitPage
    this.results = new Map(); // evaluation id -> {resolve, reject, doc}
    this.nextResult = 1;
    this.routes = [];
    this.aborted = new Set();
    this.listeners = new Set();
    this.acks = new Map();
    this.gone = new Set(); // ids of documents that have gone
    this.nextAck = 1;
    this.queue = Promise.resolve();
    this.context = null; // the WebDriver browsing context key of the last switch
    this.log = '';
    this.closed = false;
    this.attached = new Promise((resolve) => {
      this.attach = (socket) => {
        this.socket = socket;
        resolve();
      };
    });
  }

  // ---- start-up ----

  scripts() {
    const { setup } = this;
    const list = [{ name: 'harness_host.js', source: HOST_SCRIPT }];
    if (setup.clock) list.push({ name: 'fake_timers.js', source: clockScript(setup.clock, Date.now()) });
    // Chromium derives navigator.platform from an overridden user agent;
    // WebKit keeps the machine's own, so a test's macOS or Windows user
    // agent brings the platform to match, as in the Chromium runs.
    let navigatorScript = setup.platformScript;
    if (!navigatorScript && /Macintosh/.test(setup.userAgent))
      navigatorScript = platformScript({ platform: 'MacIntel', uaPlatform: 'macOS' });
    if (!navigatorScript && /Windows NT/.test(setup.userAgent))
      navigatorScript = platformScript({ platform: 'Win32', uaPlatform: 'Windows' });
    if (navigatorScript) list.push({ name: 'platform.js', source: navigatorScript });
    if (setup.bridge) {
      const transport = `((host) => (command, args, isMainFrame) => (host ? host.call(command, args, isMainFrame)
    : Promise.reject(new Error('test host channel missing'))))(window.__dorvTestHost)`;
      list.push({ name: 'bridge.js', source: bridgeScript(setup.label, transport) });
    }
    list.push(...setup.scripts);
    return list;
  }

  hostConfig(proxyPort) {
    this.scriptList = this.scripts();
    const options = { ...this.setup.contextOptions };
    const config = {
      harness: this.env.controlPort,
      token: this.token,
      scripts: this.scriptList.map((x) => x.source),
      userAgent: this.setup.userAgent,
      proxy: `http://127.0.0.1:${proxyPort}`,
      width: VIEWPORT.width,
      height: VIEWPORT.height,
    };
    // Chromium's default locale; WebKit's own follows the process locale ("C" here).
    config.languages = [options.locale || 'en-US'];
    if (options.colorScheme) config.dark = options.colorScheme === 'dark';
    if (options.permissions) config.clipboard = options.permissions.some((p) => p.startsWith('clipboard'));
    delete options.locale;
    delete options.colorScheme;
    delete options.permissions;
    if (Object.keys(options).length)
      throw new Error(`contextOptions not supported in WebKit: ${Object.keys(options).join(', ')}`);
    return config;
  }

  async startProxy() {
    const answer = (scheme) => (req, res) => {
      const url = scheme === 'http' ? req.url : `https://${req.headers.host}${req.url}`;
      this.serveRequest(req, res, url).catch(() => res.destroy());
    };
    this.secure = https.createServer(this.env.tlsOptions, answer('https'));
    this.proxy = http.createServer(answer('http'));
    this.proxy.on('connect', (req, socket, head) => {
      socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length) socket.unshift(head);
      this.secure.emit('connection', socket);
    });
    this.proxy.on('clientError', (e, socket) => socket.destroy());
    this.secure.on('tlsClientError', () => {});
    return listen(this.proxy);
  }

  async serveRequest(req, res, url) {
    const own = [this.h.origin, this.h.otherOrigin].some((o) => url === o || url.startsWith(`${o}/`));
    const route = [...this.routes].reverse().find((r) => r.match(url));
    if (route) {
      let settled = false;
      const handle = {
        request: () => ({ url: () => url, method: () => req.method, headers: () => req.headers }),
        fulfill: async (options = {}) => {
          settled = true;
          const headers = { 'cache-control': 'no-store', ...(options.headers || {}) };
          if (options.contentType) headers['content-type'] = options.contentType;
          res.writeHead(options.status ?? 200, headers);
          res.end(options.body ?? '');
        },
        abort: async () => {
          settled = true;
          this.refuse(url, res);
        },
        continue: async () => {
          settled = true;
          if (own) this.h.respond(req, res);
          else this.refuse(url, res);
        },
      };
      await route.handler(handle);
      if (!settled) this.refuse(url, res);
      return;
    }
    if (own) this.h.respond(req, res);
    else this.refuse(url, res);
  }

  refuse(url, res) {
    this.aborted.add(url);
    res.socket?.destroy();
  }

  async start() {
    const proxyPort = await this.startProxy();
    const configFile = path.join(this.env.dir, `${this.token}.json`);
    fs.writeFileSync(configFile, JSON.stringify(this.hostConfig(proxyPort)));
    this.configFile = configFile;
    const port = await freePort();
    const env = {
      ...process.env,
      DISPLAY: this.env.display,
      GDK_BACKEND: 'x11',
      // GTK's own input method, whatever the desktop running the tests has.
      GTK_IM_MODULE: 'gtk-im-context-simple',
      NO_AT_BRIDGE: '1',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    };
    delete env.WAYLAND_DISPLAY;
    if (this.closed) throw new Error('the test browser was given up while it started');
    this.driverProcess = spawnTied(this.env.driverBinary, [`--port=${port}`], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const keep = (d) => {
      this.log += d;
    };
    this.driverProcess.stdout.on('data', keep);
    this.driverProcess.stderr.on('data', keep);
    const url = `http://127.0.0.1:${port}`;
    for (const deadline = Date.now() + 20000; ;) {
      try {
        const r = await fetch(`${url}/status`);
        if (r.ok) break;
      } catch {
        /* not yet */
      }
      if (this.closed || Date.now() > deadline) throw new Error(`WebKitWebDriver did not start: ${this.log}`);
      await sleep(10);
    }
    // Navigations return at once: the harness waits for the document itself,
    // so that a page whose load the test holds up never blocks WebDriver.
    this.driver = await WebDriver.createSession(new Executor(new HttpClient(url)), {
      pageLoadStrategy: 'none',
      'webkitgtk:browserOptions': { binary: this.env.host, args: ['--automation', `--config=${configFile}`] },
    });
    if (this.closed) throw new Error('the test browser was given up while it started');
    const caps = await this.driver.getCapabilities();
    this.version = `WebKitGTK ${caps.get('browserVersion')}`;
    await Promise.race([
      this.attached,
      sleep(10000).then(() => {
        throw new Error(`the test browser never connected: ${this.log}`);
      }),
    ]);
    const handle = await this.driver.getWindowHandle();
    if (this.closed) throw new Error('the test browser was given up while it started');
    const { t } = this;
    this.page = new WebKitPage(this, 0, handle);
    this.window = this.page.handle;
    t.page = this.page;
    t.context = {
      route: (url, handler) => {
        this.routes.push({ match: urlMatcher(url), handler });
      },
      waitForEvent: (event, options) => {
        if (event !== 'page') throw new Error(`context.waitForEvent(${event}) is not supported in WebKit`);
        return this.popup((options && options.timeout) || DEFAULT_TIMEOUT);
      },
    };
    if (this.setup.clock) t.clock = new WebKitClock(this);
    Object.assign(t, {
      goto: (target) => this.page.goto(/^[a-z][a-z0-9+.-]*:/i.test(target) ? target : this.h.origin + target),
      frame: (match) => this.page.frames().find((f) => f.url().includes(match)),
      route: async (url, content) => {
        const r = toResponse(content);
        t.context.route(url, (route) =>
          route.fulfill({ status: r.status, contentType: r.type, headers: r.headers, body: r.body }),
        );
      },
      close: () => this.close(),
    });
  }

  // ---- the host's messages ----

  send(line) {
    if (this.socket && !this.socket.destroyed) this.socket.write(`${JSON.stringify(line)}\n`);
  }

  // Has the host do op; resolves once the page has handled what it caused.
  async hostOp(op) {
    const ack = this.nextAck++;
    const done = new Promise((resolve) => {
      this.acks.set(ack, resolve);
    });
    this.send({ ...op, ack });
    await done;
    await this.sync(op.view);
  }

  received(line) {
    if (line.event) {
      for (const l of [...this.listeners]) l(line);
      return;
    }
    if (line.ack !== undefined) {
      const done = this.acks.get(line.ack);
      this.acks.delete(line.ack);
      if (done) done();
      return;
    }
    if (line.id === undefined) return;
    const reply = (value) => this.send({ id: line.id, reply: JSON.stringify(value) });
    let message;
    try {
      message = JSON.parse(line.msg);
    } catch {
      reply(null);
      return;
    }
    const { t } = this;
    const view = line.view || 0;
    switch (message.kind) {
      case 'call':
        this.handleCall(message.command, message.args, message.frameUrl, message.isMainFrame).then(reply);
        return;
      // Console messages and errors of the test's page, as in the Chromium runs.
      case 'console':
        if (view === 0)
          t.console.push({ type: message.type, text: message.text, source: this.scriptName(message.source) });
        break;
      case 'error':
        if (view === 0)
          t.errors.push(Object.assign(new Error(message.message), { name: message.name, stack: message.stack }));
        break;
      case 'frame':
        this.frameReport(view, message);
        break;
      case 'mark': {
        const pending = this.results.get(message.id);
        if (pending) {
          this.results.delete(message.id);
          pending.resolve();
        }
        break;
      }
      case 'result': {
        const pending = this.results.get(message.id);
        if (pending) {
          this.results.delete(message.id);
          if (message.ok) pending.resolve(decode(message.value));
          else pending.reject(new Error(message.error.message));
        }
        break;
      }
      default:
        break;
    }
    reply(null);
  }

  // WebKit names a user script "user-script:N" after its place in the list.
  scriptName(source) {
    const m = /^user-script:(\d+)$/.exec(source);
    const script = m && this.scriptList[Number(m[1]) - 1];
    return script ? script.name : source;
  }

  frameReport(view, message) {
    if (message.event === 'start') {
      this.gone.delete(message.id);
      const key = frameKey(view, message.path);
      let frame = this.frames.get(key);
      if (!frame) {
        frame = new WebKitFrame(this, view, message.path);
        this.frames.set(key, frame);
      }
      frame.doc = message.id;
      frame.currentUrl = message.url;
      frame.detached = false;
      return;
    }
    for (const frame of this.frames.values()) {
      if (frame.doc !== message.id) continue;
      if (message.event === 'url') frame.currentUrl = message.url;
      if (message.event === 'gone') frame.detached = true;
    }
    if (message.event === 'gone') {
      this.gone.add(message.id);
      for (const [id, pending] of this.results) {
        if (pending.doc === message.id) {
          this.results.delete(id);
          pending.reject(new Error(CONTEXT_DESTROYED));
        }
      }
    }
  }

  // ---- WebDriver, one command sequence at a time ----

  run(fn) {
    const next = this.queue.then(async () => {
      const slow = process.env.DORV_WEBKIT_DEBUG
        ? setTimeout(() => console.error('[webkit] slow WebDriver step:', fn.toString().slice(0, 300)), 3000)
        : null;
      try {
        return await fn();
      } catch (e) {
        if (process.env.DORV_WEBKIT_DEBUG)
          console.error('[webkit] WebDriver step failed:', e, fn.toString().slice(0, 300), this.log.slice(-3000));
        throw e;
      } finally {
        if (slow) clearTimeout(slow);
      }
    });
    this.queue = next.catch(() => {});
    return next;
  }

  // Makes the frame of target ({view, path}) the current browsing context
  // (inside run).
  async enter({ view, path }) {
    const key = frameKey(view, path);
    if (this.context === key) return;
    const d = this.driver;
    const page = this.pages.get(view);
    if (!page) throw new Error(`no window for view ${view}`);
    if (this.window !== page.handle) {
      await d.switchTo().window(page.handle);
      this.window = page.handle;
    }
    await d.switchTo().defaultContent();
    for (const i of path) await d.switchTo().frame(i);
    this.context = key;
  }

  async evaluate(target, fn, arg) {
    const id = this.nextResult++;
    const script = evaluateScript(fn);
    let pending;
    const result = new Promise((resolve, reject_) => {
      pending = { resolve, reject: reject_ };
    });
    result.catch(() => {});
    this.results.set(id, pending);
    const text = await this.run(async () => {
      await this.enter(target);
      return this.driver.executeScript(script, JSON.stringify(encode(arg)), id);
    }).catch((e) => {
      this.results.delete(id);
      throw e;
    });
    const r = JSON.parse(text);
    if (r.pending || r.mark) pending.doc = r.pending || r.mark;
    // The document may have gone before WebDriver answered.
    const gone = this.gone.has(pending.doc);
    if (r.pending) {
      if (gone && this.results.delete(id)) pending.reject(new Error(CONTEXT_DESTROYED));
      return result;
    }
    if (r.error) {
      this.results.delete(id);
      throw new Error(r.error.message);
    }
    const value = decode(r.value);
    // Once the mark is in, so is every message the document sent before the
    // value; a document that went meanwhile sends nothing more.
    if (r.mark && !gone) await Promise.race([result.catch(() => {}), sleep(5000)]);
    this.results.delete(id);
    return value;
  }

  // Runs fn in every frame of every window, each top first, depth first.
  async evaluateAll(fn, arg) {
    for (const view of [...this.pages.keys()]) {
      const paths = await this.run(async () => {
        const found = [];
        const d = this.driver;
        const visit = async (p) => {
          found.push(p);
          const n = await d.executeScript('return window.frames.length');
          for (let i = 0; i < n; i += 1) {
            await d.switchTo().frame(i);
            await visit([...p, i]);
            await d.switchTo().parentFrame();
          }
        };
        await this.enter({ view, path: [] });
        this.context = null;
        await visit([]);
        return found;
      });
      for (const path of paths) await this.evaluate({ view, path }, fn, arg);
    }
  }

  // Waits for the element, scrolls it into view and gives it with its box.
  async element(target, selector, { timeout = DEFAULT_TIMEOUT, visible = true } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const found = await this.run(async () => {
        await this.enter(target);
        const [el, shown] = await this.driver.executeScript(RESOLVE, selector);
        if (!el || (visible && !shown)) return null;
        const box = await this.driver.executeScript(SCROLL_INTO_VIEW, el);
        return { el, box };
      });
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${selector}`);
      await sleep(20);
    }
  }

  // Where the viewport of the target's frame sits in its window's viewport.
  async frameOffset({ view, path }) {
    const offset = { x: 0, y: 0 };
    for (let n = 0; n < path.length; n += 1) {
      const box = await this.run(async () => {
        await this.enter({ view, path: path.slice(0, n) });
        return this.driver.executeScript(
          `const w = window.frames[arguments[0]];
const el = [...document.querySelectorAll('iframe, frame')].find((f) => f.contentWindow === w);
const r = el.getBoundingClientRect();
const s = getComputedStyle(el);
return { x: r.x + el.clientLeft + parseFloat(s.paddingLeft), y: r.y + el.clientTop + parseFloat(s.paddingTop) };`,
          path[n],
        );
      });
      offset.x += box.x;
      offset.y += box.y;
    }
    return offset;
  }

  async actions(target, build) {
    await this.run(async () => {
      await this.enter(target);
      const a = this.driver.actions({ async: true });
      build(a);
      await a.perform();
    });
  }

  // The messages the top document of view sent so far have all been handled.
  async sync(view = 0) {
    for (let i = 0; ; i += 1) {
      try {
        await this.evaluate({ view, path: [] }, () =>
          window.__dorvTestHost ? window.__dorvTestHost.post({ kind: 'sync' }) : null,
        );
        return;
      } catch (e) {
        // A document that went meanwhile: the next one is asked.
        if (e.message !== CONTEXT_DESTROYED || i > 50) throw e;
        await sleep(10);
      }
    }
  }

  // The next pop-up as a page.
  async popup(timeout) {
    const line = await this.nextEvent('popup', timeout);
    const known = new Set([...this.pages.values()].map((p) => p.handle));
    const deadline = Date.now() + timeout;
    for (;;) {
      const handles = await this.run(() => this.driver.getAllWindowHandles());
      const fresh = handles.find((x) => !known.has(x));
      if (fresh) {
        const page = new WebKitPage(this, line.view, fresh);
        await page.waitForLoadState().catch(() => {});
        return page;
      }
      if (Date.now() > deadline) throw new Error('the pop-up has no WebDriver window');
      await sleep(20);
    }
  }

  nextEvent(event, timeout) {
    return new Promise((resolve, reject_) => {
      const timer = setTimeout(() => {
        this.listeners.delete(listener);
        reject_(new Error(`timed out after ${timeout} ms waiting for a ${event}`));
      }, timeout);
      const listener = (line) => {
        if (line.event !== event) return;
        clearTimeout(timer);
        this.listeners.delete(listener);
        resolve(line);
      };
      this.listeners.add(listener);
    });
  }

  waitForEvent(event, { timeout = DEFAULT_TIMEOUT } = {}) {
    if (event === 'popup') return this.popup(timeout);
    if (event !== 'download') throw new Error(`waitForEvent(${event}) is not supported in WebKit`);
    return new Promise((resolve, reject_) => {
      const timer = setTimeout(() => {
        this.listeners.delete(listener);
        reject_(new Error(`timed out after ${timeout} ms waiting for a download`));
      }, timeout);
      const listener = (line) => {
        if (line.event !== 'download') return;
        clearTimeout(timer);
        this.listeners.delete(listener);
        // The host cancels every download before it writes anything.
        resolve({ suggestedFilename: () => line.suggestedFilename, url: () => line.url, cancel: async () => {} });
      };
      this.listeners.add(listener);
    });
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    for (const pending of this.results.values()) pending.reject(new Error('the page was closed'));
    this.results.clear();
    if (this.driver) await this.driver.quit().catch(() => {});
    if (this.driverProcess && this.driverProcess.exitCode === null) {
      const exited = new Promise((r) => this.driverProcess.once('exit', r));
      this.driverProcess.kill();
      await exited;
    }
    for (const s of [this.proxy, this.secure]) {
      if (!s) continue;
      s.closeAllConnections?.();
      s.close();
    }
    if (this.configFile) fs.rmSync(this.configFile, { force: true });
    // What the browser's processes print is read: a GLib critical or warning,
    // or a crash, fails the test that closes the page.
    // A driver that reached this browser by the port race above (see
    // startWebKit) asks it for a second session, which it refuses with a
    // critical of its own; this browser's session goes on unharmed.
    const troubles = this.log
      .split('\n')
      .filter((l) => /CRITICAL|-WARNING \*\*|pas panic|Segmentation fault|crashed/.test(l))
      .filter((l) => !SECOND_SESSION.test(l));
    if (troubles.length) throw new Error(`the test browser reported:\n${troubles.join('\n')}`);
  }
}

class WebKitFrame {
  constructor(session, view, path) {
    this.session = session;
    this.view = view;
    this.path = path;
    this.doc = null;
    this.currentUrl = '';
    this.detached = false;
  }

  url() {
    return this.currentUrl;
  }

  childFrames() {
    const page = this.session.pages.get(this.view);
    return (page ? page.frames() : []).filter(
      (f) => f.path.length === this.path.length + 1 && f.path.slice(0, -1).join('/') === this.path.join('/'),
    );
  }

  evaluate(fn, arg) {
    return this.session.evaluate(this, fn, arg);
  }

  async $(selector) {
    const s = this.session;
    const [el] = await s.run(async () => {
      await s.enter(this);
      return s.driver.executeScript(RESOLVE, selector);
    });
    return el ? { selector } : null;
  }

  // The viewport point of the element at its centre, or at position from
  // its top left corner, scrolled into view.
  async point(selector, position) {
    const { box } = await this.session.element(this, selector);
    let x = box.x + (position ? position.x : box.width / 2);
    let y = box.y + (position ? position.y : box.height / 2);
    const offset = await this.session.frameOffset(this);
    x += offset.x;
    y += offset.y;
    return { x, y };
  }

  async click(selector, options = {}) {
    const { x, y } = await this.point(selector, options.position);
    await this.session.pages.get(this.view).mouse.click(x, y, options);
  }

  dblclick(selector, options = {}) {
    return this.click(selector, { ...options, clickCount: 2 });
  }

  async hover(selector) {
    const { x, y } = await this.point(selector);
    await this.session.pages.get(this.view).mouse.move(x, y);
  }

  // Runs script with the element of selector as its first argument.
  async onElement(selector, script, ...args) {
    const s = this.session;
    const { el } = await s.element(this, selector, { visible: false });
    return s.run(async () => {
      await s.enter(this);
      return s.driver.executeScript(script, el, ...args);
    });
  }

  async focus(selector) {
    await this.onElement(selector, 'arguments[0].focus();');
  }

  async fill(selector, value) {
    await this.session.element(this, selector);
    await this.onElement(
      selector,
      `const [el, v] = arguments;
el.focus();
if (typeof el.select === 'function') el.select();
else getSelection().selectAllChildren(el);
if (!document.execCommand('insertText', false, v)) {
  el.value = v;
  el.dispatchEvent(new Event('input', { bubbles: true }));
}`,
      value,
    );
  }

  textContent(selector) {
    return this.onElement(selector, 'return arguments[0].textContent;');
  }

  inputValue(selector) {
    return this.onElement(selector, 'return arguments[0].value;');
  }

  async isVisible(selector) {
    const s = this.session;
    const [, visible] = await s.run(async () => {
      await s.enter(this);
      return s.driver.executeScript(RESOLVE, selector);
    });
    return visible;
  }

  locator(selector) {
    return {
      boundingBox: async () => (await this.session.element(this, selector, { visible: false })).box,
    };
  }

  async waitForFunction(fn, arg, { timeout = DEFAULT_TIMEOUT } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const v = await this.evaluate(fn, arg).catch(() => false);
      if (v) return v;
      if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for a function`);
      await sleep(20);
    }
  }

  waitForLoadState() {
    return this.waitForFunction(() => document.readyState === 'complete');
  }
}

class WebKitPage extends WebKitFrame {
  constructor(session, view, handle) {
    super(session, view, []);
    this.handle = handle;
    const known = session.frames.get(frameKey(view, []));
    if (known) Object.assign(this, { doc: known.doc, currentUrl: known.currentUrl, detached: known.detached });
    else this.currentUrl = 'about:blank';
    session.frames.set(frameKey(view, []), this);
    session.pages.set(view, this);
    const press = (a, name, shift) => {
      const k = keyValue(name, shift);
      a.keyDown(k).keyUp(k);
    };
    this.held = new Set();
    this.keyboard = {
      down: (name) => {
        const key = keyValue(name, this.held.has('Shift'));
        if (this.held.has(name)) {
          // A key held down repeats; WebDriver drops a second press.
          return session.hostOp({ op: 'key', view, keyval: gdkKeyName(name, key), state: this.modifierState() });
        }
        this.held.add(name);
        return session.actions(this, (a) => a.keyDown(key));
      },
      up: (name) => {
        this.held.delete(name);
        return session.actions(this, (a) => a.keyUp(keyValue(name, this.held.has('Shift'))));
      },
      press: (combo) =>
        session.actions(this, (a) => {
          const parts = splitCombo(combo);
          const key = parts.pop();
          const shift = parts.includes('Shift') || this.held.has('Shift');
          for (const m of parts) a.keyDown(keyValue(m, false));
          press(a, key, shift);
          for (const m of parts.reverse()) a.keyUp(keyValue(m, false));
        }),
      type: (text) =>
        session.actions(this, (a) => {
          for (const c of text) press(a, c === '\n' ? 'Enter' : c, false);
        }),
    };
    const pointer = (x, y) => ({ origin: Origin.VIEWPORT, x: Math.round(x), y: Math.round(y), duration: 0 });
    this.mouse = {
      move: (x, y) => session.actions(this, (a) => a.move(pointer(x, y))),
      click: async (x, y, options = {}) => {
        const button = options.button || 'left';
        const count = options.clickCount || 1;
        if (button !== 'left') {
          // WebDriver's release of these buttons arrives as a left one.
          await session.actions(this, (a) => a.move(pointer(x, y)));
          for (let i = 0; i < count; i += 1) {
            await session.hostOp({
              op: 'button',
              view,
              x: Math.round(x),
              y: Math.round(y),
              button: button === 'middle' ? 2 : 3,
              state: this.modifierState(),
            });
          }
          return;
        }
        await session.actions(this, (a) => {
          a.move(pointer(x, y));
          for (let i = 0; i < count; i += 1) a.press(Button.LEFT).release(Button.LEFT);
        });
      },
    };
  }

  // The GDK modifier mask of the keys held down.
  modifierState() {
    let state = 0;
    if (this.held.has('Shift')) state |= 1;
    if (this.held.has('Control')) state |= 4;
    if (this.held.has('Alt')) state |= 8;
    if (this.held.has('Meta')) state |= 0x10000000;
    return state;
  }

  mainFrame() {
    return this;
  }

  frames() {
    const list = [...this.session.frames.values()].filter(
      (f) => f.view === this.view && !f.detached && (f === this || this.reachable(f)),
    );
    return list.sort((a, b) => {
      for (let i = 0; i < Math.min(a.path.length, b.path.length); i += 1)
        if (a.path[i] !== b.path[i]) return a.path[i] - b.path[i];
      return a.path.length - b.path.length;
    });
  }

  // A frame counts while every frame above it is attached.
  reachable(frame) {
    for (let n = frame.path.length - 1; n >= 0; n -= 1) {
      const parent = this.session.frames.get(frameKey(this.view, frame.path.slice(0, n)));
      if (!parent || parent.detached) return false;
    }
    return true;
  }

  // The top document's id (null without the host channel), address and state.
  async topDocument() {
    const s = this.session;
    return s.run(async () => {
      await s.enter(this);
      return s.driver.executeScript(
        'return [window.__dorvTestHost ? window.__dorvTestHost.id : null, location.href, document.readyState]',
      );
    });
  }

  // Starts a navigation and waits for the new document's load event.
  async navigate(start, url, { timeout = DEFAULT_TIMEOUT } = {}) {
    const s = this.session;
    if (url) s.aborted.delete(url);
    const [before, beforeUrl] = await this.topDocument();
    await s.run(async () => {
      await s.enter(this);
      await start(s.driver);
      s.context = null;
    });
    const deadline = Date.now() + timeout;
    for (;;) {
      if (url && s.aborted.has(url)) throw new Error(`net::ERR_FAILED at ${url}`);
      const [doc, href, state] = await this.topDocument().catch(() => [before, beforeUrl, 'loading']);
      if (state === 'complete' && (doc !== before || (doc === null && href !== beforeUrl))) break;
      if (Date.now() > deadline)
        throw new Error(`timed out after ${timeout} ms waiting for the load of ${url || 'the page'}`);
      await sleep(10);
    }
    await s.sync(this.view);
  }

  async goto(url) {
    await this.navigate((d) => d.get(url), url);
    return null;
  }

  reload() {
    return this.navigate((d) => d.navigate().refresh());
  }

  async waitForURL(expected, { timeout = DEFAULT_TIMEOUT } = {}) {
    const matches = urlMatcher(expected);
    const deadline = Date.now() + timeout;
    for (;;) {
      const [, href, state] = await this.topDocument().catch(() => [null, '', 'loading']);
      if (matches(href) && state === 'complete') break;
      if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${expected} (at ${href})`);
      await sleep(10);
    }
    await this.session.sync(this.view);
  }

  waitForTimeout(ms) {
    return sleep(ms);
  }

  waitForEvent(event, options) {
    return this.session.waitForEvent(event, options);
  }

  viewportSize() {
    return { ...VIEWPORT };
  }

  // A pop-up's window closes; the test's own page closes with t.close().
  async close() {
    const s = this.session;
    if (this.view === 0) return s.close();
    await s.run(async () => {
      await s.enter(this);
      await s.driver.close();
      s.window = null;
      s.context = null;
    });
    s.pages.delete(this.view);
    return undefined;
  }

  async emulateMedia({ colorScheme } = {}) {
    if (colorScheme === undefined) return;
    this.session.send({ op: 'dark', value: colorScheme === 'dark' });
    // The preference reaches the web process asynchronously.
    await this.waitForFunction(
      (dark) => matchMedia('(prefers-color-scheme: dark)').matches === dark,
      colorScheme === 'dark',
      { timeout: 5000 },
    );
  }
}

class WebKitClock {
  constructor(session) {
    this.session = session;
  }

  apply(op, value) {
    const ms = value instanceof Date ? value.getTime() : typeof value === 'string' ? new Date(value).getTime() : value;
    return this.session.evaluateAll(
      ([o, v]) => (window.__dorvTestClock ? window.__dorvTestClock[o](v) : undefined),
      [op, ms],
    );
  }

  runFor(ms) {
    return this.apply('runFor', ms);
  }

  fastForward(ms) {
    return this.apply('fastForward', ms);
  }

  pauseAt(time) {
    return this.apply('pauseAt', time);
  }

  resume() {
    return this.apply('resume');
  }

  setFixedTime(time) {
    return this.apply('setFixedTime', time);
  }

  setSystemTime(time) {
    return this.apply('setSystemTime', time);
  }
}
