#!/usr/bin/env node
// Page-script benchmark in both engines, side by side: WebKitGTK (the
// engine the product ships, in the test browser host that WebKitWebDriver
// starts, under Xvfb) and Chromium (Debian's, headless), through the
// page-script test harness and its engine layer:
//
//  1. time to DOMContentLoaded of a plain page, with the configuration script,
//     the bridge stand-in and the ten pieces injected (as the window builder
//     does with find-in-page enabled) against the same page with nothing
//     injected;
//  2. one find-in-page search on a large page (several MB of text, more than
//     1000 matches) against a plain scan of the same text: the body's text,
//     lower-cased, searched with an indexOf loop that stops at the same
//     1000-match cap. The find search is timed on both of its paths, custom
//     highlights and the <mark> fallback. A search includes scrolling the
//     active match into view, which lays the page out.
//
// DOMContentLoaded is read from the page's navigation timing (from the
// start of the navigation, and from the first byte of the response, which
// leaves out the loopback request and the harness's request routing).
// Every figure is the median of several runs; the variants alternate run by
// run so that drift hits both alike.
//
// In WebKitGTK every document also carries the harness's own first script
// (its channel to the test browser), with the pieces and without them alike.
// WebKit rounds performance.now() more coarsely than Chromium.
//
// usage: node bench/page_script.mjs [--runs N] [--mb SIZE] [--engine webkit|chromium]
// Needs a build (the test browser host, build/page_webkit_host),
// `npm ci --prefix tests/page`, WebKitWebDriver (webkit2gtk-driver), Xvfb
// and `chromium` on PATH.

import { startHarness, PIECES } from '../tests/page/harness.mjs';

function parseArgs(argv) {
  const opts = { runs: 9, mb: 4, engines: ['webkit', 'chromium'] };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = () => {
      const v = Number(argv[i + 1]);
      i += 1;
      if (!Number.isFinite(v) || v <= 0) throw new Error(`${arg} needs a positive number`);
      return v;
    };
    if (arg === '--runs') opts.runs = Math.round(value());
    else if (arg === '--mb') opts.mb = value();
    else if (arg === '--engine') {
      const engine = argv[i + 1];
      i += 1;
      if (!['webkit', 'chromium'].includes(engine)) throw new Error('--engine takes webkit or chromium');
      opts.engines = [engine];
    } else if (arg === '--help' || arg === '-h') {
      console.log('usage: node bench/page_script.mjs [--runs N] [--mb SIZE] [--engine webkit|chromium]');
      process.exit(0);
    } else throw new Error(`unknown argument ${arg}`);
  }
  return opts;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const fmt = (ms) => `${ms.toFixed(2)} ms`;
const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}x` : 'n/a');

// A small ordinary page: a heading, some paragraphs, a list and a link.
const PLAIN_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>plain</title></head><body>
<h1>Plain page</h1>
${Array.from({ length: 20 }, (_, i) => `<p>Paragraph ${i} of an ordinary page with <a href="/p${i}">a link</a> and some text.</p>`).join('\n')}
<ul>${Array.from({ length: 10 }, (_, i) => `<li>item ${i}</li>`).join('')}</ul>
</body></html>`;

const NEEDLE = 'Wembrick';

// Deterministic text of about `mb` MB in paragraphs with inline elements,
// holding `occurrences` of NEEDLE in varying case, spread evenly.
function largePage(mb, occurrences) {
  const words = [
    'lorem',
    'ipsum',
    'dolor',
    'sit',
    'amet',
    'brick',
    'wall',
    'tower',
    'level',
    'score',
    'player',
    'stone',
    'mortar',
    'castle',
    'quest',
    'bridge',
    'river',
    'forest',
  ];
  let seed = 12345;
  const rand = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed;
  };
  const paragraphChars = 600;
  const paragraphs = Math.ceil((mb * 1024 * 1024) / paragraphChars);
  const every = Math.max(1, Math.floor(paragraphs / occurrences));
  const variants = [NEEDLE, NEEDLE.toLowerCase(), NEEDLE.toUpperCase()];
  let placed = 0;
  const out = [];
  for (let p = 0; p < paragraphs; p += 1) {
    let text = '';
    while (text.length < paragraphChars) text += `${words[rand() % words.length]} `;
    if (p % every === 0 && placed < occurrences) {
      const at = text.indexOf(' ', rand() % (paragraphChars - 20));
      text = `${text.slice(0, at)} ${variants[placed % 3]}${text.slice(at)}`;
      placed += 1;
    }
    const cut = text.indexOf(' ', 200);
    out.push(`<p>${text.slice(0, cut)}<b>${text.slice(cut, cut + 30)}</b>${text.slice(cut + 30)}</p>`);
  }
  return {
    html: `<!doctype html><html><head><meta charset="utf-8"><title>large</title></head><body>\n${out.join('\n')}\n</body></html>`,
    placed,
  };
}

async function domContentLoaded(h, runs) {
  const url = h.serve('/bench/plain', PLAIN_PAGE);
  // With: what the window builder injects for a window with find-in-page on.
  const withPieces = await h.open({ config: { enable_find: true }, pieces: PIECES });
  const without = await h.open({ config: null, pieces: [], bridge: false });
  const readDcl = (t) =>
    t.page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return {
        dcl: nav.domContentLoadedEventEnd,
        afterResponse: nav.domContentLoadedEventEnd - nav.responseStart,
        handlers: nav.domContentLoadedEventEnd - nav.domContentLoadedEventStart,
      };
    });
  const samples = {
    with: [],
    without: [],
    withAfterResponse: [],
    withoutAfterResponse: [],
    withHandlers: [],
    withoutHandlers: [],
  };
  try {
    // One unmeasured load each warms the browser's caches and compilers.
    for (let i = 0; i <= runs; i += 1) {
      const order =
        i % 2
          ? [
              ['without', without],
              ['with', withPieces],
            ]
          : [
              ['with', withPieces],
              ['without', without],
            ];
      for (const [name, t] of order) {
        await t.goto(url);
        const { dcl, afterResponse, handlers } = await readDcl(t);
        if (i > 0) {
          samples[name].push(dcl);
          samples[`${name}AfterResponse`].push(afterResponse);
          samples[`${name}Handlers`].push(handlers);
        }
      }
    }
    const errors = withPieces.errors.map((e) => e.message);
    return { samples, errors };
  } finally {
    await withPieces.close();
    await without.close();
  }
}

async function findSearch(h, runs, mb) {
  const { html, placed } = largePage(mb, 1100);
  const url = h.serve('/bench/large', html);
  const results = {};
  const variants = [
    ['highlights', []],
    ['marks', ['delete window.Highlight; delete CSS.highlights;']],
  ];
  let textBytes = 0;
  for (const [name, before] of variants) {
    const t = await h.open({ config: { enable_find: true }, pieces: ['style_injector', 'find_in_page'], before });
    try {
      await t.goto(url);
      const measured = await t.page.evaluate(
        ([needle, n]) => {
          const find = [];
          const scan = [];
          let last = null;
          let scanMatches = 0;
          window.dorvFind.open();
          for (let i = 0; i <= n; i += 1) {
            window.dorvFind.close();
            window.dorvFind.open();
            const t0 = performance.now();
            last = window.dorvFind.search(needle);
            const t1 = performance.now();
            window.dorvFind.close();
            // The peer: the same text, lower-cased, indexOf loop, same cap.
            const t2 = performance.now();
            const text = document.body.textContent.toLocaleLowerCase();
            const lowered = needle.toLocaleLowerCase();
            let count = 0;
            for (
              let at = text.indexOf(lowered);
              at >= 0 && count < 1000;
              at = text.indexOf(lowered, at + lowered.length)
            ) {
              count += 1;
            }
            const t3 = performance.now();
            scanMatches = count;
            if (i > 0) {
              find.push(t1 - t0);
              scan.push(t3 - t2);
            }
          }
          return { find, scan, last, scanMatches, textLength: document.body.textContent.length };
        },
        [NEEDLE, runs],
      );
      textBytes = measured.textLength;
      results[name] = measured;
      if (t.errors.length) throw new Error(`page errors: ${t.errors.map((e) => e.message).join('; ')}`);
    } finally {
      await t.close();
    }
  }
  return { results, placed, textBytes };
}

// One engine's figures.
async function measure(engine, opts) {
  const h = await startHarness({ engine });
  try {
    const dcl = await domContentLoaded(h, opts.runs);
    const found = await findSearch(h, opts.runs, opts.mb);
    const hl = found.results.highlights;
    const mk = found.results.marks;
    const scanMs = median([...hl.scan, ...mk.scan]);
    const pair = (ours, peer) => ({ ours, peer, ratio: ratio(ours, peer) });
    return {
      name: engine === 'webkit' ? 'WebKitGTK' : 'Chromium',
      version: h.driver.version(),
      found,
      errors: dcl.errors,
      rows: [
        pair(median(dcl.samples.with), median(dcl.samples.without)),
        pair(median(dcl.samples.withAfterResponse), median(dcl.samples.withoutAfterResponse)),
        { ...pair(median(dcl.samples.withHandlers), median(dcl.samples.withoutHandlers)), ratio: '' },
        pair(median(hl.find), scanMs),
        pair(median(mk.find), scanMs),
      ],
    };
  } finally {
    await h.close();
  }
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const results = [];
  for (const engine of opts.engines) results.push(await measure(engine, opts));

  const labels = [
    ['DOMContentLoaded, plain page', 'with pieces', 'without'],
    ['  from the first response byte', 'with pieces', 'without'],
    ['  in DOMContentLoaded handlers', 'with pieces', 'without'],
    ['find-in-page search, custom highlights', 'dorvFind', 'indexOf scan'],
    ['find-in-page search, <mark> fallback', 'dorvFind', 'indexOf scan'],
  ];
  const table = [['figure', ...results.flatMap((r) => [`${r.name}: ours`, 'peer', 'ratio'])]];
  labels.forEach(([figure, ours, peer], i) => {
    table.push([
      `${figure} (${ours} / ${peer})`,
      ...results.flatMap((r) => [fmt(r.rows[i].ours), fmt(r.rows[i].peer), r.rows[i].ratio]),
    ]);
  });
  const widths = table[0].map((_, c) => Math.max(...table.map((row) => row[c].length)));
  console.log(`page-script benchmark, medians of ${opts.runs} runs:`);
  for (const r of results) console.log(`  ${r.version}`);
  const [first] = results;
  const hl = first.found.results.highlights;
  console.log(
    `large page: ${(first.found.textBytes / (1024 * 1024)).toFixed(1)} MB of text, ${first.found.placed} occurrences of "${NEEDLE}";` +
      ` dorvFind found ${hl.last.matchCount}${hl.last.truncated ? ' (capped)' : ''}, the scan ${hl.scanMatches}`,
  );
  console.log('');
  for (const row of table)
    console.log(
      row
        .map((cell, c) => cell.padEnd(widths[c]))
        .join('  ')
        .trimEnd(),
    );
  for (const r of results) {
    if (r.errors.length) {
      console.log('');
      console.log(
        `note: in ${r.name} the pieces raised ${r.errors.length} page error(s) during the loads, e.g. ${r.errors[0]}`,
      );
    }
  }
}

main().catch((e) => {
  console.error(`[Dorv] page-script benchmark failed: ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});
