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
// in, is captured back to back; "first shows" is the start of the first capture that differs from the
// one before the key, "drawn" the start of the first capture that equals the
// last one (taken once the strip has been still for a while), so that figure
// includes the slide-in; both are late by at most one capture period (printed).
//
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
};
const entries = Number(option('--entries', '2000'));
const runs = Number(option('--runs', '3'));
if (args.includes('--app')) process.env.VELLORA_APP = path.resolve(option('--app', ''));
const QUERY = 'budget 17';

// Entries of about 12 KB, one minute apart; every hundredth one holds the
// query's words together, so the search keeps a few.
function makeHistory(count) {
  const para = 'La riunione di martedì ha fissato il rilascio a marzo e la demo di Luca. ';
  const list = [];
  for (let i = 0; i < count; i++) {
    const text = `Nota ${i}: ` + para.repeat(40);
    list.push({
      id: `e${i}`,
      created_at: new Date(Date.UTC(2026, 0, 1) + i * 60000).toISOString(),
      category: i % 2 ? 'Documentazione tecnica' : 'Email',
      provider: i % 3 ? 'custom' : 'manuale',
      model: i % 3 ? 'bench-model' : '',
      input_text: text + (i % 100 === 17 ? ' budget 17' : ''),
      sent_text: text,
      output_markdown: `# Nota ${i}\n\n` + ('- ' + para + '\n').repeat(80),
      title: `Nota ${i}: la riunione di martedì`,
    });
  }
  return list;
}

function capture(app) {
  const { x, y, width, height } = app.geometry;
  const at = Date.now();
  // The list, below the panel's header (whose search field has a blinking
  // caret) and left of the list's scroll bar (which fades out a while after
  // the list changes).
  const geometry = `360x${height - 190}+${x + width - 380}+${y + 190}`;
  return new Promise((resolve) => {
    const child = spawn('sh', ['-c', `import -window root -crop ${geometry} rgb:- | md5sum`], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('exit', () => resolve({ at, hash: out.trim() }));
  });
}

// Captures from `t0` until the strip has not changed for `stillMs`; gives the
// time after `t0` of the first capture equal to the final picture.
async function untilStill(app, t0, stillMs = 1500, limitMs = 15000, before = null) {
  const shots = [];
  let lastChange = t0;
  while (Date.now() - t0 < limitMs) {
    const shot = await capture(app);
    if (shots.length === 0 || shot.hash !== shots.at(-1).hash) lastChange = shot.at;
    shots.push(shot);
    if (shot.at - lastChange > stillMs) break;
  }
  const final = shots.at(-1).hash;
  let i = shots.length - 1;
  while (i > 0 && shots[i - 1].hash === final) i--;
  const periods = shots.slice(1).map((s, k) => s.at - shots[k].at);
  const changed = before === null ? undefined : shots.find((s) => s.hash !== before);
  return {
    ms: shots[i].at - t0,
    firstMs: changed ? changed.at - t0 : NaN,
    periodMs: periods.reduce((a, b) => a + b, 0) / Math.max(1, periods.length),
  };
}

async function oneRun(lib, count) {
  const app = await lib.launchApp({ label: 'history-bench', files: { 'history.json': makeHistory(count) } });
  try {
    // Start-up draws the list once; let that and the first paint settle.
    await untilStill(app, Date.now(), 1000);
    const before = (await capture(app)).hash;
    let t0 = Date.now();
    app.key('ctrl+h');
    const open = await untilStill(app, t0, 1500, 15000, before);
    t0 = Date.now();
    execFileSync('xdotool', ['type', '--delay', '5', '--clearmodifiers', QUERY]);
    const search = await untilStill(app, t0);
    return { firstMs: open.firstMs, openMs: open.ms, searchMs: search.ms, periodMs: open.periodMs };
  } finally {
    await app.stop();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function main() {
  const lib = await import('../tests/e2e/lib/app.mjs');
  const load = () => execFileSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).split(' ').slice(0, 3).join(' ');
  console.log(`application ${lib.appPath}; ${runs} runs; load average at the start ${load()}`);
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
  console.log(`\nhistory panel (capture period ${m(long, 'periodMs').toFixed(0)} ms)`);
  line('Ctrl+H until the panel first shows', 'firstMs', 300);
  line('Ctrl+H until drawn and still (slide-in included)', 'openMs');
  line(`search "${QUERY}" typed 5 ms apart, until the list is drawn`, 'searchMs');
  console.log(`  runs (${entries} entries): ${long.map((r) => `${r.openMs}/${r.searchMs}`).join(', ')} (open/search)`);
  console.log(`\nload average at the end ${load()}`);
}

if (!process.env.VELLORA_TEST_SESSION) {
  const child = spawn(path.join(root, 'scripts/test-session.sh'), [process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
  });
  child.on('exit', (code) => process.exit(code ?? 1));
} else {
  await main();
}
