// A run started while a long history is being saved, in the real application
// under Xvfb: "Salva nello storico" with 5,000 entries (about 85 MB), Ctrl+Enter
// 150 ms later and, in every other round, Escape 200 ms after that. Printed,
// from the click: when the new history file is in place, when the provider
// receives the run's request (none, when the Escape came first), and whether
// the Escape stopped the run (a run that goes on keeps the next Ctrl+Enter
// from starting one until its answer is in, seconds later).
//
//   node bench/run_during_save_bench.mjs [--entries N] [--runs N] [--app PATH]
//
// The provider is the tests' loopback one, holding its answer back for 5 s.
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { args, inSession, loadAverage, makeHistory, median, option, sleep } from './lib/bench.mjs';

const entries = Number(option('--entries', '5000'));
const runs = Number(option('--runs', '3'));
if (args.includes('--app')) process.env.VELLORA_APP = path.resolve(option('--app', ''));
const SAVE = [1174 / 1280, 773 / 820];

async function main() {
  const lib = await import('../tests/e2e/lib/app.mjs');
  const { startFakeProvider } = await import('../tests/e2e/lib/fake_provider.mjs');
  console.log(`application ${lib.appPath}; ${entries} entries; ${runs} runs; load average at the start ${loadAverage()}`);
  const provider = await startFakeProvider({ deltas: ['# Titolo\n', 'testo\n'], delayMs: 5000 });
  const app = await lib.launchApp({
    label: 'run-during-save-bench',
    settings: {
      providers: { custom: { enabled: true, model: 'bench-model', base_url: provider.baseUrl } },
      active_provider: 'custom',
      timeout_secs: 120,
    },
    files: { 'phrases.json': [], 'history.json': makeHistory(entries, { lines: 55 }) },
  });
  const rows = [];
  try {
    app.focusEditor();
    await lib.setClipboard('Appunti della riunione di martedì: budget, rilascio, demo.');
    app.key('ctrl+a', 'ctrl+v');
    await sleep(3000);
    const file = app.file('history.json');
    for (let i = 0; i < 2 * runs; i++) {
      const escape = i % 2 === 0;
      const mtime = fs.statSync(file).mtimeMs;
      const sent = provider.requests().length;
      const [x, y] = app.pointAt(...SAVE);
      execFileSync('xdotool', ['mousemove', '--sync', String(x), String(y)]);
      // One shell, so the three inputs keep their spacing whatever this process does.
      const t0 = Date.now();
      execFileSync('sh', ['-c', `xdotool click 1; sleep 0.15; xdotool key ctrl+Return${escape ? '; sleep 0.2; xdotool key Escape' : ''}`]);
      let savedMs = NaN;
      let requestMs = NaN;
      while (Date.now() - t0 < (escape ? 5000 : 20000) && (Number.isNaN(savedMs) || Number.isNaN(requestMs))) {
        if (Number.isNaN(savedMs) && fs.statSync(file).mtimeMs !== mtime) savedMs = Date.now() - t0;
        if (Number.isNaN(requestMs) && provider.requests().length > sent) requestMs = Date.now() - t0;
        await sleep(5);
      }
      if (!escape) {
        rows.push({ escape, savedMs, requestMs });
        app.key('Escape');
        await sleep(1500);
        continue;
      }
      // Stopped: the next run starts at once; not stopped: only once this one's answer is in.
      const before = provider.requests().length;
      const t1 = Date.now();
      app.key('ctrl+Return');
      // A run that went on ignores this Ctrl+Enter: its own answer takes 10 s.
      const next = await lib.waitUntil(() => provider.requests().length > before, 'the next request', 4000).catch(() => false);
      const nextMs = next ? Date.now() - t1 : NaN;
      app.key('Escape');
      await sleep(1500);
      rows.push({ escape, savedMs, requestMs, nextMs, stopped: nextMs < 2000 });
      if (!next) await lib.waitUntil(() => provider.requests().length > before, 'the run that went on to end', 30000).catch(() => {});
    }
  } finally {
    await app.stop();
    provider.close();
  }
  console.log(`\nfrom the click on "Salva nello storico", Ctrl+Enter at 150 ms`);
  for (const r of rows) {
    const request = Number.isNaN(r.requestMs) ? 'no request sent (stopped before it went out)' : `request at ${r.requestMs} ms`;
    const escape = r.escape ? `; Escape at 350 ms ${r.stopped ? `stopped the run (next run sent ${r.nextMs} ms after its Ctrl+Enter)` : 'was LOST (the run went on; the next Ctrl+Enter started nothing)'}` : '';
    console.log(`  saved at ${r.savedMs} ms; ${request}${escape}`);
  }
  const m = (xs, k) => median(xs.map((r) => r[k])).toFixed(0);
  const go = rows.filter((r) => !r.escape);
  const stop = rows.filter((r) => r.escape);
  console.log(`  without Escape: saved ${m(go, 'savedMs')} ms, request ${m(go, 'requestMs')} ms (medians)`);
  console.log(`  with Escape: stopped ${stop.filter((r) => r.stopped).length} of ${stop.length}`);
  console.log(`\nload average at the end ${loadAverage()}`);
}

await inSession(main);
