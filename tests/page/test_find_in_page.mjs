// The find-in-page piece in a real Chromium: the API, matching rules, the
// match cap, the debounce and the page watcher, the key table, the <mark>
// path for engines without custom highlights, its stylesheet and frames.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startHarness, MAC_USER_AGENT, PIECES_DIR } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

const ENABLED = { enable_find: true };
// A stand-in injector that records its calls, so the piece is tested alone.
const RECORDING_INJECTOR = `window.injectCalls = [];
window.__DORV_INJECT_STYLE__ = function (css, id) {
  window.injectCalls.push(id);
  const s = document.createElement('style');
  if (id) s.id = id;
  s.textContent = css;
  (document.head || document.documentElement).appendChild(s);
  return s;
};`;
// Takes custom highlights away, as in an engine that lacks them.
const NO_HIGHLIGHTS = 'delete window.Highlight; delete CSS.highlights;';

let pageCount = 0;
function page(body, headers = {}) {
  pageCount += 1;
  return h.serve(`/find/${pageCount}`, {
    body: `<!doctype html><html><head><meta charset="utf-8"></head><body>${body}</body></html>`,
    headers,
  });
}

async function withPage(options, body, fn, headers) {
  const t = await h.open({ pieces: ['find_in_page'], config: ENABLED, ...options });
  try {
    await t.goto(page(body, headers));
    await fn(t);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
}

const find = (t, op, ...args) => t.page.evaluate(([o, a]) => window.dorvFind[o](...a), [op, args]);
const counter = (t) => t.page.textContent('#dorv-find-panel [data-dorv-find-counter]');
const statusText = (t) => t.page.textContent('#dorv-find-panel [data-dorv-find-status]');
const snapshot = (t) => find(t, 'getState');

describe('installation', () => {
  const cases = [
    { name: 'enable_find false', config: { enable_find: false } },
    { name: 'enable_find the text "true"', config: { enable_find: 'true' } },
    { name: 'no configuration script', config: null },
  ];
  for (const c of cases) {
    test(`${c.name}: every operation returns the snapshot with enabled false and no key is taken`, async () => {
      await withPage(
        { config: c.config },
        '<p>alpha alpha</p><script>window.keys = []; window.addEventListener("keydown", (e) => keys.push([e.key, e.defaultPrevented]));</script>',
        async (t) => {
          const idle = { enabled: false, isOpen: false, query: '', matchCount: 0, activeIndex: -1, truncated: false };
          for (const op of ['open', 'close', 'next', 'previous', 'getState']) {
            assert.deepEqual(await find(t, op), idle, op);
          }
          assert.deepEqual(await find(t, 'search', 'alpha'), idle);
          assert.equal(await find(t, 'getFindShortcutAction', { key: 'f', ctrlKey: true }), '');
          await t.page.keyboard.press('Control+f');
          assert.deepEqual(await t.page.evaluate(() => window.keys), [
            ['Control', false],
            ['f', false],
          ]);
          assert.equal(await t.page.$('#dorv-find-panel'), null);
          assert.equal(await t.page.$('#dorv-find-style'), null);
        },
      );
    });
  }

  test('a second run in the same document changes nothing', async () => {
    const source = fs.readFileSync(path.join(PIECES_DIR, 'find_in_page.js'), 'utf8');
    await withPage({ after: ['window.firstApi = window.dorvFind;', source] }, '<p>x x x</p>', async (t) => {
      assert.equal(await t.page.evaluate(() => window.firstApi === window.dorvFind), true);
      await find(t, 'search', 'x');
      await t.page.keyboard.press('Control+g');
      assert.equal((await snapshot(t)).activeIndex, 1, 'one key listener, one step');
    });
  });
});

describe('matching', () => {
  test('counts follow the matching rules', async () => {
    const cases = [
      ['a', '<p>aaa</p>', 3],
      ['aa', '<p>aaa</p>', 1],
      ['aa', '<p>aaaa</p>', 2],
      ['HeLLo', '<p>hello HELLO</p><div>Hello</div>', 3],
      ['É', '<p>école École</p>', 2],
      ['ab', '<p>a<b>b</b></p>', 0],
      ['', '<p>anything</p>', 0],
      ['zzz', '<p>nothing here</p>', 0],
    ];
    await withPage({}, '', async (t) => {
      for (const [query, html, count] of cases) {
        const state = await t.page.evaluate(
          ([q, body]) => {
            document.body.innerHTML = body;
            return window.dorvFind.search(q);
          },
          [query, html],
        );
        assert.equal(state.matchCount, count, `${query} in ${html}`);
        assert.equal(state.activeIndex, count > 0 ? 0 : -1);
        assert.equal(state.query, query);
        assert.equal(state.truncated, false);
      }
    });
  });

  test('form fields, scripts, editable, hidden and aria-hidden text is skipped; CSS-hidden text is found; shadow trees and frames are not entered', async () => {
    const body = `<p>needle one</p>
      <div style="display:none">needle hidden by css</div>
      <svg width="200" height="20"><text y="15">needle in svg</text></svg>
      <input value="needle"><textarea>needle</textarea><select><option>needle</option></select>
      <script>/* needle */</script><style>/* needle */</style><noscript>needle</noscript>
      <div contenteditable="true">needle</div>
      <div contenteditable><span>needle nested</span></div>
      <div hidden><p>needle</p></div>
      <div aria-hidden="true"><span>needle</span></div>
      <div id="host"></div>
      <iframe srcdoc="<p>needle in frame</p>"></iframe>
      <script>document.getElementById('host').attachShadow({ mode: 'open' }).innerHTML = '<p>nee' + 'dle in shadow</p>';</script>`;
    await withPage({}, body, async (t) => {
      assert.equal((await find(t, 'search', 'needle')).matchCount, 3);
      const texts = await t.page.evaluate(() =>
        [...CSS.highlights.get('dorv-find-match')].map((r) => r.startContainer.data),
      );
      assert.deepEqual(texts, ['needle one', 'needle hidden by css', 'needle in svg']);
    });
  });

  test('a hidden body finds nothing; the panel never finds itself', async () => {
    await withPage({}, '<p>Find me</p>', async (t) => {
      await find(t, 'open');
      // The panel holds "Find" in its placeholder and titles, "Find Previous" etc. are attributes;
      // its counter text "0/0" must not match either.
      assert.equal((await find(t, 'search', '0/0')).matchCount, 0);
      assert.equal((await find(t, 'search', 'find')).matchCount, 1);
      await t.page.evaluate(() => {
        document.body.hidden = true;
      });
      assert.equal((await find(t, 'search', 'find')).matchCount, 0);
    });
  });
});

describe('match cap', () => {
  const cases = [
    [999, '1/999', false],
    [1000, '1/1000+', true],
    [1500, '1/1000+', true],
  ];
  for (const [occurrences, shown, truncated] of cases) {
    test(`${occurrences} occurrences show ${shown}`, async () => {
      // Half in one long text node, half spread over elements.
      const half = Math.floor(occurrences / 2);
      const body = `<p>${'word '.repeat(half)}</p>${'<span>Word</span> '.repeat(occurrences - half)}`;
      await withPage({}, body, async (t) => {
        await find(t, 'open');
        const state = await find(t, 'search', 'word');
        assert.equal(state.matchCount, Math.min(occurrences, 1000));
        assert.equal(state.truncated, truncated);
        assert.equal(await counter(t), shown);
        assert.equal(
          await t.page.evaluate(() => CSS.highlights.get('dorv-find-match').size),
          Math.min(occurrences, 1000),
        );
      });
    });
  }
});

describe('panel and stepping', () => {
  test('the panel is built on first opening with its parts in order', async () => {
    await withPage({}, '<p>text</p>', async (t) => {
      assert.equal(await t.page.$('#dorv-find-panel'), null);
      await find(t, 'open');
      const built = await t.page.evaluate(() => {
        const panel = document.getElementById('dorv-find-panel');
        const attrs = (el, names) => Object.fromEntries(names.map((n) => [n, el.getAttribute(n)]));
        return {
          parent: panel.parentElement.tagName,
          panel: attrs(panel, ['role', 'aria-label', 'data-visible']),
          children: [...panel.children].map((c) => [
            c.tagName,
            c.textContent,
            c.getAttribute('aria-label'),
            c.getAttribute('title'),
          ]),
          input: {
            ...attrs(panel.children[0], ['type', 'autocomplete', 'placeholder']),
            spellcheck: panel.children[0].spellcheck,
          },
          buttons: [...panel.querySelectorAll('button')].map((b) => b.type),
          marked: [
            panel.children[1].getAttribute('data-dorv-find-counter'),
            panel.children[5].getAttribute('data-dorv-find-status'),
          ],
          focused: document.activeElement === panel.children[0],
        };
      });
      assert.deepEqual(built.panel, { role: 'search', 'aria-label': 'Find in page', 'data-visible': 'true' });
      assert.equal(built.parent, 'BODY');
      assert.deepEqual(built.children, [
        ['INPUT', '', 'Find in page', null],
        ['SPAN', '0/0', null, null],
        ['BUTTON', '<', 'Find Previous', 'Find Previous'],
        ['BUTTON', '>', 'Find Next', 'Find Next'],
        ['BUTTON', 'x', 'Close Find', 'Close Find'],
        ['SPAN', '', null, null],
      ]);
      assert.deepEqual(built.input, { type: 'search', autocomplete: 'off', placeholder: 'Find', spellcheck: false });
      assert.deepEqual(built.buttons, ['button', 'button', 'button']);
      assert.deepEqual(built.marked, ['', '']);
      await t.page.waitForFunction(() => document.activeElement === document.querySelector('#dorv-find-panel input'));
    });
  });

  test('next and previous wrap around; the counter and status follow; the buttons step and close', async () => {
    await withPage({}, '<p>one cat</p><p>two cat</p><p>three cat</p>', async (t) => {
      await find(t, 'open');
      assert.equal(await counter(t), '0/0');
      await find(t, 'search', 'cat');
      const steps = [
        ['next', 1, '2/3'],
        ['next', 2, '3/3'],
        ['next', 0, '1/3'],
        ['previous', 2, '3/3'],
        ['previous', 1, '2/3'],
      ];
      for (const [op, index, shown] of steps) {
        assert.equal((await find(t, op)).activeIndex, index, op);
        assert.equal(await counter(t), shown);
        const active = await t.page.evaluate(() =>
          [...CSS.highlights.get('dorv-find-active')].map((r) => r.startContainer.data),
        );
        assert.deepEqual(active, [['one cat', 'two cat', 'three cat'][index]]);
      }
      await t.page.click('#dorv-find-panel button[aria-label="Find Previous"]');
      assert.equal(await counter(t), '1/3');
      await t.page.click('#dorv-find-panel button[aria-label="Find Next"]');
      assert.equal(await counter(t), '2/3');
      await find(t, 'search', 'dog');
      assert.deepEqual([await counter(t), await statusText(t)], ['0/0', 'No results']);
      assert.equal((await find(t, 'next')).activeIndex, -1);
      await find(t, 'search', '');
      assert.deepEqual([await counter(t), await statusText(t)], ['0/0', '']);
      await t.page.click('#dorv-find-panel button[aria-label="Close Find"]');
      assert.equal((await snapshot(t)).isOpen, false);
    });
  });

  const enterCases = [
    ['Enter', '<p>cat</p><p>cat</p><p>cat</p>', 1, '2/3'],
    ['Shift+Enter', '<p>cat</p><p>cat</p><p>cat</p>', 2, '3/3'],
    ['Enter', '<p>only one cat</p>', 0, '1/1'],
  ];
  for (const [key, body, index, shown] of enterCases) {
    test(`${key} right after typing searches at once and steps (${shown})`, async () => {
      await withPage({ clock: 'paused' }, body, async (t) => {
        await t.page.keyboard.press('Control+f');
        await t.clock.runFor(20);
        await t.page.keyboard.type('cat');
        assert.equal((await snapshot(t)).query, '', 'still within the delay');
        await t.page.keyboard.press(key);
        const state = await snapshot(t);
        assert.deepEqual([state.query, state.activeIndex], ['cat', index]);
        assert.equal(await counter(t), shown);
        // The cancelled delayed search never runs to reset the active match.
        await t.clock.runFor(500);
        assert.equal((await snapshot(t)).activeIndex, index);
      });
    });
  }

  test('Escape closes and clears; the next Ctrl+F selects the kept text and searches again', async () => {
    await withPage(
      {},
      '<p>cat cat</p><script>window.pageKeys = []; document.addEventListener("keydown", (e) => pageKeys.push(e.key));</script>',
      async (t) => {
        await t.page.keyboard.press('Control+f');
        await t.page.waitForFunction(() => document.activeElement && document.activeElement.type === 'search');
        await t.page.keyboard.type('cat');
        await t.page.keyboard.press('Enter');
        await t.page.keyboard.press('Escape');
        const closed = await snapshot(t);
        assert.deepEqual(closed, {
          enabled: true,
          isOpen: false,
          query: 'cat',
          matchCount: 0,
          activeIndex: -1,
          truncated: false,
        });
        assert.equal(
          await t.page.evaluate(() => CSS.highlights.has('dorv-find-match') || CSS.highlights.has('dorv-find-active')),
          false,
        );
        assert.equal(
          await t.page.evaluate(() => document.getElementById('dorv-find-panel').hasAttribute('data-visible')),
          false,
        );
        assert.equal(await t.page.isVisible('#dorv-find-panel'), false);
        assert.equal(await t.page.inputValue('#dorv-find-panel input'), 'cat');
        assert.equal(await counter(t), '0/0');

        await t.page.evaluate(() => document.activeElement.blur());
        await t.page.keyboard.press('Control+f');
        await t.page.waitForFunction(() => {
          const input = document.querySelector('#dorv-find-panel input');
          return document.activeElement === input && input.selectionStart === 0 && input.selectionEnd === 3;
        });
        assert.deepEqual(await snapshot(t), {
          enabled: true,
          isOpen: true,
          query: 'cat',
          matchCount: 2,
          activeIndex: 0,
          truncated: false,
        });
        assert.equal(await t.page.isVisible('#dorv-find-panel'), true);
        // Enter and Escape in the input, and the find keys, never reached the page.
        assert.deepEqual(
          await t.page.evaluate(() => window.pageKeys.filter((k) => ['Enter', 'Escape', 'f'].includes(k))),
          [],
        );
      },
    );
  });

  test('the active match is scrolled to the middle of the view', async () => {
    await withPage(
      {},
      '<p>target</p><div style="height:4000px"></div><p id="far">target</p><div style="height:4000px"></div>',
      async (t) => {
        await find(t, 'search', 'target');
        assert.equal(await t.page.evaluate(() => window.scrollY), 0);
        await find(t, 'next');
        const offset = await t.page.evaluate(() => {
          const r = document.getElementById('far').getBoundingClientRect();
          return Math.abs(r.top + r.height / 2 - window.innerHeight / 2);
        });
        assert.ok(offset < 30, `centred within ${offset}px`);
      },
    );
  });
});

describe('debounce and watching the page', () => {
  test('typing searches 120 ms after the last input', async () => {
    await withPage({ clock: 'paused' }, '<p>abc abd abe</p>', async (t) => {
      await find(t, 'open');
      await t.clock.runFor(20); // the animation frame that focuses the input
      await t.page.keyboard.type('a');
      await t.clock.runFor(100);
      await t.page.keyboard.type('b');
      await t.clock.runFor(119);
      assert.equal((await snapshot(t)).query, '', 'the first input was cancelled by the second');
      await t.clock.runFor(1);
      assert.deepEqual(await snapshot(t), {
        enabled: true,
        isOpen: true,
        query: 'ab',
        matchCount: 3,
        activeIndex: 0,
        truncated: false,
      });
      await t.page.keyboard.type('d');
      await t.clock.runFor(120);
      assert.equal((await snapshot(t)).matchCount, 1);
    });
  });

  test('page changes re-run the search 120 ms after the last one and reset the active match; panel changes do not', async () => {
    await withPage({ clock: 'paused' }, '<p id="a">cat</p><p>cat</p><p>cat</p>', async (t) => {
      await find(t, 'open');
      await find(t, 'search', 'cat');
      await find(t, 'next');
      await find(t, 'next');

      await t.page.evaluate(() => {
        const panel = document.getElementById('dorv-find-panel');
        panel.querySelector('[data-dorv-find-status]').textContent = 'changed';
        panel.appendChild(document.createElement('i'));
      });
      await t.clock.runFor(500);
      assert.equal((await snapshot(t)).activeIndex, 2, 'changes inside the panel do nothing');

      await t.page.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<p>cat</p>'));
      await t.clock.runFor(100);
      await t.page.evaluate(() => {
        document.getElementById('a').firstChild.data = 'cat cat';
      });
      await t.clock.runFor(119);
      assert.deepEqual([(await snapshot(t)).matchCount, (await snapshot(t)).activeIndex], [3, 2]);
      await t.clock.runFor(1);
      assert.deepEqual([(await snapshot(t)).matchCount, (await snapshot(t)).activeIndex], [5, 0]);
      assert.equal(await counter(t), '1/5');
      // The search's own work schedules nothing further.
      await find(t, 'next');
      await t.clock.runFor(1000);
      assert.equal((await snapshot(t)).activeIndex, 1);
    });
  });

  test('search while closed highlights but does not watch; closing stops watching', async () => {
    await withPage({ clock: 'paused' }, '<p>cat</p>', async (t) => {
      assert.equal((await find(t, 'search', 'cat')).matchCount, 1);
      assert.equal(await t.page.evaluate(() => CSS.highlights.get('dorv-find-match').size), 1);
      await t.page.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<p>cat</p>'));
      await t.clock.runFor(500);
      assert.equal((await snapshot(t)).matchCount, 1);

      // The panel did not exist, so its input is empty: opening searches nothing new, but watches.
      await find(t, 'open');
      assert.equal((await snapshot(t)).matchCount, 1);
      await t.page.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<p>cat</p>'));
      await t.clock.runFor(120);
      assert.equal((await snapshot(t)).matchCount, 3);
      await find(t, 'close');
      await t.page.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<p>cat</p>'));
      await t.clock.runFor(500);
      assert.equal((await snapshot(t)).matchCount, 0);
    });
  });
});

describe('key table', () => {
  // Fixture: three matches searched, active 0, panel closed, focus on the page.
  const keyCases = [
    ['Control+f', 'open', false],
    ['Control+KeyF', 'open', false],
    ['Control+g', 'next', false],
    ['Control+Shift+G', 'previous', false],
    ['Control+Shift+F', 'none', true],
    ['Control+Alt+f', 'none', true],
    ['Control+Alt+g', 'none', true],
    ['Control+Meta+f', 'none', true],
    ['Meta+f', 'none', true],
    ['Alt+f', 'none', true],
    ['f', 'none', true],
    ['Control+h', 'none', true],
  ];
  const body =
    '<p>cat cat cat</p><script>window.seen = []; window.addEventListener("keydown", (e) => { if (e.key !== "Control" && e.key !== "Shift" && e.key !== "Alt" && e.key !== "Meta") seen.push(e.key); });</script>';
  const reset = (t) =>
    t.page.evaluate(() => {
      window.dorvFind.close();
      if (document.activeElement) document.activeElement.blur();
      window.dorvFind.search('cat');
      window.seen = [];
    });
  const outcome = (s) => (s.isOpen ? 'open' : { 0: 'none', 1: 'next', 2: 'previous' }[s.activeIndex]);

  test('find keys are taken from the page on Linux', async () => {
    await withPage({}, body, async (t) => {
      for (const [keys, action, pageSees] of keyCases) {
        await reset(t);
        await t.page.keyboard.press(keys);
        assert.equal(outcome(await snapshot(t)), action, keys);
        assert.equal((await t.page.evaluate(() => window.seen)).length > 0, pageSees, `${keys} reaches the page`);
      }
    });
  });

  test('with every piece of the page script the keys still work', async () => {
    await withPage({ pieces: undefined }, '<p>cat</p><p>cat</p>', async (t) => {
      await t.page.click('p');
      await t.page.keyboard.press('Control+f');
      await t.page.waitForFunction(() => document.activeElement && document.activeElement.type === 'search');
      await t.page.keyboard.type('cat');
      await t.page.keyboard.press('Enter');
      assert.equal(await counter(t), '2/2');
      await t.page.keyboard.press('Control+Shift+G');
      assert.equal(await counter(t), '1/2');
      await t.page.keyboard.press('Escape');
      assert.equal((await snapshot(t)).isOpen, false);
    });
  });

  test('getFindShortcutAction maps events', async () => {
    const cases = [
      [{ key: 'f', ctrlKey: true }, 'open'],
      [{ key: 'F', ctrlKey: true }, 'open'],
      [{ key: 'F', ctrlKey: true, shiftKey: true }, ''],
      [{ key: 'G', ctrlKey: true, shiftKey: true }, 'previous'],
      [{ key: 'g', ctrlKey: true }, 'next'],
      [{ key: 'f', ctrlKey: true, altKey: true }, ''],
      [{ key: 'f', ctrlKey: true, metaKey: true }, ''],
      [{ key: 'f', metaKey: true }, ''],
      [{ key: 'f' }, ''],
      [{ key: 'Enter', ctrlKey: true }, ''],
    ];
    await withPage({}, '', async (t) => {
      for (const [event, action] of cases) {
        assert.equal(await find(t, 'getFindShortcutAction', event), action, JSON.stringify(event));
      }
    });
  });

  test('with a Mac user agent the document keys are not taken; Enter and Escape in the input still work', async () => {
    await withPage({ userAgent: MAC_USER_AGENT }, body, async (t) => {
      for (const keys of ['Control+f', 'Control+g', 'Control+Shift+G', 'Meta+f']) {
        await reset(t);
        await t.page.keyboard.press(keys);
        assert.equal(outcome(await snapshot(t)), 'none', keys);
        assert.equal((await t.page.evaluate(() => window.seen)).length, 1, `${keys} reaches the page`);
      }
      assert.equal(await find(t, 'getFindShortcutAction', { key: 'f', ctrlKey: true }), '');
      await find(t, 'open');
      await t.page.focus('#dorv-find-panel input');
      await t.page.keyboard.press('Enter');
      assert.equal((await snapshot(t)).activeIndex, 1);
      await t.page.keyboard.press('Escape');
      assert.equal((await snapshot(t)).isOpen, false);
    });
  });
});

describe('keys typed into the panel', () => {
  // A game listening for every key, text and clipboard event in all six
  // places a page may (window, document and body, capturing and bubbling).
  // It records each one aimed at the find panel; its letter keys act as the
  // game's, and "r" restarts the game and takes the focus.
  const GAME = `<p>your score</p><p>best score</p><script>
window.pageSaw = [];
window.pageKeys = [];
window.restarts = 0;
addEventListener('keyup', (e) => pageKeys.push(e.key), true);
const TYPES = ['keydown', 'keypress', 'keyup', 'beforeinput', 'input', 'textInput',
  'compositionstart', 'compositionupdate', 'compositionend', 'paste', 'copy', 'cut'];
for (const [target, name] of [[window, 'window'], [document, 'document'], [document.body, 'body']]) {
  for (const capture of [true, false]) {
    for (const type of TYPES) {
      target.addEventListener(type, (e) => {
        if (e.composedPath().some((n) => n.id === 'dorv-find-panel')) pageSaw.push([name, capture, type, e.key || '']);
        if (type === 'keydown' && !capture && 'wasdr'.includes(e.key)) e.preventDefault();
        if (type === 'keydown' && !capture && e.key === 'r' && target === document) {
          restarts += 1;
          document.activeElement.blur();
        }
      }, capture);
    }
  }
}
</script>`;
  // Every piece of the page script, as the window builder injects them.
  const ALL = { pieces: undefined, contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] } };
  const inputValue = (t) => t.page.inputValue('#dorv-find-panel input');

  async function openPanel(t) {
    await t.page.click('p');
    await t.page.keyboard.press('Control+f');
    await t.page.waitForFunction(() => document.activeElement && document.activeElement.type === 'search');
  }

  test("what is typed, pasted and pressed in the field reaches none of the page's handlers", async () => {
    await withPage(ALL, GAME, async (t) => {
      await openPanel(t);
      await t.page.keyboard.type('score');
      await t.page.waitForFunction(() => window.dorvFind.getState().query === 'score');
      assert.equal(await inputValue(t), 'score');
      await t.page.keyboard.press('Enter');
      assert.equal(await counter(t), '2/2');
      await t.page.keyboard.press('Shift+Enter');
      assert.equal(await counter(t), '1/2');

      // A paste into the field, once: the web view's paste disarms the
      // clipboard fallback here as anywhere else.
      await t.page.evaluate(() => navigator.clipboard.writeText('best'));
      await t.page.keyboard.press('Control+a');
      await t.page.keyboard.press('Control+v');
      await t.page.waitForFunction(() => window.dorvFind.getState().query === 'best');
      await t.page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      assert.equal(await inputValue(t), 'best');

      // Escape closes the panel and the focus goes back to the page before
      // the key is released: the release is the panel's all the same.
      await t.page.keyboard.down('Escape');
      assert.equal((await snapshot(t)).isOpen, false);
      await t.page.waitForFunction(() => document.activeElement === document.body);
      await t.page.keyboard.up('Escape');
      assert.deepEqual(
        await t.page.evaluate(() => [window.pageSaw, window.restarts, window.pageKeys.includes('Escape')]),
        [[], 0, false],
      );
    });
  });

  test("the page script's own keys act in the field as anywhere in the page", async () => {
    await withPage(ALL, GAME, async (t) => {
      await openPanel(t);
      await t.page.keyboard.type('score');
      await t.page.keyboard.press('Control+g');
      assert.equal(await counter(t), '2/2');
      await t.page.keyboard.press('Control+Shift+G');
      assert.equal(await counter(t), '1/2');
      await t.page.keyboard.press('Control+Equal');
      await t.page.keyboard.press('F11');
      await t.waitForCall('set_zoom');
      await t.waitForCall('plugin:window|set_fullscreen');
      assert.deepEqual(
        t.callsOf('set_zoom').map((c) => c.args),
        [{ percent: 110 }],
      );
      assert.deepEqual(
        t.callsOf('plugin:window|set_fullscreen').map((c) => c.args.value),
        [true],
      );
      // Ctrl+F again selects the field's text, ready for a new word.
      await t.page.keyboard.press('Control+f');
      await t.page.waitForFunction(() => {
        const input = document.querySelector('#dorv-find-panel input');
        return input.selectionStart === 0 && input.selectionEnd === 5;
      });
      assert.deepEqual(await t.page.evaluate(() => [window.pageSaw, window.restarts]), [[], 0]);
    });
  });
});

describe('highlighting', () => {
  test('custom highlights leave the page DOM untouched', async () => {
    await withPage({}, '<p>Cat <b>cat</b> dog</p>', async (t) => {
      const before = await t.page.evaluate(() => document.body.innerHTML);
      await find(t, 'open');
      await find(t, 'search', 'cat');
      await find(t, 'next');
      const seen = await t.page.evaluate(() => ({
        all: [...CSS.highlights.get('dorv-find-match')].map((r) => r.toString()),
        active: [...CSS.highlights.get('dorv-find-active')].map((r) => r.startContainer.parentElement.tagName),
        marks: document.querySelectorAll('mark').length,
      }));
      assert.deepEqual(seen, { all: ['Cat', 'cat'], active: ['B'], marks: 0 });
      await find(t, 'close');
      const panelHtml = await t.page.evaluate(() => document.getElementById('dorv-find-panel').outerHTML);
      assert.equal(await t.page.evaluate(() => document.body.innerHTML), before + panelHtml);
    });
  });

  test('without custom highlights matches are wrapped in marks, stepped, and unwrapped again', async () => {
    await withPage(
      { before: [NO_HIGHLIGHTS], clock: 'paused' },
      '<p id="p">a cat, a Cat and a cAt.</p><p>cat</p>',
      async (t) => {
        const original = await t.page.evaluate(() => document.getElementById('p').outerHTML);
        await find(t, 'open');
        await find(t, 'search', 'cat');
        const marks = () =>
          t.page.evaluate(() =>
            [...document.querySelectorAll('mark')].map((m) => [
              m.textContent,
              m.hasAttribute('data-dorv-find'),
              m.hasAttribute('data-dorv-find-active'),
            ]),
          );
        assert.deepEqual(await marks(), [
          ['cat', true, true],
          ['Cat', true, false],
          ['cAt', true, false],
          ['cat', true, false],
        ]);
        assert.equal(await t.page.evaluate(() => document.getElementById('p').textContent), 'a cat, a Cat and a cAt.');
        await find(t, 'previous');
        assert.deepEqual(
          (await marks()).map((m) => m[2]),
          [false, false, false, true],
        );
        // Wrapping changed the page, yet scheduled no search of its own.
        await t.clock.runFor(1000);
        assert.equal((await snapshot(t)).activeIndex, 3);
        // A second search starts from clean text and marks only its own matches.
        assert.equal((await find(t, 'search', 'a c')).matchCount, 3);
        assert.deepEqual(
          (await marks()).map((m) => m[0]),
          ['a c', 'a C', 'a c'],
        );
        await find(t, 'close');
        assert.deepEqual(await marks(), []);
        const after = await t.page.evaluate(() => ({
          html: document.getElementById('p').outerHTML,
          nodes: document.getElementById('p').childNodes.length,
        }));
        assert.deepEqual(after, { html: original, nodes: 1 });
      },
    );
  });

  test('without custom highlights the cap and the skipped regions still hold', async () => {
    await withPage({ before: [NO_HIGHLIGHTS] }, `<p>${'ab'.repeat(1200)}</p><textarea>ab</textarea>`, async (t) => {
      await find(t, 'open');
      assert.equal((await find(t, 'search', 'ab')).matchCount, 1000);
      assert.equal(await counter(t), '1/1000+');
      assert.equal(await t.page.evaluate(() => document.querySelectorAll('mark[data-dorv-find]').length), 1000);
      assert.equal(await t.page.inputValue('textarea'), 'ab');
    });
  });
});

describe('stylesheet', () => {
  test('is injected once through the injector, or appended by the piece itself without one', async () => {
    await withPage({ before: [RECORDING_INJECTOR] }, '<p>x</p>', async (t) => {
      await find(t, 'open');
      await find(t, 'close');
      await find(t, 'open');
      assert.deepEqual(await t.page.evaluate(() => window.injectCalls), ['dorv-find-style']);
    });
    await withPage({}, '<p>x</p>', async (t) => {
      await find(t, 'open');
      assert.deepEqual(
        await t.page.evaluate(() =>
          [...document.querySelectorAll('#dorv-find-style')].map((s) => s.parentElement.tagName),
        ),
        ['HEAD'],
      );
    });
    await withPage({ before: [RECORDING_INJECTOR] }, '<p id="dorv-find-style">taken</p>', async (t) => {
      await find(t, 'open');
      assert.deepEqual(await t.page.evaluate(() => window.injectCalls), []);
    });
  });

  test('survives a policy that refuses inline styles through the style injector', async () => {
    const csp = { 'content-security-policy': "style-src 'self'" };
    await withPage(
      { pieces: ['style_injector', 'find_in_page'] },
      '<p>x</p>',
      async (t) => {
        await find(t, 'open');
        const seen = await t.page.evaluate(() => ({
          element: document.getElementById('dorv-find-style') !== null,
          adopted: document.adoptedStyleSheets.length,
          position: getComputedStyle(document.getElementById('dorv-find-panel')).position,
        }));
        assert.deepEqual(seen, { element: false, adopted: 1, position: 'fixed' });
      },
      csp,
    );
  });

  const looks = [
    ['light', 'rgba(255, 255, 255, 0.96)', 'rgb(31, 35, 40)'],
    ['dark', 'rgba(31, 35, 40, 0.94)', 'rgb(240, 243, 246)'],
  ];
  for (const [scheme, background, color] of looks) {
    test(`the panel sits fixed at the top right, shown only while open (${scheme})`, async () => {
      await withPage({ contextOptions: { colorScheme: scheme } }, '<p>x</p>', async (t) => {
        await find(t, 'open');
        const style = () =>
          t.page.evaluate(() => {
            const s = getComputedStyle(document.getElementById('dorv-find-panel'));
            return [s.display, s.position, s.top, s.right, s.zIndex, s.backgroundColor, s.color];
          });
        assert.deepEqual(await style(), ['flex', 'fixed', '14px', '14px', '2147483647', background, color]);
        await find(t, 'close');
        assert.equal((await style())[0], 'none');
      });
    });
  }
});

describe('frames', () => {
  let t;
  before(async () => {
    const inner = '<!doctype html><body><p>frame word</p><p>frame word</p></body>';
    h.serve('/find/frames/child', inner);
    h.serve(
      '/find/frames/top',
      `<!doctype html><body><p>top word</p>
      <iframe id="same" src="/find/frames/child"></iframe>
      <iframe id="cross" src="${h.otherOrigin}/find/frames/child"></iframe></body>`,
    );
  });

  test('each frame has its own panel, opened by the find key while it has the focus', async () => {
    t = await h.open({ pieces: ['find_in_page'], config: ENABLED });
    try {
      await t.goto('/find/frames/top');
      const cross = t.frame(h.otherOrigin);
      const same = t.page.frames().find((f) => f !== t.page.mainFrame() && f !== cross);
      assert.ok(cross && same);

      assert.equal(
        (await t.page.evaluate(() => window.dorvFind.search('word'))).matchCount,
        1,
        'the top search does not enter frames',
      );

      await cross.click('p');
      await t.page.keyboard.press('Control+f');
      await cross.waitForFunction(() => document.activeElement && document.activeElement.type === 'search');
      await t.page.keyboard.type('word');
      await t.page.keyboard.press('Enter');
      assert.deepEqual(
        await cross.evaluate(() => [window.dorvFind.getState().matchCount, window.dorvFind.getState().activeIndex]),
        [2, 1],
      );
      assert.equal(await cross.isVisible('#dorv-find-panel'), true);
      assert.equal(await t.page.$('#dorv-find-panel'), null);
      assert.equal(await same.$('#dorv-find-panel'), null);

      await same.click('p');
      await t.page.keyboard.press('Control+g');
      assert.equal(await same.evaluate(() => window.dorvFind.getState().isOpen), false);
      await t.page.keyboard.press('Control+f');
      assert.equal(await same.evaluate(() => window.dorvFind.getState().isOpen), true);
      assert.equal(
        await cross.evaluate(() => window.dorvFind.getState().isOpen),
        true,
        'the other frame keeps its own state',
      );
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });
});
