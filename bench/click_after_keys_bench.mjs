// A click right after typing, in the real application under Xvfb: keys of
// several kinds go into a source of 1 MB, the page takes them all, and then
// "Anteprima" is clicked. Printed: the time from the click until the pane
// first changes (and until it is drawn and still), beside the same click with
// no keys before it (the floor), in the same run. A click is held while keys
// the page has not yet taken are outstanding; once it has taken them, nothing
// of what went before may keep the click waiting.
//
//   node bench/click_after_keys_bench.mjs [--runs N] [--app PATH] [--rows REGEX]
//
// --rows times only the rows whose names match, beside the floor row.
//
// Text composed through an input method (ibus: Vietnamese Telex, Cangjie)
// is timed in a second window that has GTK's ibus module and a daemon of the
// bench's own, beside that window's own floor; the plain rows keep GTK's
// plain input method. Without ibus installed those rows are left out.
//
// Seen from outside: the Markdown pane's body is grabbed every few
// milliseconds (bench/x_watch.c); late by at most one grab period (printed).
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { args, capture, inSession, loadAverage, median, option, quietConfig, untilStill } from './lib/bench.mjs';

const runs = Number(option('--runs', '3'));
if (args.includes('--app')) process.env.VELLORA_APP = path.resolve(option('--app', ''));
const TARGET_MS = 150;
const only = args.includes('--rows') ? new RegExp(option('--rows', '')) : null;
const chosen = (list) => list.filter((s, i) => i === 0 || !only || only.test(s.name));

// Fractions of the default 1280×820 window: the source, the pane, the two tabs.
const SOURCE = [0.25, 0.5];
const PANE = [0.75, 0.45];
const PREVIEW_TAB = [1196 / 1280, 112 / 820];
const RAW_TAB = [1115 / 1280, 112 / 820];
const paneBody = ({ x, y }) => ({ x: x + 680, y: y + 190, width: 540, height: 500 });
const sourceBody = ({ x, y }) => ({ x: x + 40, y: y + 255, width: 560, height: 340 });

const PANE_TEXT = Array.from({ length: 60 }, (_, i) => `riga ${String(i + 1).padStart(3, '0')}`).join('\n');
const SOURCE_TEXT = 'testo sorgente di prova, abbastanza lungo da pesare\n'.repeat(20000).trimEnd();
const typed = (keys, gapMs = 15) => `xdotool type --delay ${gapMs} '${keys}'`;

// What goes before the click; `pane` sequences are typed into the pane first.
const sequences = [
  { name: 'no keys (floor)', keys: null },
  { name: 'five keys 15 ms apart', keys: typed('asdfg') },
  { name: 'dead keys and Compose in the pane, then five keys', pane: `xdotool key --delay 40 ${'dead_acute e '.repeat(3)}Multi_key apostrophe e`, keys: typed('asdfg') },
  { name: 'modifier-only presses', keys: `${typed('as')} && xdotool key --delay 15 shift ctrl alt && ${typed('dfg')}` },
  { name: 'key repeat, 0.7 s', keys: 'xdotool keydown x && sleep 0.7 && xdotool keyup x' },
  { name: '30 capitals 50 ms apart (returns far apart)', keys: typed('ABCDEFGHIJKLMNOPQRSTUVWXYZABCD', 50) },
  { name: 'Escape among the keys', keys: `${typed('as')} && xdotool key Escape && ${typed('dfg')}` },
  // A typist's pace into the 1 MB source: the page takes each key slower than
  // they come and falls seconds behind before it has them all.
  { name: '20 keys at 37 a second', keys: typed('qwertyuiopasdfghjklz', 27) },
  { name: '40 keys at 10 a second', keys: typed('qwertyuiopasdfghjklzxcvbnmqwertyuiopasdf', 100) },
];
// The same click in the window with ibus; `engine` composes the keys.
const composedSequences = [
  { name: 'ibus: no keys (floor)', keys: null, engine: 'm17n:vi:telex' },
  { name: 'ibus: Telex "tieengs vieetj "', keys: typed('tieengs vieetj '), engine: 'm17n:vi:telex' },
  { name: 'ibus: Cangjie "ab a b "', keys: typed('ab a b '), engine: 'table:cangjie5' },
];

// Times `sequences` in a window of their own; `ibus` is a daemon to compose
// with, or none for GTK's plain input method.
async function timeSequences(lib, sequences, ibus) {
  const reuse = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-click-bench-'));
  quietConfig(reuse);
  const app = await lib.launchApp({
    label: 'click-bench',
    reuse,
    files: { 'phrases.json': [] },
    ...(ibus ? { inputMethod: 'ibus', env: ibus.env } : {}),
  });
  const sh = (script) => execFileSync('sh', ['-c', script]);
  const pane = paneBody(app.geometry);
  const source = sourceBody(app.geometry);
  const results = new Map(sequences.map((s) => [s.name, []]));
  try {
    await lib.setClipboard(PANE_TEXT);
    app.click(...PANE);
    app.key('ctrl+a', 'ctrl+v');
    await lib.setClipboard(SOURCE_TEXT);
    app.click(...SOURCE);
    app.key('ctrl+a', 'ctrl+v');
    await untilStill(source, Date.now(), { stillMs: 1500, limitMs: 30000 });
    for (let run = 0; run < runs; run++) {
      for (const seq of sequences) {
        if (seq.pane) {
          app.click(...PANE);
          app.key('ctrl+End');
          const before = (await capture(pane)).hash;
          sh(seq.pane);
          // The pane's keys first, all taken: until then the click on the
          // source and the keys after it are held behind them, and the source
          // stays still long enough to pass for caught up while they are.
          await untilStill(pane, Date.now(), { before, stillMs: 1000, limitMs: 30000 });
        }
        app.click(...SOURCE);
        app.key('ctrl+End');
        if (seq.engine) await ibus.engine(seq.engine);
        if (seq.keys) sh(seq.keys);
        // The page has taken every key once the source has stopped changing.
        await untilStill(source, Date.now(), { stillMs: 1000, limitMs: 30000 });
        const before = (await capture(pane)).hash;
        const [x, y] = app.pointAt(...PREVIEW_TAB);
        execFileSync('xdotool', ['mousemove', '--sync', String(x), String(y)]);
        const t0 = Date.now();
        execFileSync('xdotool', ['click', '1']);
        const shown = await untilStill(pane, t0, { before, stillMs: 800 });
        results.get(seq.name).push(shown);
        app.click(...RAW_TAB);
        await untilStill(pane, Date.now(), { stillMs: 800 });
      }
    }
  } finally {
    await app.stop();
  }
  return results;
}

async function main() {
  const lib = await import('../tests/e2e/lib/app.mjs');
  const { startIbus } = await import('../tests/e2e/lib/ibus.mjs');
  console.log(`application ${lib.appPath}; ${runs} runs; load average at the start ${loadAverage()}`);
  report(await timeSequences(lib, chosen(sequences), null));
  const composed = chosen(composedSequences);
  // Only the floor row left: no row of composed text was asked for.
  const ibus = composed.length > 1 ? await startIbus() : null;
  if (ibus) {
    try {
      report(await timeSequences(lib, composed, ibus));
    } finally {
      await ibus.stop();
    }
  } else if (composed.length > 1) {
    console.log('ibus is not installed: no rows of composed text');
  }
  console.log(`\nload average at the end ${loadAverage()}`);
}

// Each row beside the group's first row, its floor.
function report(results) {
  const floor = median([...results.values()][0].map((r) => r.firstMs));
  const period = median([...results.values()].flat().map((r) => r.periodMs));
  console.log(`\nclick on "Anteprima" after the keys, until the pane first changes / is drawn and still (grab period ${period.toFixed(0)} ms)`);
  for (const [name, rs] of results) {
    const first = median(rs.map((r) => r.firstMs));
    const still = median(rs.map((r) => r.ms));
    const verdict = first <= TARGET_MS ? 'met' : 'MISSED';
    console.log(`  ${name}: ${first.toFixed(0)} / ${still.toFixed(0)} ms, floor ${floor.toFixed(0)} ms, ratio ${(first / floor).toFixed(2)} (target ${TARGET_MS} ms: ${verdict}); runs ${rs.map((r) => r.firstMs.toFixed(0)).join(', ')}`);
  }
}

await inSession(main);
