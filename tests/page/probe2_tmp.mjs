import { startHarness } from './harness.mjs';
const h = await startHarness();
h.serve('/p', `<!doctype html><body><script>window.ev=[]; addEventListener('keydown', e => ev.push(e.key+':'+e.code));</script>`);
const t = await h.open({ pieces: [] });
await t.goto('/p');
for (const k of ['Control+Equal', 'Control+Minus', 'Control+Shift+Equal', 'Control+Digit0']) {
  await t.page.evaluate(() => { window.ev = []; });
  try { await t.page.keyboard.press(k); } catch (e) { console.log(k, 'ERR', e.name, e.message, JSON.stringify(e)); }
  console.log(k, JSON.stringify(await t.page.evaluate(() => window.ev)));
}
await t.close(); await h.close();
