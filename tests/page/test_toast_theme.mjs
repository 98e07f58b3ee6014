// in_page_toast and theme_sync.
import { test, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, reject } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

h.serve('/toast', '<!doctype html><body><p>page</p>');
// A page that enforces Trusted Types: markup assignments throw there (in
// Chromium and in WebKitGTK 2.50 alike).
h.serve('/toast-tt', {
  body: '<!doctype html><body><p>page</p>',
  headers: { 'content-security-policy': "require-trusted-types-for 'script'" },
});

describe('dorvToast', () => {
  test('exists from DOMContentLoaded on, not at document start', async () => {
    const t = await h.open({
      pieces: ['in_page_toast'],
      after: [
        `window.atStart = typeof window.dorvToast;
document.addEventListener('DOMContentLoaded', () => { window.atReady = typeof window.dorvToast; });`,
      ],
    });
    try {
      await t.goto('/toast');
      assert.deepEqual(await t.page.evaluate(() => [window.atStart, window.atReady]), ['undefined', 'function']);
    } finally {
      await t.close();
    }
  });

  const pages = [
    ['a plain page', '/toast', false],
    ['a page that enforces Trusted Types', '/toast-tt', true],
  ];
  for (const [name, path, enforced] of pages)
    test(`on ${name}: shows a styled label with the message as text, fades at 3 s and is gone at 3.5 s`, async () => {
      const t = await h.open({ pieces: ['in_page_toast'], clock: 'paused' });
      try {
        await t.goto(path);
        const refused = await t.page.evaluate(() => {
          try {
            document.createElement('div').innerHTML = '<b>x</b>';
            return false;
          } catch (error) {
            return /TrustedHTML/.test(String(error));
          }
        });
        assert.equal(refused, enforced, 'the page refuses markup assignments');
        // The native side's texts are plain; markup in one is shown as it is.
        await t.page.evaluate(() => {
          window.dorvToast('Download <b>successful</b>, 下载成功~');
        });
        const toast = () =>
          t.page.evaluate(() => {
            const el = document.body.lastElementChild;
            if (el.nodeName !== 'DIV') return null;
            return {
              text: el.textContent,
              children: el.children.length,
              opacity: el.style.opacity,
              transition: el.style.transition,
            };
          });
        const style = await t.page.evaluate(() => {
          const cs = getComputedStyle(document.body.lastElementChild);
          const keys = [
            'max-width',
            'min-width',
            'padding',
            'height',
            'color',
            'line-height',
            'text-align',
            'border-radius',
            'position',
            'bottom',
            'right',
            'z-index',
            'background-color',
            'font-size',
          ];
          return Object.fromEntries(keys.map((k) => [k, cs.getPropertyValue(k)]));
        });
        assert.deepEqual(style, {
          'max-width': '60%',
          'min-width': '80px',
          padding: '0px 12px',
          height: '32px',
          color: 'rgb(255, 255, 255)',
          'line-height': '32px',
          'text-align': 'center',
          'border-radius': '8px',
          position: 'fixed',
          bottom: '24px',
          right: '28px',
          'z-index': '999999',
          'background-color': 'rgba(0, 0, 0, 0.8)',
          'font-size': '13px',
        });
        const text = 'Download <b>successful</b>, 下载成功~';
        assert.deepEqual(await toast(), { text, children: 0, opacity: '', transition: '' });
        await t.clock.runFor(2999);
        assert.equal((await toast()).opacity, '');
        await t.clock.runFor(1);
        assert.deepEqual(await toast(), {
          text,
          children: 0,
          opacity: '0',
          transition: 'transform 0.5s ease-in, opacity 0.5s ease-in',
        });
        await t.clock.runFor(499);
        assert.notEqual(await toast(), null);
        await t.clock.runFor(1);
        assert.equal(await toast(), null);
        assert.deepEqual(t.errors, []);
      } finally {
        await t.close();
      }
    });

  test('toasts overlap, newest on top, each on its own timer', async () => {
    const t = await h.open({ pieces: ['in_page_toast'], clock: 'paused' });
    try {
      await t.goto('/toast');
      await t.page.evaluate(() => window.dorvToast('first'));
      await t.clock.runFor(1000);
      await t.page.evaluate(() => window.dorvToast('second'));
      const state = () => t.page.evaluate(() => [...document.querySelectorAll('body > div')].map((d) => d.textContent));
      const rects = await t.page.evaluate(() =>
        [...document.querySelectorAll('body > div')].map((d) => {
          const r = d.getBoundingClientRect();
          return [r.right, r.bottom];
        }),
      );
      assert.deepEqual(rects[0], rects[1]);
      const topmost = await t.page.evaluate(() => {
        const r = document.querySelectorAll('body > div')[1].getBoundingClientRect();
        return document.elementFromPoint(r.left + 5, r.top + 5).textContent;
      });
      assert.equal(topmost, 'second');
      await t.clock.runFor(2500);
      assert.deepEqual(await state(), ['second']);
      await t.clock.runFor(1000);
      assert.deepEqual(await state(), []);
    } finally {
      await t.close();
    }
  });

  test('a long message wraps within 60% and spills out of the fixed height; a short one is at least 80px wide', async () => {
    const t = await h.open({ pieces: ['in_page_toast'] });
    try {
      await t.goto('/toast');
      const got = await t.page.evaluate(() => {
        window.dorvToast('word '.repeat(200));
        window.dorvToast('ok');
        const [long, short] = document.querySelectorAll('body > div');
        return {
          longWidth: long.getBoundingClientRect().width,
          viewport: document.documentElement.clientWidth,
          longHeight: long.getBoundingClientRect().height,
          spills: long.scrollHeight > 32,
          shortWidth: short.getBoundingClientRect().width,
        };
      });
      assert.ok(got.longWidth <= got.viewport * 0.6 + 24 + 1, JSON.stringify(got));
      assert.equal(got.longHeight, 32);
      assert.equal(got.spills, true);
      assert.ok(got.shortWidth >= 80, JSON.stringify(got));
    } finally {
      await t.close();
    }
  });

  test('a toast whose body content was replaced fails its removal quietly', async () => {
    const t = await h.open({ pieces: ['in_page_toast'], clock: 'paused' });
    try {
      await t.goto('/toast');
      await t.page.evaluate(() => {
        window.dorvToast('gone');
        document.body.innerHTML = '<p>new content</p>';
      });
      await t.clock.runFor(3500);
      assert.equal(await t.page.evaluate(() => document.body.innerHTML), '<p>new content</p>');
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });
});

// Theme sync: each case serves a page and checks what the first check, 500 ms
// after DOMContentLoaded, sends.
const themed = (htmlAttrs, bodyAttrs) =>
  `<!doctype html><html ${htmlAttrs}><body ${bodyAttrs}><p>page</p></body></html>`;

// Waits until every bridge call issued so far has been recorded.
async function flush(t) {
  await t.page.evaluate(() => window.__DORV__.core.invoke('flush', {}));
}
const modes = (t) => t.callsOf('update_theme_mode').map((c) => c.args.mode);

describe('theme sync', () => {
  test('the first check runs 500 ms after DOMContentLoaded and finds the declared theme', async () => {
    const cases = [
      ['class="dark"', '', 'dark'],
      ['', 'class="light"', 'light'],
      ['class="dark light"', '', 'dark'],
      ['data-theme="light"', 'class="dark"', 'dark'],
      ['', 'data-theme="dark"', 'dark'],
      ['style="color-scheme: dark"', '', 'dark'],
      ['style="color-scheme: light"', '', 'light'],
      ['style="color-scheme: light dark"', '', null],
      ['', 'style="color-scheme: dark"', null],
      ['data-theme="Dark"', '', null],
      ['class="darkmode"', '', null],
      ['', '', null],
    ];
    const t = await h.open({ pieces: ['theme_sync'], clock: 'paused' });
    try {
      for (const [i, [htmlAttrs, bodyAttrs, expected]] of cases.entries()) {
        t.calls.length = 0;
        await t.goto(h.serve(`/theme/${i}`, themed(htmlAttrs, bodyAttrs)));
        await t.clock.runFor(499);
        await flush(t);
        assert.deepEqual(modes(t), [], `before 500 ms: ${htmlAttrs} ${bodyAttrs}`);
        await t.clock.runFor(1);
        await flush(t);
        assert.deepEqual(modes(t), expected ? [expected] : [], `${htmlAttrs} | ${bodyAttrs}`);
      }
    } finally {
      await t.close();
    }
  });

  test('attribute changes are debounced by 200 ms and an unchanged theme is sent again', async () => {
    const t = await h.open({ pieces: ['theme_sync'], clock: 'paused' });
    try {
      await t.goto(h.serve('/theme/switch', themed('class="dark"', '')));
      await t.clock.runFor(500);
      await flush(t);
      assert.deepEqual(modes(t), ['dark']);
      await t.page.evaluate(() => {
        document.documentElement.className = 'light';
      });
      await t.clock.runFor(199);
      await flush(t);
      assert.deepEqual(modes(t), ['dark']);
      await t.clock.runFor(1);
      await flush(t);
      assert.deepEqual(modes(t), ['dark', 'light']);
      // A burst of changes sends once, 200 ms after the last.
      for (let i = 0; i < 5; i++) {
        await t.page.evaluate((n) => {
          document.body.style.marginTop = `${n}px`;
        }, i);
        await t.clock.runFor(100);
      }
      await flush(t);
      assert.deepEqual(modes(t), ['dark', 'light']);
      await t.clock.runFor(100);
      await flush(t);
      assert.deepEqual(modes(t), ['dark', 'light', 'light']);
      // Attributes outside the watched three, and descendants, do nothing.
      await t.page.evaluate(() => {
        document.body.setAttribute('data-other', 'x');
        document.querySelector('p').className = 'dark';
      });
      await t.clock.runFor(1000);
      await flush(t);
      assert.deepEqual(modes(t), ['dark', 'light', 'light']);
    } finally {
      await t.close();
    }
  });

  test('a change of the system colour scheme checks at once, and sends only a declared theme', async () => {
    for (const [attrs, expected] of [
      ['class="dark"', ['dark']],
      ['', []],
    ]) {
      const t = await h.open({ pieces: ['theme_sync'], clock: 'paused' });
      try {
        await t.page.emulateMedia({ colorScheme: 'light' });
        await t.goto(h.serve('/theme/media', themed(attrs, '')));
        await t.clock.runFor(500);
        await flush(t);
        t.calls.length = 0;
        // A query list made now hears the change after the piece's own.
        await t.page.evaluate(() => {
          window.mediaSeen = new Promise((r) =>
            matchMedia('(prefers-color-scheme: dark)').addEventListener('change', r, { once: true }),
          );
        });
        await t.page.emulateMedia({ colorScheme: 'dark' });
        await Promise.race([
          t.page.evaluate(() => window.mediaSeen),
          new Promise((_, no) => {
            setTimeout(() => no(new Error('no colour scheme change event')), 5000).unref();
          }),
        ]);
        await flush(t);
        assert.deepEqual(modes(t), expected, attrs);
      } finally {
        await t.close();
      }
    }
  });

  test('without the bridge nothing is sent and nothing fails; a refused call is not an error', async () => {
    for (const options of [
      { bridge: false },
      { answers: { update_theme_mode: reject('Command update_theme_mode not allowed by ACL') } },
    ]) {
      const t = await h.open({ pieces: ['theme_sync'], clock: 'paused', ...options });
      try {
        await t.goto(h.serve('/theme/nobridge', themed('class="dark"', '')));
        await t.clock.runFor(500);
        if (options.bridge !== false) {
          await t.waitForCall('update_theme_mode');
          await flush(t);
        }
        await t.page.waitForTimeout(50);
        assert.equal(modes(t).length, options.bridge === false ? 0 : 1);
        assert.deepEqual(t.errors, []);
      } finally {
        await t.close();
      }
    }
  });

  test('a subframe watches its own root and sends from its own bridge', async () => {
    h.serve('/theme/child', themed('class="light"', ''));
    const top = h.serve(
      '/theme/top',
      `<!doctype html><html class="dark"><body><iframe src="${h.otherOrigin}/theme/child"></iframe>`,
    );
    const t = await h.open({ pieces: ['theme_sync'], clock: 'paused' });
    try {
      await t.goto(top);
      await t.clock.runFor(500);
      await flush(t);
      const calls = t
        .callsOf('update_theme_mode')
        .map((c) => [c.isMainFrame, c.args.mode])
        .sort();
      assert.deepEqual(calls, [
        [false, 'light'],
        [true, 'dark'],
      ]);
    } finally {
      await t.close();
    }
  });

  test('a document without a body gets no theme sync', async () => {
    const svg = h.serve('/theme/svg', {
      type: 'image/svg+xml',
      body: '<svg xmlns="http://www.w3.org/2000/svg" class="dark" width="10" height="10"><rect width="10" height="10"/></svg>',
    });
    const t = await h.open({ pieces: ['theme_sync'], clock: 'paused' });
    try {
      await t.goto(svg);
      await t.clock.runFor(1000);
      await t.page.evaluate(() => document.documentElement.setAttribute('class', 'light'));
      await t.clock.runFor(1000);
      await flush(t);
      assert.deepEqual(modes(t), []);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });
});
