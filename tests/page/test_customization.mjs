// customization: the teaser cover and the game-player-only page on the
// games portal, and nothing anywhere else.
import { test, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

const h = await startHarness();
after(() => h.close());

const START = 'https://games.example.com/game/wembrick';
const TEASER = 'https://media.wembrick.example/teaser/wembrick-teaser.mp4';

const PORTAL = `<!doctype html><head><style id="portal-style">body { margin: 3px; }</style></head><body>
<header id="portal-header">portal</header>
<main><section><div id="game-player"><iframe id="game" srcdoc="<p>game</p>"></iframe></div></section></main>
<footer id="portal-footer">footer</footer>
</body>`;

async function openAt(url, content, options = {}) {
  const t = await h.open({ pieces: ['customization'], clock: 'paused', ...options });
  await t.route(url, content);
  await t.goto(url);
  return t;
}

const bodyIds = (frame) => frame.evaluate(() => [...document.body.children].map((e) => e.id || e.nodeName));
// What is left in the body: the elements from the body down to the game
// player while each holds a single node, or null when some holds more.
const leftInBody = (frame) =>
  frame.evaluate(() => {
    const out = [];
    for (let n = document.body; n.id !== 'game-player';) {
      if (n.childNodes.length !== 1) return null;
      n = n.firstChild;
      out.push(n.id || n.nodeName);
    }
    return out;
  });
// Chromium moves the player up to the body without detaching it
// (Element.prototype.moveBefore); WebKitGTK has no such move, and
// re-attaching the player would reload its game, so the player stays in its
// ancestors, emptied of everything else.
const PLAYER_LEFT = (h) => (h.engine === 'webkit' ? ['MAIN', 'SECTION', 'game-player'] : ['game-player']);

describe('on the portal', () => {
  // A portal page that enforces Trusted Types refuses markup assignments
  // (Chromium and WebKitGTK 2.50 alike); the teaser is built all the same.
  const portals = [
    ['', PORTAL],
    [
      ' that enforces Trusted Types',
      { body: PORTAL, headers: { 'content-security-policy': "require-trusted-types-for 'script'" } },
    ],
  ];
  for (const [kind, content] of portals)
    test(`covers the page${kind} with the muted looping teaser`, async () => {
      const t = await openAt(START, content);
      try {
        const got = await t.page.evaluate(() => {
          const v = document.getElementById('teaser-video');
          const s = v.style;
          return {
            last: document.body.lastElementChild === v,
            attrs: ['autoplay', 'muted', 'loop'].filter((a) => v.hasAttribute(a)),
            muted: v.muted,
            style: [s.width, s.height, s.overflow, s.position, s.top, s.left, s.backgroundColor, s.transform, s.zIndex],
            sources: [...v.querySelectorAll('source')].map((e) => [e.getAttribute('src'), e.type]),
            fallback: v.textContent,
          };
        });
        assert.deepEqual(got, {
          last: true,
          attrs: ['autoplay', 'muted', 'loop'],
          muted: true,
          style: ['100vw', '100vh', 'auto', 'fixed', '0px', '0px', 'white', 'scale(1.001)', '9999'],
          sources: [[TEASER, 'video/mp4']],
          fallback: '您的浏览器不支持 HTML5 视频播放。',
        });
        assert.deepEqual(t.errors, []);
      } finally {
        await t.close();
      }
    });

  test('every piece works on a portal page that enforces Trusted Types, without one policy violation', async () => {
    const violations = `window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.violatedDirective + ' ' + e.sourceFile));`;
    const t = await openAt(START, portals[1][1], {
      pieces: undefined,
      config: { enable_find: true },
      after: [violations],
    });
    try {
      const shown = await t.page.evaluate(() => {
        window.dorvToast('Start downloading~');
        window.dorvFind.open();
        return {
          toast: [...document.body.children].some((e) => e.textContent === 'Start downloading~'),
          panel: !!document.getElementById('dorv-find-panel'),
          found: window.dorvFind.search('portal').matchCount,
        };
      });
      assert.deepEqual(shown, { toast: true, panel: true, found: 1 });
      // The game player alone stays (in WebKitGTK inside its emptied
      // ancestors); the menu opens over it.
      await t.clock.runFor(11000);
      await t.page.evaluate(() => {
        const img = document.createElement('img');
        img.id = 'pic';
        img.src = '/pic.png';
        img.width = img.height = 20;
        document.getElementById('game-player').prepend(img);
      });
      await t.page.click('#pic', { button: 'right' });
      const got = await t.page.evaluate(() => ({
        menu: [...document.getElementById('dorv-context-menu').children].map((c) => c.textContent),
        body: [...document.body.children].map((e) => e.id || e.nodeName),
        violations: window.violations,
      }));
      assert.deepEqual(got, {
        menu: ['Download Image', 'Copy Address', 'Open in Browser'],
        body: [PLAYER_LEFT(h)[0], 'dorv-context-menu'],
        violations: [],
      });
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });

  test('after 11 s the teaser is gone and the game player alone fills the page; head styles stay', async () => {
    const t = await openAt(START, PORTAL);
    try {
      // The running game must survive the move.
      await t.page.evaluate(() => {
        document.getElementById('game').contentWindow.marker = 'alive';
      });
      await t.clock.runFor(10999);
      assert.deepEqual(await bodyIds(t.page), ['portal-header', 'MAIN', 'portal-footer', 'teaser-video']);
      await t.clock.runFor(1);
      assert.deepEqual(await leftInBody(t.page), PLAYER_LEFT(h));
      const got = await t.page.evaluate(() => {
        const p = document.getElementById('game-player');
        const s = p.style;
        const r = p.getBoundingClientRect();
        return {
          style: [s.width, s.height, s.overflow, s.position, s.top, s.left],
          fills: [r.left, r.top, r.width, r.height].join() === [0, 0, innerWidth, innerHeight].join(),
          headStyle: !!document.getElementById('portal-style'),
          game: document.getElementById('game').contentWindow.marker,
        };
      });
      assert.deepEqual(got, {
        style: ['100vw', '100vh', 'auto', 'fixed', '0px', '0px'],
        fills: true,
        headStyle: true,
        game: 'alive',
      });
    } finally {
      await t.close();
    }
  });

  test("everything else in the body goes, the application's own elements included", async () => {
    const t = await openAt(START, PORTAL, { pieces: ['in_page_toast', 'customization'] });
    try {
      await t.clock.runFor(9000);
      await t.page.evaluate(() => {
        window.dorvToast('Start downloading~');
        const strip = document.createElement('div');
        strip.id = 'dorv-top-dom';
        document.body.appendChild(strip);
        document.body.appendChild(document.createTextNode('loose text'));
      });
      await t.clock.runFor(2000);
      assert.deepEqual(await leftInBody(t.page), PLAYER_LEFT(h));
    } finally {
      await t.close();
    }
  });

  test('a portal page without a game player keeps its content once the teaser is gone', async () => {
    const t = await openAt(START, PORTAL.replace('id="game-player"', 'id="other"'));
    try {
      await t.clock.runFor(11000);
      assert.deepEqual(await bodyIds(t.page), ['portal-header', 'MAIN', 'portal-footer']);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });
});

describe('the address decides', () => {
  test('a plain prefix test on the document address', async () => {
    const cases = [
      ['https://games.example.com/other/page', true],
      ['https://games.example.com.mirror.test/game', true],
      ['https://games.example.community/game', true],
      ['http://games.example.com/game/wembrick', false],
      ['https://www.games.example.com/game', false],
      ['https://elsewhere.example/game', false],
    ];
    for (const [url, customized] of cases) {
      const t = await openAt(url, PORTAL);
      try {
        assert.equal(await t.page.evaluate(() => !!document.getElementById('teaser-video')), customized, url);
        await t.clock.runFor(11000);
        assert.equal((await leftInBody(t.page)) !== null, customized, url);
      } finally {
        await t.close();
      }
    }
  });

  test('a loopback page is left alone', async () => {
    const t = await h.open({ pieces: ['customization'], clock: 'paused' });
    try {
      await t.goto(h.serve('/local', PORTAL));
      await t.clock.runFor(11000);
      assert.deepEqual(await bodyIds(t.page), ['portal-header', 'MAIN', 'portal-footer']);
    } finally {
      await t.close();
    }
  });

  test("inside a subframe the frame's own address counts", async () => {
    const t = await h.open({ pieces: ['customization'], clock: 'paused' });
    try {
      await t.route(START, PORTAL);
      await t.goto(
        h.serve('/with-portal-frame', `<!doctype html><body><p id="local">local</p><iframe src="${START}"></iframe>`),
      );
      const frame = t.frame(START);
      assert.equal(await frame.evaluate(() => !!document.getElementById('teaser-video')), true);
      assert.equal(await t.page.evaluate(() => !!document.getElementById('teaser-video')), false);
      await t.clock.runFor(11000);
      assert.deepEqual(await leftInBody(frame), PLAYER_LEFT(h));
      assert.deepEqual(await bodyIds(t.page), ['local', 'IFRAME']);
    } finally {
      await t.close();
    }
  });
});
