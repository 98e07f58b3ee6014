// site_styles: the cosmetic stylesheet in every document and the drag-strip
// style for windows without a header.
import { test, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

const PAGE = `<!doctype html><head><title>s</title></head><body>
<div id="page"><div id="footer-wrapper">footer</div></div>
<ins class="adsbygoogle">ad</ins>
<div id="masthead-ad">ad</div>
<div class="copyright">(c)</div>
<div class="wwads-cn">ad</div>
<div class="download_entry">get the app</div>
<p id="content">content</p>
<div style="height: 3000px"></div>
</body>`;
h.serve('/styles', PAGE);
h.serve('/styles-strict', { body: PAGE, headers: { 'content-security-policy': "style-src 'self'" } });
h.serve('/styles-taken', PAGE.replace('<p id="content">', '<p id="dorv-content-style">'));
h.serve('/styles-top', `<!doctype html><body><iframe src="${h.otherOrigin}/styles" width="600" height="400"></iframe>`);

const HIDDEN = ['#footer-wrapper', '.adsbygoogle', '#masthead-ad', '.copyright', '.wwads-cn', '.download_entry'];

function styleState(frame) {
  return frame.evaluate(
    (hidden) => ({
      hidden: hidden.filter((s) => getComputedStyle(document.querySelector(s)).display === 'none'),
      contentShown: getComputedStyle(document.querySelector('p')).display !== 'none',
      // Headless Chromium draws no scrollbars, so the rule itself is checked.
      // WebKit lists adopted sheets in document.styleSheets too: each sheet once.
      scrollbar: [...new Set([...document.styleSheets, ...document.adoptedStyleSheets])]
        .flatMap((sheet) => [...sheet.cssRules])
        .filter((r) => r.selectorText === 'html::-webkit-scrollbar')
        .map((r) => `${r.style.getPropertyValue('display')} ${r.style.getPropertyPriority('display')}`),
      contentStyle: (() => {
        const el = document.getElementById('dorv-content-style');
        return el ? `${el.nodeName} in ${el.parentNode.nodeName}` : null;
      })(),
      adopted: document.adoptedStyleSheets.length,
      topPadding: !!document.getElementById('dorv-top-padding-style'),
    }),
    HIDDEN,
  );
}

describe('cosmetic stylesheet', () => {
  test('hides the generic ad, footer and promotion elements and the root scrollbar', async () => {
    const bare = await h.open({ pieces: [] });
    const t = await h.open({ pieces: ['style_injector', 'site_styles'] });
    try {
      await bare.goto('/styles');
      const before = await styleState(bare.page.mainFrame());
      assert.deepEqual([before.hidden, before.scrollbar], [[], []]);
      await t.goto('/styles');
      assert.deepEqual(await styleState(t.page.mainFrame()), {
        hidden: HIDDEN,
        contentShown: true,
        scrollbar: ['none important'],
        contentStyle: 'STYLE in HEAD',
        adopted: 0,
        topPadding: false,
      });
    } finally {
      await bare.close();
      await t.close();
    }
  });

  test('without the injector the piece adds its own style element to the head', async () => {
    const t = await h.open({ pieces: ['site_styles'] });
    try {
      await t.goto('/styles');
      const state = await styleState(t.page.mainFrame());
      assert.equal(state.contentStyle, 'STYLE in HEAD');
      assert.deepEqual(state.hidden, HIDDEN);
    } finally {
      await t.close();
    }
  });

  test('survives a policy that refuses inline styles through the adopted sheet', async () => {
    const t = await h.open({ pieces: ['style_injector', 'site_styles'] });
    try {
      await t.goto('/styles-strict');
      const state = await styleState(t.page.mainFrame());
      assert.deepEqual(
        [state.hidden, state.contentStyle, state.adopted, state.scrollbar],
        [HIDDEN, null, 1, ['none important']],
      );
    } finally {
      await t.close();
    }
  });

  test('a page element carrying the style id keeps the stylesheet out', async () => {
    const t = await h.open({ pieces: ['style_injector', 'site_styles'] });
    try {
      await t.goto('/styles-taken');
      const state = await styleState(t.page.mainFrame());
      assert.deepEqual([state.hidden, state.contentStyle], [[], 'P in BODY']);
    } finally {
      await t.close();
    }
  });

  test('a subframe gets the stylesheet as well', async () => {
    const t = await h.open({ pieces: ['style_injector', 'site_styles'] });
    try {
      await t.goto('/styles-top');
      const state = await styleState(t.frame(h.otherOrigin));
      assert.deepEqual([state.hidden, state.contentStyle], [HIDDEN, 'STYLE in HEAD']);
    } finally {
      await t.close();
    }
  });
});

describe('drag strip style', () => {
  // The header decision is page_events' hasImmersiveHeader, so it runs too.
  const PIECES = ['popup_helpers', 'auth_rules', 'style_injector', 'page_events', 'site_styles'];
  const STRIP_RULES = ['#dorv-top-dom', '#dorv-top-dom:active'];

  test('only a window without its header gets the style: the strip rules, or on macOS the top spacing too', async () => {
    const cases = [
      ['linux', {}, null],
      ['linux', { hide_window_decorations: true }, 'strip'],
      ['linux', { hide_title_bar: true }, null],
      ['windows', { hide_window_decorations: true }, 'strip'],
      ['mac', { hide_title_bar: true }, 'mac'],
      ['mac', { hide_window_decorations: true }, null],
      ['linux', null, null],
    ];
    for (const [platform, config, expected] of cases) {
      const label = `${platform} ${JSON.stringify(config)}`;
      const t = await h.open({ pieces: PIECES, platform, config });
      try {
        await t.goto('/styles');
        const rules = await t.page.evaluate(() => {
          const el = document.getElementById('dorv-top-padding-style');
          return el ? [...el.sheet.cssRules].map((r) => r.selectorText || r.cssText.slice(0, 6)) : null;
        });
        if (expected === null) assert.equal(rules, null, label);
        else if (expected === 'strip') assert.deepEqual(rules, STRIP_RULES, label);
        else {
          assert.ok(rules.length >= 25, label);
          assert.deepEqual(rules.slice(-2), STRIP_RULES, label);
        }
        // The content stylesheet comes first in the head.
        const order = await t.page.evaluate(() =>
          [...document.head.querySelectorAll('style[id^="dorv-"]')].map((s) => s.id),
        );
        assert.deepEqual(
          order,
          expected ? ['dorv-content-style', 'dorv-top-padding-style'] : ['dorv-content-style'],
          label,
        );
        assert.deepEqual(t.errors, [], label);
      } finally {
        await t.close();
      }
    }
  });

  test('styles the strip element as a fixed transparent 20px band over the page', async () => {
    const t = await h.open({ pieces: PIECES, config: { hide_window_decorations: true } });
    try {
      await t.goto('/styles');
      const got = await t.page.evaluate(() => {
        const strip = document.getElementById('dorv-top-dom');
        const cs = getComputedStyle(strip);
        const r = strip.getBoundingClientRect();
        return {
          position: cs.position,
          top: r.top,
          width: r.width,
          height: r.height,
          zIndex: cs.zIndex,
          // WebKitGTK 2.50 knows only the prefixed property.
          background: cs.backgroundColor,
          cursor: cs.cursor,
          userSelect: cs.userSelect ?? cs.webkitUserSelect,
          viewport: document.documentElement.clientWidth,
        };
      });
      assert.deepEqual(got, {
        position: 'fixed',
        top: 0,
        width: got.viewport,
        height: 20,
        zIndex: '99999',
        background: 'rgba(0, 0, 0, 0)',
        cursor: 'grab',
        userSelect: 'none',
        viewport: got.viewport,
      });
    } finally {
      await t.close();
    }
  });
});
