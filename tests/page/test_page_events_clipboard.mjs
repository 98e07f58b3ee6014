// page_events: the clipboard keys (copy, cut, select-all on the focused
// field, the paste fallback with its arming and expiry) and the guard that
// keeps input-method composition keys from the page's own handlers.
// Globals of the page that the functions run there call.
/* global clipboardPasteFallbackTarget, insertTextIntoEditableElement */
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, MAC_USER_AGENT } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

const PIECES = ['popup_helpers', 'auth_rules', 'frame_bridge', 'page_events'];
const CLIPBOARD = { permissions: ['clipboard-read', 'clipboard-write'] };

h.serve(
  '/clip/page',
  `<!doctype html><body>
<p id="text">selectable words</p>
<input id="field" value="">
<input id="other" value="">
<input id="ro" readonly>
<input id="off" disabled>
<input id="num" type="number">
<input id="search" type="search">
<input id="box" type="checkbox">
<textarea id="area"></textarea>
<div id="edit" contenteditable="true">editable <b>content</b></div>
<script>
window.seen = [];
// Runs after every listener of the piece: records whether it cancelled.
addEventListener('keydown', (e) => window.seen.push(e.key + ':' + e.defaultPrevented));
// Stands in for a web view that emits no paste event for Ctrl+V.
window.swallowPaste = 0;
addEventListener('paste', (e) => {
  if (window.swallowPaste > 0) { window.swallowPaste--; e.preventDefault(); e.stopImmediatePropagation(); }
}, true);
window.fieldKeys = [];
document.getElementById('field').addEventListener('keydown', (e) => window.fieldKeys.push(e.key));
</script>`,
);

async function open(options = {}) {
  const t = await h.open({ pieces: PIECES, contextOptions: CLIPBOARD, ...options });
  await t.goto('/clip/page');
  return t;
}

async function withPage(options, body) {
  const t = await open(options);
  try {
    await body(t);
  } finally {
    await t.close();
  }
}

// Puts the page into a known state: nothing focused or selected, fields
// empty, the clipboard holding text.
async function reset(t, clipboardText = 'from clipboard') {
  await t.page.evaluate(async (text) => {
    document.activeElement && document.activeElement.blur();
    getSelection().removeAllRanges();
    for (const id of ['field', 'other', 'area', 'num', 'search']) document.getElementById(id).value = '';
    await navigator.clipboard.writeText(text);
    window.seen = [];
    window.swallowPaste = 0;
  }, clipboardText);
}

const lastSeen = (t) => t.page.evaluate(() => window.seen[window.seen.length - 1]);
const clipboard = (t) => t.page.evaluate(() => navigator.clipboard.readText());
const value = (t, id) => t.page.evaluate((i) => document.getElementById(i).value, id);
const armed = (t) => t.page.evaluate(() => (clipboardPasteFallbackTarget ? clipboardPasteFallbackTarget.id : null));

function selectText(t) {
  return t.page.evaluate(() => {
    const r = document.createRange();
    r.selectNodeContents(document.getElementById('text'));
    getSelection().removeAllRanges();
    getSelection().addRange(r);
  });
}

describe('copy, cut and select-all', () => {
  test('act on the focused field or the selected text and cancel the default; other combinations are left alone', async () => {
    await withPage({}, async (t) => {
      const cases = [
        // name, preparation, key, cancelled
        ['copy selection', selectText, 'Control+KeyC', true],
        ['copy nothing', null, 'Control+KeyC', false],
        ['copy with Shift', selectText, 'Control+Shift+KeyC', false],
        ['copy with Alt', selectText, 'Control+Alt+KeyC', false],
        ['cut selection outside a field', selectText, 'Control+KeyX', false],
        ['select-all outside a field', null, 'Control+KeyA', false],
        ['select-all in a checkbox', (p) => p.page.focus('#box'), 'Control+KeyA', true],
        ['copy in an empty field', (p) => p.page.focus('#field'), 'Control+KeyC', true],
      ];
      for (const [name, prepare, key, cancelled] of cases) {
        await reset(t);
        if (prepare) await prepare(t);
        await t.page.keyboard.press(key);
        const last = await lastSeen(t);
        assert.equal(last.endsWith(`:${cancelled}`), true, `${name}: ${last}`);
      }
      await reset(t, 'unchanged');
      await selectText(t);
      await t.page.keyboard.press('Control+KeyC');
      assert.equal(await clipboard(t), 'selectable words');
      // The checkbox swallowed select-all: nothing of the page is selected.
      await reset(t);
      await t.page.focus('#box');
      await t.page.keyboard.press('Control+KeyA');
      assert.equal(await t.page.evaluate(() => String(getSelection())), '');
    });
  });

  test('cut moves the field selection to the clipboard; select-all in content-editable selects only its contents', async () => {
    await withPage({}, async (t) => {
      await reset(t);
      await t.page.fill('#field', 'cut me');
      await t.page.focus('#field');
      await t.page.evaluate(() => document.getElementById('field').select());
      await t.page.keyboard.press('Control+KeyX');
      assert.equal(await value(t, 'field'), '');
      assert.equal(await clipboard(t), 'cut me');

      await reset(t);
      await t.page.focus('#edit');
      await t.page.keyboard.press('Control+KeyA');
      assert.equal(await lastSeen(t), 'a:true');
      assert.equal(await t.page.evaluate(() => String(getSelection())), 'editable content');
    });
  });

  test('a synthetic Ctrl+C from the page, and every clipboard key on macOS, are left alone', async () => {
    await withPage({}, async (t) => {
      await reset(t);
      await selectText(t);
      await t.page.evaluate(() =>
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', ctrlKey: true, bubbles: true })),
      );
      assert.equal(await lastSeen(t), 'c:false');
    });
    await withPage({ userAgent: MAC_USER_AGENT }, async (t) => {
      await reset(t);
      await selectText(t);
      await t.page.keyboard.press('Control+KeyC');
      assert.equal(await lastSeen(t), 'c:false');
      await t.page.focus('#field');
      await t.page.keyboard.down('Control');
      await t.page.keyboard.down('KeyV');
      assert.equal(await armed(t), null);
      await t.page.keyboard.up('KeyV');
      await t.page.keyboard.up('Control');
    });
  });

  test('still act when the web shortcuts are disabled', async () => {
    await withPage({ config: { disabled_web_shortcuts: true } }, async (t) => {
      await reset(t);
      await t.page.focus('#edit');
      await t.page.keyboard.press('Control+KeyA');
      assert.equal(await lastSeen(t), 'a:true');
    });
  });
});

describe('paste fallback', () => {
  // Presses Ctrl+V with the paste event swallowed, stopping before the
  // release of V so the arming can be looked at.
  async function armOn(t, id) {
    await reset(t);
    await t.page.focus(`#${id}`);
    await t.page.evaluate(() => {
      window.swallowPaste = 100;
    });
    await t.page.keyboard.down('Control');
    await t.page.keyboard.down('KeyV');
  }
  async function release(t) {
    await t.page.keyboard.up('KeyV');
    await t.page.keyboard.up('Control');
  }

  test('arms only on fields that take a paste', async () => {
    await withPage({}, async (t) => {
      const cases = [
        ['field', 'field'],
        ['area', 'area'],
        ['num', 'num'],
        ['search', 'search'],
        ['edit', 'edit'],
        ['ro', null],
        ['off', null],
        ['box', null],
      ];
      for (const [id, expected] of cases) {
        if (id === 'off') {
          // A disabled field cannot take the focus; the body has it.
          await reset(t);
          await t.page.evaluate(() => {
            window.swallowPaste = 100;
          });
          await t.page.keyboard.down('Control');
          await t.page.keyboard.down('KeyV');
        } else {
          await armOn(t, id);
        }
        assert.equal(await armed(t), expected, id);
        await release(t);
      }
    });
  });

  test('without a paste event the clipboard text is inserted at the release, once', async () => {
    await withPage({}, async (t) => {
      await armOn(t, 'field');
      await release(t);
      await t.page.waitForFunction(() => document.getElementById('field').value !== '');
      assert.equal(await value(t, 'field'), 'from clipboard');
      assert.equal(await armed(t), null);

      // Ctrl released before V: the release of V still applies the fallback.
      await armOn(t, 'area');
      await t.page.keyboard.up('Control');
      await t.page.keyboard.up('KeyV');
      await t.page.waitForFunction(() => document.getElementById('area').value !== '');
      assert.equal(await value(t, 'area'), 'from clipboard');
    });
  });

  test('a paste event disarms, so the web view paste is never doubled, also while V is held down', async () => {
    await withPage({}, async (t) => {
      await reset(t);
      await t.page.focus('#field');
      await t.page.keyboard.down('Control');
      await t.page.keyboard.down('KeyV'); // the web view pastes and disarms
      assert.equal(await armed(t), null);
      await t.page.evaluate(() => {
        window.swallowPaste = 100;
      });
      await t.page.keyboard.down('KeyV'); // a repeat never arms afresh
      assert.equal(await armed(t), null);
      await release(t);
      await t.page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      assert.equal(await value(t, 'field'), 'from clipboard');
    });
  });

  test('nothing is inserted when the focus moved before the release', async () => {
    await withPage({}, async (t) => {
      await armOn(t, 'field');
      await t.page.focus('#other');
      await release(t);
      await t.page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      assert.deepEqual([await value(t, 'field'), await value(t, 'other')], ['', '']);
    });
  });

  test('an arming older than 5000 ms is dropped; a key repeat renews it', async () => {
    await withPage({ clock: true }, async (t) => {
      await armOn(t, 'field');
      await t.clock.fastForward(5001);
      await release(t);
      await t.page.evaluate(() => navigator.clipboard.readText());
      assert.equal(await value(t, 'field'), '');

      await armOn(t, 'field');
      await t.clock.fastForward(4000);
      await t.page.keyboard.down('KeyV'); // repeat: armed again at this time
      await t.clock.fastForward(4000);
      await release(t);
      await t.page.waitForFunction(() => document.getElementById('field').value !== '');
      assert.equal(await value(t, 'field'), 'from clipboard');

      // A repeat while another element has the focus renews nothing.
      await armOn(t, 'field');
      await t.clock.fastForward(4000);
      await t.page.focus('#other');
      await t.page.keyboard.down('KeyV');
      await t.page.focus('#field');
      await t.clock.fastForward(2000);
      await release(t);
      await t.page.evaluate(() => navigator.clipboard.readText());
      assert.deepEqual([await value(t, 'field'), await value(t, 'other')], ['', '']);
    });
  });

  test('the text goes in through the editing command, or by range replacement when that fails', async () => {
    await withPage({}, async (t) => {
      const result = await t.page.evaluate(() => {
        const area = document.getElementById('area');
        const num = document.getElementById('num');
        area.value = 'abcd';
        area.setSelectionRange(1, 3);
        let inputs = 0;
        area.addEventListener('input', () => inputs++);
        document.activeElement.blur(); // the editing command has no target
        return {
          range: insertTextIntoEditableElement(area, 'XY'),
          value: area.value,
          caret: area.selectionStart,
          inputs,
          empty: insertTextIntoEditableElement(area, ''),
          number: insertTextIntoEditableElement(num, '5'),
          plain: insertTextIntoEditableElement(document.getElementById('text'), 'x'),
        };
      });
      assert.deepEqual(result, {
        range: true,
        value: 'aXYd',
        caret: 3,
        inputs: 1,
        empty: false,
        number: false,
        plain: false,
      });
    });
  });
});

describe('input-method guard', () => {
  // Chromium: trusted composition keys come from the DevTools protocol, which
  // can also open a composition. WebKitGTK: WebDriver's keys go through GTK's
  // own input method, where Ctrl+Shift+U, a code and Enter compose a character.
  const viaCdp = h.engine === 'webkit' && 'drives composition keys through the Chrome DevTools Protocol';
  const viaGtk = h.engine !== 'webkit' && "composes through GTK's input method";

  test(
    "a character composed with GTK's input method reaches the field, its keys do not",
    { skip: viaGtk },
    async () => {
      await withPage({}, async (t) => {
        await reset(t);
        await t.page.evaluate(() => {
          window.fieldKeys = [];
        });
        await t.page.focus('#field');
        await t.page.keyboard.press('Control+Shift+U');
        await t.page.keyboard.type('e9');
        await t.page.keyboard.press('Enter');
        assert.equal(await value(t, 'field'), '\u00e9');
        // Only the modifiers, which are no composition keys, come through.
        assert.deepEqual(await t.page.evaluate(() => window.fieldKeys), ['Control', 'Shift']);
        assert.deepEqual(await t.page.evaluate(() => window.seen.map((s) => s.split(':')[0])), ['Control', 'Shift']);
        // Outside the composition a plain key reaches them again.
        await t.page.keyboard.press('x');
        assert.equal(await value(t, 'field'), '\u00e9x');
        assert.deepEqual(await t.page.evaluate(() => window.fieldKeys), ['Control', 'Shift', 'x']);
      });
    },
  );

  const key = (k, code, keyCode) => [
    ['Input.dispatchKeyEvent', { type: 'rawKeyDown', key: k, code, windowsVirtualKeyCode: keyCode }],
    ['Input.dispatchKeyEvent', { type: 'keyUp', key: k, code, windowsVirtualKeyCode: keyCode }],
  ];
  const composing = (steps) => [
    ['Input.imeSetComposition', { text: 'a', selectionStart: 1, selectionEnd: 1 }],
    ...steps,
    ['Input.insertText', { text: 'あ' }],
  ];
  const cases = [
    ['Chromium\'s composition key "Process"', key('Process', 'KeyA', 229), []],
    [
      'WebKitGTK\'s composition key: "Unidentified" with key code 229, not flagged composing',
      key('Unidentified', 'KeyA', 229),
      [],
    ],
    ['any key inside a composition', composing(key('b', 'KeyB', 66)), []],
    ['an unnamed key outside a composition', key('Unidentified', 'KeyC', 0), ['Unidentified']],
    ['Enter outside a composition', key('Enter', 'Enter', 13), ['Enter']],
  ];
  test(
    'composition keys never reach the page handlers below the document; other keys do',
    { skip: viaCdp },
    async () => {
      await withPage({}, async (t) => {
        const cdp = await t.context.newCDPSession(t.page);
        for (const [name, steps, expected] of cases) {
          await reset(t);
          await t.page.evaluate(() => {
            window.fieldKeys = [];
          });
          await t.page.focus('#field');
          for (const [method, params] of steps) await cdp.send(method, params);
          assert.deepEqual(await t.page.evaluate(() => window.fieldKeys), expected, name);
          // The bubbling listener on the window did not see them either.
          assert.deepEqual(await t.page.evaluate(() => window.seen.map((s) => s.split(':')[0])), expected, name);
        }
      });
    },
  );
});
