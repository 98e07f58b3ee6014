// popup_helpers: blank pop-up addresses, root domains, the internal-address
// matcher and the mailto:/tel: click handler.
// Globals of the page that the functions run there call.
/* global normalizePopupUrl, getRootDomain, MULTI_PART_PUBLIC_SUFFIXES, createInternalUrlMatcher */
import { test, after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

h.serve('/blank', '<!doctype html><title>blank</title>');

describe('pure helpers', () => {
  let t;
  before(async () => {
    t = await h.open({ pieces: ['popup_helpers'] });
    await t.goto('/blank');
  });
  after(() => t.close());

  test('normalizePopupUrl makes only undefined and blank texts about:blank', async () => {
    const got = await t.page.evaluate(() => {
      const cases = [undefined, '', '   ', '\t\n ', null, 'x', ' https://a.test/ ', 0, false];
      return cases.map((c) => {
        const r = normalizePopupUrl(c);
        return r === c ? 'same' : r;
      });
    });
    assert.deepEqual(got, [
      'about:blank',
      'about:blank',
      'about:blank',
      'about:blank',
      'same',
      'same',
      'same',
      'same',
      'same',
    ]);
  });

  test('getRootDomain', async () => {
    const cases = [
      ['a.b.c.shop.co.uk', 'shop.co.uk'],
      ['co.uk', 'co.uk'],
      ['WWW.Example.COM', 'example.com'],
      ['play.games.example.com', 'example.com'],
      ['user.github.io', 'user.github.io'],
      ['deep.user.github.io', 'user.github.io'],
      ['site.pages.dev', 'site.pages.dev'],
      ['example.com.', 'example.com'],
      ['localhost', 'localhost'],
      ['.LocalHost.', '.localhost.'],
      ['192.168.1.20', '1.20'],
      ['', ''],
      [undefined, ''],
      [null, ''],
    ];
    const got = await t.page.evaluate(
      (hosts) => hosts.map((x) => getRootDomain(x)),
      cases.map((c) => c[0]),
    );
    assert.deepEqual(
      got,
      cases.map((c) => c[1]),
    );
    assert.equal(await t.page.evaluate(() => MULTI_PART_PUBLIC_SUFFIXES.length), 20);
  });

  test('matcher without a pattern compares hosts and root domains, never scheme or port', async () => {
    const base = 'https://games.example.com/game/wembrick';
    const cases = [
      ['https://cdn.example.com/x.js', base, true],
      ['http://games.example.com:8080/', base, true],
      ['https://example.com/', base, true],
      ['https://example.org/', base, false],
      ['https://a.shop.co.uk/', 'https://b.shop.co.uk/', true],
      ['https://one.co.uk/', 'https://two.co.uk/', false],
      ['/relative', base, false],
      ['https://games.example.com/', undefined, false],
      ['https://games.example.com/', 'not a url', false],
      ['mailto:someone@example.com', base, false],
    ];
    for (const pattern of [undefined, '', null]) {
      const got = await t.page.evaluate(
        ([p, list]) => {
          const m = createInternalUrlMatcher(p);
          return list.map(([u, b]) => m(u, b));
        },
        [pattern, cases.map((c) => [c[0], c[1]])],
      );
      assert.deepEqual(
        got,
        cases.map((c) => c[2]),
        `pattern ${pattern}`,
      );
    }
  });

  test('matcher with a pattern tests the text as passed and ignores hosts', async () => {
    const got = await t.page.evaluate(() => {
      const anchored = createInternalUrlMatcher('^https://games\\.example\\.com/');
      const loose = createInternalUrlMatcher('wembrick');
      return [
        anchored('https://games.example.com/x', 'https://elsewhere.test/'),
        anchored('https://cdn.example.com/x', 'https://games.example.com/'),
        anchored('https://games.example.com/x', 'https://games.example.com/'),
        loose('https://cdn.test/assets/wembrick.js'),
        loose('/relative/wembrick'),
        loose('https://cdn.test/WEMBRICK'),
      ];
    });
    assert.deepEqual(got, [true, false, true, true, true, false]);
  });

  test('a pattern that does not compile logs once per matcher and the host rule applies', async () => {
    t.console.length = 0;
    const got = await t.page.evaluate(() => {
      const m = createInternalUrlMatcher('(unclosed');
      return [
        m('https://a.example.com/', 'https://b.example.com/'),
        m('https://other.test/', 'https://b.example.com/'),
      ];
    });
    assert.deepEqual(got, [true, false]);
    const logs = t.consoleTexts('[Dorv] Invalid internal_url_regex pattern:');
    assert.equal(logs.length, 1);
    assert.equal(t.console.find((m) => m.text.startsWith('[Dorv] Invalid')).type, 'error');
  });
});

// A page whose window click listener hands the link to a recorder, as
// page_events and frame_bridge do; a later listener records whether the
// click was cancelled and then cancels it so nothing navigates.
const LINKS = `<!doctype html><body>
<a id="mail" href="mailto:player@example.org?subject=hi">mail</a>
<a id="tel" href="TEL:+441234">tel</a>
<a id="nested" href="mailto:n@example.org"><span id="inner">nested</span></a>
<a id="blank" href="mailto:b@example.org" target="_blank">blank</a>
<a id="new" href="mailto:n@example.org" target="_new">new</a>
<a id="self" href="mailto:s@example.org" target="_self">self</a>
<a id="top" href="mailto:t@example.org" target="_top">top</a>
<a id="upper" href="mailto:u@example.org" target="_BLANK">upper</a>
<a id="download" href="mailto:d@example.org" download>download</a>
<a id="cancelled" href="mailto:c@example.org" onclick="event.preventDefault()">cancelled</a>
<a id="web" href="https://elsewhere.example/">web</a>
<a id="nohref">no href</a>
<svg width="60" height="20"><a id="svg" href="mailto:svg@example.org"><rect width="60" height="20"/></a></svg>
<script>
window.lastPrevented = null;
addEventListener('click', (e) => { window.lastPrevented = e.defaultPrevented; e.preventDefault(); });
</script>`;
h.serve('/links', LINKS);

const RECORDER = `window.opened = [];
window.addEventListener('click', (event) => handleProtocolLinkClick(event, (u) => window.opened.push(u)));`;

async function clickAll(t, ids) {
  const out = {};
  for (const id of ids) {
    await t.page.evaluate(() => {
      window.opened = [];
    });
    await t.page.click(`#${id}`);
    out[id] = await t.page.evaluate(() => ({ opened: window.opened, prevented: window.lastPrevented }));
  }
  return out;
}

describe('handleProtocolLinkClick', () => {
  test('opens mailto: and tel: links externally and leaves the rest', async () => {
    const t = await h.open({ pieces: ['popup_helpers'], after: [RECORDER] });
    try {
      await t.goto('/links');
      const got = await clickAll(t, [
        'mail',
        'tel',
        'inner',
        'blank',
        'new',
        'self',
        'top',
        'upper',
        'download',
        'cancelled',
        'web',
        'nohref',
        'svg',
      ]);
      const opened = (u) => ({ opened: [u], prevented: true });
      const left = (prevented = false) => ({ opened: [], prevented });
      assert.deepEqual(got, {
        mail: opened('mailto:player@example.org?subject=hi'),
        tel: opened('tel:+441234'),
        inner: opened('mailto:n@example.org'),
        blank: opened('mailto:b@example.org'),
        new: opened('mailto:n@example.org'),
        self: opened('mailto:s@example.org'),
        top: left(),
        upper: left(),
        download: left(),
        cancelled: left(true),
        web: left(),
        nohref: left(),
        svg: left(),
      });
    } finally {
      await t.close();
    }
  });

  test('leaves the links to the page when navigation is forced internal or the pattern says internal', async () => {
    for (const config of [{ force_internal_navigation: true }, { internal_url_regex: '^(mailto|tel):' }]) {
      const t = await h.open({ pieces: ['popup_helpers'], after: [RECORDER], config });
      try {
        await t.goto('/links');
        const got = await clickAll(t, ['mail', 'tel']);
        assert.deepEqual(
          got,
          { mail: { opened: [], prevented: false }, tel: { opened: [], prevented: false } },
          JSON.stringify(config),
        );
      } finally {
        await t.close();
      }
    }
  });

  test('builds a new matcher per click: a broken pattern logs on every click and the link opens', async () => {
    const t = await h.open({ pieces: ['popup_helpers'], after: [RECORDER], config: { internal_url_regex: '[' } });
    try {
      await t.goto('/links');
      assert.equal(t.consoleTexts('[Dorv] Invalid internal_url_regex pattern:').length, 0);
      const got = await clickAll(t, ['mail', 'tel']);
      assert.deepEqual(got.mail.opened, ['mailto:player@example.org?subject=hi']);
      assert.deepEqual(got.tel.opened, ['tel:+441234']);
      assert.equal(t.consoleTexts('[Dorv] Invalid internal_url_regex pattern:').length, 2);
    } finally {
      await t.close();
    }
  });

  test('without a configuration the current address is the base and the link opens', async () => {
    const t = await h.open({ pieces: ['popup_helpers'], after: [RECORDER], config: null });
    try {
      await t.goto('/links');
      const got = await clickAll(t, ['mail']);
      assert.deepEqual(got.mail.opened, ['mailto:player@example.org?subject=hi']);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });
});
