// What the benchmarks that drive the real window share: their options, the
// medians they print, the machine's load, the floor programs they build, the
// screen captures they time by, and the display and session bus they run in.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const args = process.argv.slice(2);

export function option(name, fallback) {
  const at = args.indexOf(name);
  return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const now = () => performance.timeOrigin + performance.now();
export const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// Of the finite values: a run that saw nothing gives NaN.
export function median(xs) {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// Builds bench/NAME.c into build/bench/NAME unless that is newer.
export function buildFloor(name, packages = ['webkit2gtk-4.1', 'gtk+-3.0']) {
  const source = path.join(root, `bench/${name}.c`);
  const out = path.join(root, `build/bench/${name}`);
  if (fs.existsSync(out) && fs.statSync(out).mtimeMs >= fs.statSync(source).mtimeMs) return out;
  fs.mkdirSync(path.dirname(out), { recursive: true });
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', ...packages], { encoding: 'utf8' });
  execFileSync('sh', ['-c', `cc -O2 -Wall -Werror -o '${out}' '${source}' ${flags.trim()}`], { stdio: 'inherit' });
  return out;
}

// Calls `fn` with each whole line a child process writes to `stream`.
export function eachLine(stream, fn) {
  let buffer = '';
  stream.on('data', (d) => {
    buffer += d;
    for (let at = buffer.indexOf('\n'); at >= 0; at = buffer.indexOf('\n')) {
      const line = buffer.slice(0, at);
      buffer = buffer.slice(at + 1);
      fn(line);
    }
  });
}

const watcher = () => buildFloor('x_watch', ['x11']);
const rectArgs = ({ x, y, width, height }) => [x, y, width, height].map((n) => String(Math.round(n)));

// A hash of the screen's rectangle { x, y, width, height } (root window
// pixels), with the time the grab started.
export function capture(rect) {
  const [at, hash] = execFileSync(watcher(), [...rectArgs(rect), '--once'], { encoding: 'utf8' }).trim().split(' ');
  return Promise.resolve({ at: Number(at), hash });
}

// Watches `rect` until it has not changed for `stillMs` after `t0` (and, if
// `ready` is given, until it says so: a window that has not started drawing
// is still too; and, if `before` is given, until it differs from that).
// `ms` is the time after `t0` of the first grab equal to the final picture,
// `firstMs` that of the first one that differs from `before`; both are late
// by at most one grab period (a few milliseconds, printed as `periodMs`).
export async function untilStill(rect, t0, { stillMs = 1500, limitMs = 15000, before = null, ready = () => true } = {}) {
  const child = spawn(watcher(), rectArgs(rect), { stdio: ['pipe', 'pipe', 'inherit'] });
  const changes = [];
  let periodMs = NaN;
  eachLine(child.stdout, (line) => {
    const [a, b] = line.split(' ');
    if (a === 'period') periodMs = Number(b);
    else changes.push({ at: Number(a), hash: b });
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  while (Date.now() - t0 < limitMs) {
    const last = changes.at(-1);
    if (last && ready() && (before === null || last.hash !== before) && Date.now() - Math.max(last.at, t0) > stillMs) break;
    await sleep(5);
  }
  child.stdin.end();
  await exited;
  if (changes.length === 0) throw new Error('the screen could not be watched');
  const final = changes.at(-1).hash;
  let i = changes.length - 1;
  while (i > 0 && changes[i - 1].hash === final) i--;
  const changed = before === null ? undefined : changes.find((c) => c.hash !== before);
  return {
    ms: changes[i].at - t0,
    firstMs: changed ? changed.at - t0 : NaN,
    periodMs,
  };
}

// A configuration folder in `dir` whose GTK settings stop the caret's
// blinking, so that a still field is a still picture.
export function quietConfig(dir) {
  fs.mkdirSync(path.join(dir, 'config/gtk-3.0'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'config/gtk-3.0/settings.ini'), '[Settings]\ngtk-cursor-blink = false\n');
  return path.join(dir, 'config');
}

// History entries one minute apart, of about 12 KB with `lines` = 40 (2,000
// entries: 24 MB), 17 KB with 55 (5,000: 85 MB); every hundredth one's
// source holds `mark`, so a search for it keeps a few.
export function makeHistory(count, { lines = 40, mark = 'budget 17' } = {}) {
  const para = 'La riunione di martedì ha fissato il rilascio a marzo e la demo di Luca. ';
  const list = [];
  for (let i = 0; i < count; i++) {
    const text = `Nota ${i}: ` + para.repeat(lines);
    list.push({
      id: `e${i}`,
      created_at: new Date(Date.UTC(2026, 0, 1) + i * 60000).toISOString(),
      category: i % 2 ? 'Documentazione tecnica' : 'Email',
      provider: i % 3 ? 'custom' : 'manuale',
      model: i % 3 ? 'bench-model' : '',
      input_text: text + (i % 100 === 17 ? ` ${mark}` : ''),
      sent_text: text,
      output_markdown: `# Nota ${i}\n\n` + ('- ' + para + '\n').repeat(2 * lines),
      title: `Nota ${i}: la riunione di martedì`,
    });
  }
  return list;
}

// Runs `main` with a display and a session bus: without them, re-runs this
// program under scripts/test-session.sh.
export async function inSession(main) {
  if (process.env.VELLORA_TEST_SESSION) return main();
  const child = spawn(path.join(root, 'scripts/test-session.sh'), [process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
  });
  child.on('exit', (code) => process.exit(code ?? 1));
}

// `pid` and every process below it (the web engine's processes).
export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // the process ended while we looked
    }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

// The proportional set size of `pid` and its descendants: in all (MiB), per
// process (`byPid`), with the processes' names.
export function processMemory(pid) {
  let pss = 0;
  const byPid = new Map();
  const names = [];
  const pids = [];
  for (const p of descendants(pid)) {
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const mib = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) / 1024;
      pss += mib;
      byPid.set(p, mib);
      names.push(fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim());
      pids.push(p);
    } catch {
      // gone
    }
  }
  return { pssMiB: pss, byPid, names, pids };
}
