import { startHarness } from './harness.mjs';
const h = await startHarness();
h.serve('/s', { body: '<!doctype html><head></head><body><p>x</p>', headers: { 'content-security-policy': "style-src 'self'" } });
const t = await h.open({ pieces: ['style_injector', 'site_styles'] });
await t.goto('/s');
console.log(JSON.stringify(await t.page.evaluate(() => ({
  sheets: [...document.styleSheets].map((s) => [s.ownerNode && s.ownerNode.nodeName, s.cssRules.length, document.adoptedStyleSheets.includes(s)]),
  adopted: document.adoptedStyleSheets.map((s) => s.cssRules.length),
}))));
await t.close(); await h.close();
