// auth_rules: sign-in addresses and sign-in pop-up names.
// Globals of the page that the functions run there call.
/* global matchesAuthUrl, isAuthPopup, isAuthLink */
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

h.serve('/app/page', '<!doctype html><title>app</title>');

let t;
before(async () => {
  t = await h.open({ pieces: ['popup_helpers', 'auth_rules'] });
  await t.goto('/app/page');
});
after(() => t.close());

const matchesAuth = (cases) =>
  t.page.evaluate((list) => list.map(([u, b]) => (b === undefined ? matchesAuthUrl(u) : matchesAuthUrl(u, b))), cases);

test('sign-in endpoints by host, path, dialog endpoint and enterprise rules', async () => {
  const yes = [
    'https://accounts.google.com/o/oauth2/v2/auth?client_id=1',
    'https://accounts.google.de/ServiceLoginAuth',
    'https://accounts.google.co.jp/x',
    'https://accounts.google.com.br/x',
    'https://ACCOUNTS.GOOGLE.COM/',
    'https://login.microsoftonline.com/common/reprocess',
    'https://appleid.apple.com/auth/keys',
    'https://api.any-host.test/api/oauth2/token',
    'https://idp.test/tenant/login',
    'https://idp.test/LOGIN',
    'https://idp.test/authorize',
    'https://idp.test/signin/',
    'https://idp.test/accounts/ServiceLogin',
    'https://www.facebook.com/dialog/feed',
    'https://facebook.com/v19.0/dialog/share',
    'https://okta.com/',
    'https://acme.okta.com/app/x',
    'https://eu.acme.onelogin.com/x',
    'https://idp.test/saml2/sso',
    'https://idp.test/saml/acs/post',
    'https://idp.test/app/saml/metadata.xml',
    'https://idp.test/SAML2/Redirect',
    'https://idp.test/sso/oidc-start',
    'https://idp.test/sso/samlRequest',
    'https://idp.test/adfs/ls/',
    'https://idp.test/adfs/ls',
    'https://idp.test/adfs/ls.aspx',
  ];
  const no = [
    'https://idp.test/login-tips',
    'https://idp.test/settings/sso/providers',
    'https://idp.test/?next=/login',
    'https://idp.test/#/login',
    'https://idp.test/blogin/x',
    'https://accounts.google.evil.test/x',
    'https://accounts.google.community/x',
    'https://accounts.google.com.evil/x',
    'https://mail.google.com/mail',
    'https://notokta.com/',
    'https://okta.com.evil.test/',
    'https://m.facebook.com/dialog/feed',
    'https://www.facebook.com/a/b/dialog',
    'https://www.facebook.com/dialogs',
    'https://idp.test/saml/other',
    'https://idp.test/saml2',
    'https://idp.test/adfs/lsx',
    'https://idp.test/adfs/ls_x',
    'https://idp.test/adfs/services/trust',
  ];
  const got = await matchesAuth([...yes, ...no].map((u) => [u]));
  const wrong = [...yes, ...no].filter((u, i) => got[i] !== yes.includes(u));
  assert.deepEqual(wrong, []);
});

test('relative addresses resolve against the base; unparsable ones are not sign-in', async () => {
  const got = await matchesAuth([
    ['/login', undefined],
    ['oauth/start', 'https://x.test/'],
    ['/home', 'https://x.test/login/'],
    ['/login', 'not a base'],
    ['http://[broken', undefined],
    [undefined, undefined],
  ]);
  assert.deepEqual(got, [true, true, false, false, false, false]);
});

test('a match logs the address as passed; no match logs nothing', async () => {
  t.console.length = 0;
  await matchesAuth([['/oauth2/cb'], ['https://idp.test/home']]);
  await t.page.evaluate(() => console.log('end of case'));
  await t.waitForConsole('end of case');
  assert.deepEqual(t.consoleTexts('[Dorv]'), ['[Dorv] OAuth URL detected: /oauth2/cb']);
});

test('isAuthPopup takes the exact window names, else the address decides; isAuthLink uses the page address', async () => {
  const got = await t.page.evaluate(() => [
    isAuthPopup('https://example.test/', 'login'),
    isAuthPopup('https://example.test/', 'AppleAuthentication'),
    isAuthPopup('https://example.test/', 'google-auth'),
    isAuthPopup('https://example.test/', 'Login'),
    isAuthPopup('https://example.test/login', 'Login'),
    isAuthPopup('https://example.test/', undefined),
    isAuthPopup('about:blank', 'results'),
    isAuthLink('login'),
    isAuthLink('https://example.test/play'),
    window.isAuthPopup === isAuthPopup && window.isAuthLink === isAuthLink && window.matchesAuthUrl === matchesAuthUrl,
  ]);
  assert.deepEqual(got, [true, true, true, false, true, false, false, true, false, true]);
});
