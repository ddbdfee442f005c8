// The history panel of the real application under Xvfb with a long history:
// the time from Ctrl+H until the panel first shows and until it is drawn and
// still, and the time from the first
// key of a search until the list shows its result, beside the same figures
// with a short history (the floor of this page: the same panel, the same
// keys, 20 entries) in the same run.
//
//   node bench/history_panel_bench.mjs [--entries N] [--runs N] [--app PATH]
//
// Each history entry is about 12 KB (2,000 entries: 24 MB). Seen from outside:
// the window's right strip below the panel's header, where the list slides
// in, is grabbed every few milliseconds (bench/x_watch.c); "first shows" is
// the start of the first grab that differs from the one before the key,
// "drawn" the start of the first grab that equals the last one (once the
// strip has been still for a while), so that figure includes the slide-in;
// both are late by at most one grab period (printed).
//
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { execFileSync } from 'node:child_process';
import { args, capture, inSession, loadAverage, makeHistory, median, option, untilStill } from './lib/bench.mjs';
import path from 'node:path';

const entries = Number(option('--entries', '2000'));
const runs = Number(option('--runs', '3'));
if (args.includes('--app')) process.env.VELLORA_APP = path.resolve(option('--app', ''));
const QUERY = 'budget 17';

// The list, below the panel's header (whose search field has a blinking
// caret) and left of the list's scroll bar (which fades out a while after
// the list changes).
const listOf = ({ x, y, width, height }) => ({ x: x + width - 380, y: y + 190, width: 360, height: height - 190 });

async function oneRun(lib, count) {
  const app = await lib.launchApp({ label: 'history-bench', files: { 'history.json': makeHistory(count) } });
  try {
    // Start-up draws the list once; let that and the first paint settle.
    const list = listOf(app.geometry);
    await untilStill(list, Date.now(), { stillMs: 1000 });
    const before = (await capture(list)).hash;
    let t0 = Date.now();
    app.key('ctrl+h');
    const open = await untilStill(list, t0, { before });
    t0 = Date.now();
    execFileSync('xdotool', ['type', '--delay', '5', '--clearmodifiers', QUERY]);
    const search = await untilStill(list, t0);
    return { firstMs: open.firstMs, openMs: open.ms, searchMs: search.ms, periodMs: open.periodMs };
  } finally {
    await app.stop();
  }
}

async function main() {
  const lib = await import('../tests/e2e/lib/app.mjs');
  console.log(`application ${lib.appPath}; ${runs} runs; load average at the start ${loadAverage()}`);
  const long = [];
  const short = [];
  for (let i = 0; i < runs; i++) {
    short.push(await oneRun(lib, 20));
    long.push(await oneRun(lib, entries));
  }
  const m = (xs, k) => median(xs.map((r) => r[k]));
  const line = (what, k, target) => {
    const a = m(long, k);
    const f = m(short, k);
    const verdict = target === undefined ? '' : a <= target ? ` (target ${target} ms: met)` : ` (target ${target} ms: MISSED)`;
    console.log(`  ${what}: ${entries} entries ${a.toFixed(0)} ms${verdict}; 20 entries ${f.toFixed(0)} ms; ratio ${(a / f).toFixed(2)}`);
  };
  console.log(`\nhistory panel (grab period ${m(long, 'periodMs').toFixed(0)} ms)`);
  line('Ctrl+H until the panel first shows', 'firstMs');
  line('Ctrl+H until drawn and still (slide-in included)', 'openMs', 300);
  line(`search "${QUERY}" typed 5 ms apart, until the list is drawn`, 'searchMs');
  console.log(`  runs (${entries} entries): ${long.map((r) => `${r.openMs.toFixed(0)}/${r.searchMs.toFixed(0)}`).join(', ')} (open/search)`);
  console.log(`\nload average at the end ${loadAverage()}`);
}

await inSession(main);
