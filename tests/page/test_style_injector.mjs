// style_injector: <style> elements per id, and the adopted-stylesheet
// fallback under a policy that refuses inline styles, with its @import test.
// Globals of the page that the functions run there call.
/* global describeResult */
import { test, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

const BODY =
  '<!doctype html><head><title>s</title></head><body><p id="p">text</p><div id="taken">page element</div></body>';
h.serve('/plain', BODY);
h.serve('/strict', { body: BODY, headers: { 'content-security-policy': "style-src 'self'" } });

async function open(pathname, options = {}) {
  const t = await h.open({ pieces: ['style_injector'], ...options });
  await t.goto(pathname);
  return t;
}

// Describes what an injection returned, in the page.
const DESCRIBE = `window.describeResult = (r) => {
  if (r instanceof CSSStyleSheet) return { kind: 'sheet', adopted: document.adoptedStyleSheets.includes(r) };
  if (r instanceof HTMLStyleElement) {
    return { kind: 'style', id: r.id, parent: r.parentNode ? r.parentNode.nodeName : null, hasSheet: !!r.sheet };
  }
  return { kind: r === null ? 'null' : r.nodeName || typeof r };
};`;

describe('element path', () => {
  test('adds a style element to the head; the same id returns the first result and ignores the new CSS', async () => {
    const t = await open('/plain', { after: [DESCRIBE] });
    try {
      const got = await t.page.evaluate(() => {
        const inject = window.__DORV_INJECT_STYLE__;
        const first = inject('#p { color: rgb(1, 2, 3); }', 'dorv-test-style');
        const second = inject('#p { color: rgb(9, 9, 9); }', 'dorv-test-style');
        return {
          first: describeResult(first),
          same: first === second,
          color: getComputedStyle(document.getElementById('p')).color,
          count: document.querySelectorAll('#dorv-test-style').length,
        };
      });
      assert.deepEqual(got, {
        first: { kind: 'style', id: 'dorv-test-style', parent: 'HEAD', hasSheet: true },
        same: true,
        color: 'rgb(1, 2, 3)',
        count: 1,
      });
    } finally {
      await t.close();
    }
  });

  test('without an id every call adds its own element', async () => {
    const t = await open('/plain', { after: [DESCRIBE] });
    try {
      const got = await t.page.evaluate(() => {
        const inject = window.__DORV_INJECT_STYLE__;
        const a = inject('p { margin: 1px; }');
        const b = inject('p { margin: 2px; }', '');
        return [a !== b, a.hasAttribute('id'), b.hasAttribute('id'), document.head.querySelectorAll('style').length];
      });
      assert.deepEqual(got, [true, false, false, 2]);
    } finally {
      await t.close();
    }
  });

  test('any element already holding the id is returned unchanged', async () => {
    const t = await open('/plain');
    try {
      const got = await t.page.evaluate(() => {
        const r = window.__DORV_INJECT_STYLE__('#p { display: none; }', 'taken');
        return [
          r === document.getElementById('taken'),
          r.textContent,
          getComputedStyle(document.getElementById('p')).display,
        ];
      });
      assert.deepEqual(got, [true, 'page element', 'block']);
    } finally {
      await t.close();
    }
  });

  test('an injector already installed stays in charge', async () => {
    const t = await open('/plain', {
      before: ['window.__DORV_INJECT_STYLE__ = function earlier() { return "earlier"; };'],
    });
    try {
      assert.equal(await t.page.evaluate(() => window.__DORV_INJECT_STYLE__('p{}', 'x')), 'earlier');
    } finally {
      await t.close();
    }
  });

  test('at document start: adopted before the root element exists, else a style element in the root', async () => {
    // A document-start script runs before the root element exists in
    // Chromium; WebKit runs it just after the root element is made.
    const early = `window.earlyRoot = document.documentElement && document.documentElement.nodeName;
window.early = window.__DORV_INJECT_STYLE__('#p { color: rgb(4, 5, 6); }', 'dorv-early');`;
    const t = await open('/plain', { after: [early, DESCRIBE] });
    try {
      const got = await t.page.evaluate(() => [
        window.earlyRoot,
        describeResult(window.early),
        getComputedStyle(document.getElementById('p')).color,
        document.getElementById('dorv-early') === window.early,
        window.__DORV_INJECT_STYLE__('p{}', 'dorv-early') === window.early,
      ]);
      const expected =
        h.engine === 'webkit'
          ? ['HTML', { kind: 'style', id: 'dorv-early', parent: 'HTML', hasSheet: true }, 'rgb(4, 5, 6)', true, true]
          : [null, { kind: 'sheet', adopted: true }, 'rgb(4, 5, 6)', false, true];
      assert.deepEqual(got, expected);
    } finally {
      await t.close();
    }
  });
});

describe('under a policy that refuses inline styles', () => {
  test('CSS without @import is adopted and the refused element removed; the id then returns the sheet while adopted', async () => {
    const t = await open('/strict', { after: [DESCRIBE] });
    try {
      const got = await t.page.evaluate(() => {
        const inject = window.__DORV_INJECT_STYLE__;
        const css = '#p { color: rgb(7, 8, 9); }';
        const first = inject(css, 'dorv-strict');
        const again = inject('#p { color: rgb(0, 0, 0); }', 'dorv-strict');
        const state1 = {
          first: describeResult(first),
          again: again === first,
          element: document.getElementById('dorv-strict'),
          styles: document.querySelectorAll('style').length,
          color: getComputedStyle(document.getElementById('p')).color,
        };
        // The page drops the sheet: the next call adopts a new one.
        document.adoptedStyleSheets = [];
        const third = inject('#p { color: rgb(10, 11, 12); }', 'dorv-strict');
        return {
          ...state1,
          third: describeResult(third),
          fresh: third !== first,
          color2: getComputedStyle(document.getElementById('p')).color,
        };
      });
      assert.deepEqual(got, {
        first: { kind: 'sheet', adopted: true },
        again: true,
        element: null,
        styles: 0,
        color: 'rgb(7, 8, 9)',
        third: { kind: 'sheet', adopted: true },
        fresh: true,
        color2: 'rgb(10, 11, 12)',
      });
    } finally {
      await t.close();
    }
  });

  test('@import outside comments and strings keeps the refused element', async () => {
    const t = await open('/strict', { after: [DESCRIBE] });
    try {
      // [css, counts as an import]
      const cases = [
        ['@import url(a.css); p { color: red; }', true],
        ['@IMPORT url(a.css);', true],
        ['  @Import "a.css";', true],
        ['@\\69mport url(a.css);', true],
        ['@\\49 mport url(a.css);', true],
        ['@\\000069mport url(a.css);', true],
        ['@im\\port url(a.css);', true],
        ['@i\\6d port url(a.css);', true],
        ['p { content: "unclosed; } @import url(a.css);', true],
        ["p { content: 'x' } @import url(a.css);", true],
        ['/* note */ @import url(a.css);', true],
        ['/* @import url(a.css); */ p { color: red; }', false],
        ['/* unclosed @import url(a.css);', false],
        ['p::before { content: "@import url(a.css)"; }', false],
        ["p::before { content: '@import \\' @import'; }", false],
        ['p::before { content: "a\\"@import"; }', false],
        ['\\@import url(a.css);', false],
        ['@importer { } p { color: red; }', false],
        ['@imports url(a.css);', false],
        ['@media print { p { color: red; } }', false],
        ['@\\0 import url(a.css);', false],
        ['@\\110000mport url(a.css);', false],
        ['p { background: url(import.png); }', false],
      ];
      const got = await t.page.evaluate(
        (list) =>
          list.map(([css], i) => {
            const r = describeResult(window.__DORV_INJECT_STYLE__(css, `case-${i}`));
            return r.kind === 'style' && r.hasSheet === false && r.parent === 'HEAD';
          }),
        cases,
      );
      const wrong = cases.filter((c, i) => got[i] !== c[1]).map((c) => c[0]);
      assert.deepEqual(wrong, []);
    } finally {
      await t.close();
    }
  });

  test('without constructable stylesheets the refused element is returned and nothing throws', async () => {
    const t = await open('/strict', { before: ['delete window.CSSStyleSheet;'] });
    try {
      const got = await t.page.evaluate(() => {
        const r = window.__DORV_INJECT_STYLE__('#p { color: rgb(7, 8, 9); }', 'dorv-none');
        return [
          r === document.getElementById('dorv-none'),
          r.sheet,
          getComputedStyle(document.getElementById('p')).color,
        ];
      });
      assert.deepEqual(got, [true, null, 'rgb(0, 0, 0)']);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });
});
