// Typing into the real application's source field while "Salva nello
// storico" saves into a long history (5,000 entries, about 85 MB), beside
// the same typing with an empty history and beside the floor: a bare
// WebKitGTK window (the engine's default settings) holding one textarea at
// the same size and place (bench/textarea_floor.c, built here). All in the
// same run, under Xvfb.
//
//   node bench/typing_history_bench.mjs [--keys N] [--runs N] [--entries N] [--app PATH]
//
// A round: the field holds a short text; for the saving round "Salva nello
// storico" is clicked and the field clicked again at once; then N keys are
// typed by xdotool 5 ms apart. Seen from outside: the field's region is
// captured back to back until it has been still for a while (the caret does
// not blink: GTK's gtk-cursor-blink is off in the rounds' configuration
// folder), and the time from the first key to the start of the first capture
// that equals the last one, divided by N, is the figure per key: the page
// has every key and has drawn it. For the saving round the entry is checked
// to have been stored.
//
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
};
const keys = Number(option('--keys', '40'));
const runs = Number(option('--runs', '3'));
const entries = Number(option('--entries', '5000'));
if (args.includes('--app')) process.env.VELLORA_APP = path.resolve(option('--app', ''));
const TYPED = 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(10).slice(0, keys);

// The source field of the 1280x820 window while no provider is configured
// (the hint above the field is shown), in window pixels.
const FIELD = { x: 33, y: 262, width: 582, height: 276 };

function buildFloor() {
  const source = path.join(root, 'bench/textarea_floor.c');
  const out = path.join(root, 'build/bench/textarea_floor');
  if (fs.existsSync(out) && fs.statSync(out).mtimeMs >= fs.statSync(source).mtimeMs) return out;
  fs.mkdirSync(path.dirname(out), { recursive: true });
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' });
  execFileSync('sh', ['-c', `cc -O2 -o '${out}' '${source}' ${flags.trim()}`], { stdio: 'inherit' });
  return out;
}

// About 17 KB an entry.
function makeHistory(count) {
  const para = 'La riunione di martedì ha fissato il rilascio a marzo e la demo di Luca. ';
  const list = [];
  for (let i = 0; i < count; i++) {
    const text = `Nota ${i}: ` + para.repeat(55);
    list.push({
      id: `e${i}`,
      created_at: new Date(Date.UTC(2026, 0, 1) + i * 60000).toISOString(),
      category: 'Documentazione tecnica',
      provider: 'manuale',
      model: '',
      input_text: text,
      sent_text: text,
      output_markdown: `# Nota ${i}\n\n` + ('- ' + para + '\n').repeat(110),
      title: `Nota ${i}: la riunione di martedì`,
    });
  }
  return list;
}

// A configuration folder whose GTK settings stop the caret's blinking.
function quietConfig(dir) {
  fs.mkdirSync(path.join(dir, 'config/gtk-3.0'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'config/gtk-3.0/settings.ini'), '[Settings]\ngtk-cursor-blink = false\n');
}

function capture(win) {
  const at = Date.now();
  const geometry = `${FIELD.width - 8}x${FIELD.height - 8}+${win.x + FIELD.x + 4}+${win.y + FIELD.y + 4}`;
  return new Promise((resolve) => {
    const child = spawn('sh', ['-c', `import -window root -crop ${geometry} rgb:- | md5sum`], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('exit', () => resolve({ at, hash: out.trim() }));
  });
}

// Types the keys; gives the time per key until the field is drawn and still.
async function typeAndTime(win, stillMs = 1500, limitMs = 30000) {
  const before = (await capture(win)).hash;
  const t0 = Date.now();
  const typing = new Promise((resolve) =>
    spawn('xdotool', ['type', '--delay', '5', '--clearmodifiers', TYPED], { stdio: 'ignore' }).on('exit', resolve),
  );
  const shots = [];
  let lastChange = t0;
  let typed = false;
  typing.then(() => (typed = true));
  while (Date.now() - t0 < limitMs) {
    const shot = await capture(win);
    if (shots.length === 0 || shot.hash !== shots.at(-1).hash) lastChange = shot.at;
    shots.push(shot);
    // A window that is not drawing at all is still too: wait for the keys.
    if (typed && shot.hash !== before && shot.at - lastChange > stillMs) break;
  }
  await typing;
  const final = shots.at(-1).hash;
  let i = shots.length - 1;
  while (i > 0 && shots[i - 1].hash === final) i--;
  return (shots[i].at - t0) / keys;
}

function windowOf(pid) {
  try {
    const id = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' })
      .trim()
      .split('\n')
      .pop();
    const shell = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
    const g = Object.fromEntries(shell.trim().split('\n').map((l) => l.split('=')));
    return { id, x: Number(g.X), y: Number(g.Y) };
  } catch {
    return null;
  }
}

async function floorRound(floor, lib) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-typing-floor-'));
  quietConfig(dir);
  const child = spawn(floor, [String(FIELD.x), String(FIELD.y), String(FIELD.width), String(FIELD.height)], {
    env: { ...process.env, XDG_CONFIG_HOME: path.join(dir, 'config'), XDG_CACHE_HOME: path.join(dir, 'cache') },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  try {
    await new Promise((resolve) => child.stdout.on('data', (d) => String(d).includes('ready') && resolve()));
    const win = await lib.waitUntil(() => windowOf(child.pid), 'the floor window');
    execFileSync('xdotool', ['windowfocus', '--sync', win.id]);
    await lib.sleep(1000);
    return await typeAndTime(win);
  } finally {
    child.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function appRound(lib, history, saving) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-typing-app-'));
  quietConfig(dir);
  const app = await lib.launchApp({ label: 'typing-bench', reuse: dir, files: history ? { 'history.json': history } : {} });
  try {
    app.click((FIELD.x + FIELD.width / 2) / 1280, (FIELD.y + FIELD.height / 2) / 820);
    await app.paste('Testo di prova: ');
    await lib.sleep(2000);
    if (saving) {
      // "Salva nello storico", then straight back into the field.
      app.click(1175 / 1280, 772 / 820);
      app.click((FIELD.x + FIELD.width / 2) / 1280, (FIELD.y + FIELD.height / 2) / 820);
      app.key('ctrl+End');
    }
    const perKey = await typeAndTime(app.geometry);
    if (saving) {
      const stored = lib.readJson(app.file('history.json'));
      if (!Array.isArray(stored) || stored.length !== history.length + 1) throw new Error('the save did not store the entry');
    }
    return perKey;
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
  const floor = buildFloor();
  const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`application ${lib.appPath}; ${keys} keys 5 ms apart, ${runs} runs; load average at the start ${load()}`);
  const history = makeHistory(entries);
  const size = JSON.stringify(history).length / 1e6;
  const rounds = { floor: [], empty: [], saving: [] };
  for (let i = 0; i < runs; i++) {
    rounds.floor.push(await floorRound(floor, lib));
    rounds.empty.push(await appRound(lib, null, false));
    rounds.saving.push(await appRound(lib, history, true));
  }
  const f = median(rounds.floor);
  const show = (what, xs) => {
    const a = median(xs);
    const verdict = a / f <= 1.5 ? 'met' : 'MISSED';
    console.log(`  ${what}: ${a.toFixed(1)} ms per key; floor ${f.toFixed(1)} ms; ratio ${(a / f).toFixed(2)} (target 1.5: ${verdict})`);
  };
  console.log('');
  show('empty history', rounds.empty);
  show(`while saving into ${entries} entries (${size.toFixed(0)} MB)`, rounds.saving);
  console.log(`  runs (ms per key): floor ${rounds.floor.map((x) => x.toFixed(1)).join(', ')}; ` +
    `empty ${rounds.empty.map((x) => x.toFixed(1)).join(', ')}; saving ${rounds.saving.map((x) => x.toFixed(1)).join(', ')}`);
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
