// Start-up cost of the real application beside its floor, a bare WebKitGTK
// window that loads an empty page (bench/webkit_floor.c, built here).
//
//   node bench/startup_bench.mjs [--runs N] [--app PATH] [--no-compositing]
//
// --no-compositing starts both programs with WEBKIT_DISABLE_COMPOSITING_MODE=1,
// to show what the engine's accelerated compositing costs here (software GL).
// Each run starts the program with fresh data, configuration and cache
// folders. The application is ready when its page has finished its start-up
// calls: get_app_info rewrites "settings.json", and load_categories and
// load_phrases, of the last parallel batch, write their built-in sets; the
// latest of the three files' modification times ends the start-up (no test
// hook in the shipped binary is needed). The floor is ready when its view
// reports the load finished. Beside that, the first drawn frame: the window
// is mapped before the web view has drawn anything, so screenshots of the
// window are taken from then on until it shows the page (the application's
// many colours, the floor's page colour). Memory is the resident set (and the
// proportional share, which counts shared pages once) of the program and its
// web-engine processes, summed, once idle.
//
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { args, buildFloor, descendants, inSession, median, option, root, sleep } from './lib/bench.mjs';

const runs = Number(option('--runs', '9'));
const app = path.resolve(option('--app', path.join(root, 'build/release/vellora')));
const idleMs = 2000;
const noCompositing = args.includes('--no-compositing');



function windowOf(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' })
      .trim()
      .split('\n')
      .pop();
  } catch {
    return null;
  }
}

// Milliseconds from `started` until the window of `pid` passes `drawn`.
async function firstFrame(pid, started, drawn) {
  const deadline = now() + 20000;
  let id = null;
  while (now() < deadline) {
    id = id ?? windowOf(pid);
    if (id) {
      const at = now();
      try {
        const info = execFileSync(
          'sh',
          ['-c', `import -window ${id} png:- | convert png:- -format '%k %[pixel:p{20,20}]' info:`],
          { encoding: 'utf8' },
        );
        if (drawn(info)) return at - started;
      } catch {
        // the window is not mapped yet
      }
    }
    await sleep(10);
  }
  return NaN;
}
const now = () => performance.timeOrigin + performance.now();

// Fresh data and configuration folders for every run. The cache folder (the
// GL shader cache of the software renderer, the web engine's caches) is
// fresh too for a cold start, and shared between runs for a warm one.
const sharedCache = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-bench-cache-'));
function freshEnv(cold) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-bench-'));
  for (const sub of ['data', 'config', 'cache']) fs.mkdirSync(path.join(dir, sub));
  return {
    dir,
    env: {
      ...process.env,
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      XDG_CACHE_HOME: cold ? path.join(dir, 'cache') : sharedCache,
      ...(noCompositing ? { WEBKIT_DISABLE_COMPOSITING_MODE: '1' } : {}),
    },
  };
}

function memoryOf(pid) {
  let rss = 0;
  let pss = 0;
  const names = [];
  for (const p of descendants(pid)) {
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      names.push(fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim());
    } catch {
      // gone
    }
  }
  return { rssMiB: rss / 1024, pssMiB: pss / 1024, names };
}

function stop(child) {
  const tree = descendants(child.pid);
  for (const p of tree.reverse()) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

async function startApp(cold) {
  const { dir, env } = freshEnv(cold);
  const data = path.join(env.XDG_DATA_HOME, 'com.quintfold.vellora');
  const files = ['settings.json', 'categories.json', 'phrases.json'].map((f) => path.join(data, f));
  const started = now();
  const child = spawn(app, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const deadline = started + 20000;
  let readyAt = null;
  while (now() < deadline && child.exitCode === null) {
    const stats = files.map((f) => fs.statSync(f, { throwIfNoEntry: false }));
    if (stats.every(Boolean)) {
      // Let the write of the last file land before reading the times.
      await sleep(50);
      readyAt = Math.max(...files.map((f) => fs.statSync(f).mtimeMs));
      break;
    }
    await sleep(2);
  }
  if (readyAt === null) {
    stop(child);
    throw new Error(`the application did not finish its start-up calls: ${stderr.trim()}`);
  }
  const drawnMs = await firstFrame(child.pid, started, (info) => Number(info.split(' ')[0]) > 50);
  await sleep(idleMs);
  const memory = memoryOf(child.pid);
  stop(child);
  fs.rmSync(dir, { recursive: true, force: true });
  return { ms: readyAt - started, drawnMs, ...memory };
}

async function startFloor(floor, cold) {
  const { dir, env } = freshEnv(cold);
  const started = now();
  const child = spawn(floor, [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const ms = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the floor did not load its page')), 20000);
    child.stdout.on('data', (d) => {
      if (String(d).includes('ready')) {
        clearTimeout(timer);
        resolve(now() - started);
      }
    });
  });
  const drawnMs = await firstFrame(child.pid, started, (info) => /srgb\(18,52,86\)/.test(info));
  await sleep(idleMs);
  const memory = memoryOf(child.pid);
  stop(child);
  fs.rmSync(dir, { recursive: true, force: true });
  return { ms, drawnMs, ...memory };
}

async function main() {
  if (!fs.existsSync(app)) {
    console.error(`no application at ${app}: build it first (make build)`);
    process.exit(2);
  }
  const floor = buildFloor('webkit_floor');
  const fmt = (x) => x.toFixed(0);
  console.log(
    `runs: ${runs} of each kind; fresh data folders; memory measured after ${idleMs} ms idle` +
      (noCompositing ? '; accelerated compositing off' : ''),
  );
  for (const cold of [true, false]) {
    const appRuns = [];
    const floorRuns = [];
    if (!cold) {
      // Fill the shared cache once before timing warm starts.
      await startFloor(floor, false);
      await startApp(false);
    }
    // Alternate the two so drift of the machine's load hits both alike.
    for (let i = 0; i < runs; i++) {
      floorRuns.push(await startFloor(floor, cold));
      appRuns.push(await startApp(cold));
    }
    const summary = (xs) => ({
      median: median(xs.map((r) => r.ms)),
      drawn: median(xs.map((r) => r.drawnMs)),
      min: Math.min(...xs.map((r) => r.ms)),
      max: Math.max(...xs.map((r) => r.ms)),
      rss: median(xs.map((r) => r.rssMiB)),
      pss: median(xs.map((r) => r.pssMiB)),
      names: xs.at(-1).names.join(', '),
    });
    const a = summary(appRuns);
    const f = summary(floorRuns);
    const kind = cold ? 'cold (empty cache folder, as at the first start)' : 'warm (cache folder kept)';
    console.log(`\n${kind}`);
    console.log(`  start-up  application: median ${fmt(a.median)} ms (min ${fmt(a.min)}, max ${fmt(a.max)})`);
    console.log(`  start-up  floor:       median ${fmt(f.median)} ms (min ${fmt(f.min)}, max ${fmt(f.max)})`);
    console.log(
      `  first drawn frame: application ${fmt(a.drawn)} ms, floor ${fmt(f.drawn)} ms, ratio ${(a.drawn / f.drawn).toFixed(2)}`,
    );
    console.log(
      `  start-up  ratio to floor ${(a.median / f.median).toFixed(2)}; target at most 1.3: ` +
        (a.median / f.median <= 1.3 ? 'met' : 'MISSED'),
    );
    console.log(`  memory    application: RSS ${fmt(a.rss)} MiB, PSS ${fmt(a.pss)} MiB (${a.names})`);
    console.log(`  memory    floor:       RSS ${fmt(f.rss)} MiB, PSS ${fmt(f.pss)} MiB (${f.names})`);
    console.log(
      `  memory    ratio to floor RSS ${(a.rss / f.rss).toFixed(2)}, PSS ${(a.pss / f.pss).toFixed(2)}; ` +
        `target PSS at most the floor's: ${a.pss <= f.pss ? 'met' : 'MISSED'} (PSS sums)`,
    );
  }
  fs.rmSync(sharedCache, { recursive: true, force: true });
}

await inSession(main);
