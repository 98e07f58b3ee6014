import { startHarness, WINDOWS_USER_AGENT } from './harness.mjs';
const h = await startHarness();
const APPLE = 'https://appleid.apple.com/auth/authorize';
const SIGN_IN = 'https://accounts.google.com/o/oauth2/auth';
h.serve('/route/top', '<!doctype html><p>top');
h.serve('/route/account', '<!doctype html><p>account');
const OPEN_STUB = `window.openCalls = []; window.openResult = null; window.open = function (url, name, specs) { window.openCalls.push([String(url), name, specs]); return window.openResult; };`;
const cases = [
      [WINDOWS_USER_AGENT, APPLE, 'x', false, 2, true],
      [undefined, APPLE, 'x', false, 1, true],
      [undefined, `${h.origin}/route/account`, 'AppleAuthentication', true, 1, false],
      [undefined, SIGN_IN, 'x', true, 0, true],
      [WINDOWS_USER_AGENT, SIGN_IN, 'x', true, 1, false],
      [WINDOWS_USER_AGENT, `${h.origin}/route/account`, 'login', false, 1, true],
    ];
for (const [userAgent, url, name, granted, openerCalls, navigates] of cases) {
const t = await h.open({ pieces: ['popup_helpers', 'auth_rules', 'frame_bridge', 'page_events'], before: [OPEN_STUB], userAgent });
await t.route('https://appleid.apple.com/**', '<p>apple</p>');
await t.route('https://accounts.google.com/**', '<p>google</p>');
await t.goto('/route/top');
console.log('case', url, name);
const nav = navigates ? t.page.waitForURL(url).then(() => console.log('nav done'), (e) => console.log('nav err', e.message)) : null;
const r = await t.page.evaluate(([u, n, g]) => { window.openResult = g ? { popup: true } : null; const w = window.open(u, n, 'w=1'); return { self: w === window, calls: window.openCalls.length }; }, [url, name, granted]);
console.log('result', r);
await nav;
await t.close();
}
await h.close();
