// page_events: the page's Notification and badging APIs as native commands:
// what a notification sends, its show and focus-click callbacks, and who
// owns the badge (notifications or the page) as events come in.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, reject } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

const PIECES = ['popup_helpers', 'auth_rules', 'frame_bridge', 'page_events'];

h.serve('/note/page', '<!doctype html><body style="height:600px"><p id="text">page</p>');

async function withPage(options, body) {
  const t = await h.open({ pieces: PIECES, ...options });
  try {
    await t.goto('/note/page');
    await body(t);
  } finally {
    await t.close();
  }
}

async function sync(t) {
  await t.page.evaluate(() => window.__DORV__.core.invoke('test:sync'));
}

const sent = (t) =>
  t.calls
    .filter((c) => c.command !== 'test:sync')
    .map((c) => {
      const a = c.args || {};
      const detail = a.count ?? a.label ?? (a.params ? a.params.title : undefined);
      return detail === undefined ? c.command : `${c.command} ${detail}`;
    });

// Creates a notification and resolves once its show callback ran (or
// after a while when the native call was refused).
const notify = (t, title = 'hello', options) =>
  t.page.evaluate(
    ([ti, o]) =>
      new Promise((resolve) => {
        const n = new Notification(ti, o);
        n.onshow = (e) => resolve(e.type);
        setTimeout(() => resolve('no show'), 1000);
      }),
    [title, options],
  );

describe('notifications', () => {
  test('the replacement reports the permission granted and sends title, body and icon', async () => {
    await withPage({}, async (t) => {
      const facts = await t.page.evaluate(async () => {
        let called = false;
        const asked = await Notification.requestPermission(() => {
          called = true;
        });
        return {
          permission: Notification.permission,
          enumerable: Object.keys(Notification).includes('permission'),
          asked,
          called,
          badging: [typeof navigator.setAppBadge, typeof navigator.clearAppBadge],
        };
      });
      assert.deepEqual(facts, {
        permission: 'granted',
        enumerable: true,
        asked: 'granted',
        called: false,
        badging: ['function', 'function'],
      });

      const cases = [
        [['T', { body: 'B', icon: '/i.png' }], { title: 'T', body: 'B', icon: `${h.origin}/i.png` }],
        [
          ['T', { icon: 'https://cdn.example/i.png', body: '' }],
          { title: 'T', body: '', icon: 'https://cdn.example/i.png' },
        ],
        [['T'], { title: 'T', body: '', icon: '' }],
      ];
      for (const [args, params] of cases) {
        t.calls.length = 0;
        assert.equal(await notify(t, ...args), 'show');
        assert.deepEqual(
          t.callsOf('send_notification').map((c) => c.args),
          [{ params }],
        );
      }
      // Usable without new; the object has the callbacks and a close that does nothing.
      const plain = await t.page.evaluate(() => {
        const n = Notification('plain');
        n.close();
        return [n.onclick, n.onclose, n.onshow, n.onerror, typeof n.close, n instanceof Notification];
      });
      assert.deepEqual(plain, [null, null, null, null, 'function', true]);
    });
  });

  test('a page may assign the permission; notifications are still sent', async () => {
    await withPage({}, async (t) => {
      assert.equal(
        await t.page.evaluate(() => {
          Notification.permission = 'denied';
          return Notification.permission;
        }),
        'denied',
      );
      assert.equal(await notify(t), 'show');
      assert.equal(t.callsOf('send_notification').length, 1);
    });
  });

  test('a refused notification raises no badge, shows nothing and is left to the page as a rejection', async () => {
    await withPage({ answers: { send_notification: reject('Failed to show notification: no service') } }, async (t) => {
      assert.equal(await notify(t), 'no show');
      assert.deepEqual(sent(t), ['send_notification hello']);
      assert.ok(
        t.errors.some((e) => String(e.message).includes('Failed to show notification: no service')),
        String(t.errors),
      );
    });
  });

  test('the window gaining the focus within 5000 ms delivers the click of the last notification, once', async () => {
    await withPage({ clock: true }, async (t) => {
      const run = () =>
        t.page.evaluate(() => {
          window.clicks = [];
          const first = new Notification('first');
          first.onclick = (e) => window.clicks.push(`first:${e.type}`);
          const second = new Notification('second');
          second.onclick = function (e) {
            window.clicks.push(`second:${e.type}:${this === second}`);
          };
        });
      const focus = () =>
        t.page.evaluate(() => {
          window.dispatchEvent(new Event('focus'));
          return window.clicks;
        });

      await run();
      await t.clock.fastForward(2000);
      assert.deepEqual(await focus(), ['second:click:true']);
      assert.deepEqual(await focus(), ['second:click:true'], 'delivered once');

      await run();
      await t.clock.fastForward(5000);
      assert.deepEqual(await focus(), []);
    });
  });

  test('without the bridge the page keeps the browser API', async () => {
    await withPage({ bridge: false }, async (t) => {
      const native = await t.page.evaluate(() => [
        String(Notification).includes('[native code]'),
        Notification.permission !== 'granted',
      ]);
      assert.deepEqual(native, [true, true]);
    });
  });
});

describe('badge owner', () => {
  test('transitions between idle, automatic and page-managed', async () => {
    await withPage({}, async (t) => {
      const ops = {
        notify: () => notify(t),
        click: () => t.page.mouse.click(5, 300),
        key: () => t.page.keyboard.press('a'),
        synthetic: () => t.page.evaluate(() => document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }))),
        set: (arg) =>
          t.page.evaluate((a) => (a === undefined ? navigator.setAppBadge() : navigator.setAppBadge(a)), arg),
        clear: () => t.page.evaluate(() => navigator.clearAppBadge()),
        bad: () =>
          t.page.evaluate(() =>
            navigator.setAppBadge('3').then(
              () => 'resolved',
              (e) => e.message,
            ),
          ),
      };
      const N = ['send_notification hello', 'increment_dock_badge'];
      const sequence = [
        ['notify', undefined, N],
        ['notify', undefined, N],
        ['click', undefined, ['clear_dock_badge']],
        ['click', undefined, []],
        ['key', undefined, []],
        ['notify', undefined, N],
        ['key', undefined, ['clear_dock_badge']],
        ['notify', undefined, N],
        ['synthetic', undefined, ['clear_dock_badge']],
        ['set', 3, ['set_dock_badge 3']],
        ['notify', undefined, ['send_notification hello']],
        ['click', undefined, []],
        ['bad', undefined, []],
        ['notify', undefined, ['send_notification hello']],
        ['set', undefined, ['set_dock_badge_label •']],
        ['click', undefined, []],
        ['set', 0, ['clear_dock_badge']],
        ['notify', undefined, N],
        ['set', 2.7, ['set_dock_badge 2']],
        ['clear', undefined, ['clear_dock_badge']],
        ['notify', undefined, N],
        ['set', -1, ['clear_dock_badge']],
        ['click', undefined, []],
        ['set', 250000, ['set_dock_badge 99999']],
        ['set', 1, ['set_dock_badge 1']],
      ];
      for (const [op, arg, expected] of sequence) {
        t.calls.length = 0;
        await ops[op](arg);
        await sync(t);
        assert.deepEqual(sent(t), expected, `${op} ${arg}`);
      }
    });
  });

  test('an invalid count rejects with a TypeError and sends nothing; refused badge commands still resolve', async () => {
    await withPage({ deny: ['set_dock_badge', 'clear_dock_badge', 'set_dock_badge_label'] }, async (t) => {
      const results = await t.page.evaluate(async () => {
        const settle = (p) =>
          p.then(
            (v) => ({ v: v === undefined ? 'undefined' : v }),
            (e) => ({ e: `${e.name}: ${e.message}` }),
          );
        const out = [];
        for (const count of ['3', null, NaN, Infinity, -Infinity, {}])
          out.push(await settle(navigator.setAppBadge(count)));
        out.push(await settle(navigator.setAppBadge(4)));
        out.push(await settle(navigator.setAppBadge()));
        out.push(await settle(navigator.clearAppBadge()));
        return out;
      });
      const invalid = { e: 'TypeError: Badge count must be a finite number.' };
      assert.deepEqual(results, [
        invalid,
        invalid,
        invalid,
        invalid,
        invalid,
        invalid,
        { v: 'undefined' },
        { v: 'undefined' },
        { v: 'undefined' },
      ]);
      assert.deepEqual(sent(t), ['set_dock_badge 4', 'set_dock_badge_label •', 'clear_dock_badge']);
    });
  });

  test('a click before the native call of a notification has answered does not clear the badge', async () => {
    let answer;
    const held = new Promise((resolve) => {
      answer = resolve;
    });
    await withPage({ answers: { send_notification: () => held } }, async (t) => {
      const shown = notify(t);
      await t.waitForCall('send_notification');
      await t.page.mouse.click(5, 300);
      await sync(t);
      assert.deepEqual(sent(t), ['send_notification hello']);
      answer(null);
      assert.equal(await shown, 'show');
      await t.page.mouse.click(5, 300);
      await sync(t);
      assert.deepEqual(sent(t), ['send_notification hello', 'increment_dock_badge', 'clear_dock_badge']);
    });
  });
});
