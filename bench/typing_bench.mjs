// Typing cost of the real application beside its floor, a bare WebKitGTK
// window holding one textarea at the rectangle of the application's source
// field (bench/webkit_typing_floor.c, built here), in the same run.
//
//   node bench/typing_bench.mjs [--keys N] [--delay MS] [--reps N] [--app PATH] [--round NAME]...
//                               [--floor-cpu-rendering]
//
// The floor keeps the engine's defaults; --floor-cpu-rendering gives it Skia's
// CPU rasteriser, as the application uses, to tell the rasteriser's share.
//
// Each burst is N characters typed by xdotool with MS between keys into the
// focused field, then at once the key that ends the burst, all in one queue
// of X events. The page handles keys in order, so the moment it acts on the
// last key is the moment it has had every character before it. The figure is
// (that moment - the start of the burst) / N: the pace at which the page takes
// keys; it cannot go below the typing delay, and a page that falls behind the
// typist is seen as a higher pace.
//
// How "the page acted on the last key" is seen from outside, with no test
// hook in the shipped binary:
//  - floor: the last key makes its page write the field's length into the
//    title, which the program prints the moment it changes;
//  - application, idle: the last key is Ctrl+Enter, which starts a run; the
//    loopback provider here notes when the request arrives, and its body
//    carries the text, so every key is checked too;
//  - application, while a run streams: the provider is streaming a long answer
//    slowly; the last key is Escape, which stops the run, and the provider
//    notes when the connection closes. The text is then checked by clicking
//    "Salva nello storico" (once the window is quiet) and reading history.json.
// The application's figure thus also holds one command's trip to the core and
// the provider (a few ms, spread over N keys). The floor is measured in every
// round too, its bursts alternated with the application's so that drift in
// the machine's load hits both alike. Ratios are what count on a noisy
// machine.
//
// Rounds are a table below (`rounds`); a round may prepare the application's
// data folder and start its own work around each burst.
//
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
};
const keys = Number(option('--keys', '150'));
const delayMs = Number(option('--delay', '5'));
const reps = Number(option('--reps', '5'));
const onlyRounds = args.flatMap((a, i) => (a === '--round' && args[i + 1] ? [args[i + 1]] : []));
if (option('--app', null)) process.env.VELLORA_APP = path.resolve(option('--app', null));

// The source field's rectangle in the window's 1280 x 820 layout (the page's
// own layout, measured once; the floor puts its textarea there).
const FIELD = { x: 33, y: 253, width: 582, height: 350 };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.timeOrigin + performance.now();
const xdotool = (...a) => execFileSync('xdotool', a, { encoding: 'utf8' }).trim();

async function waitFor(test, what, ms = 20000) {
  const deadline = now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}

// Lower-case letters and blanks only: xdotool types them without modifiers.
function burstText(n, seed) {
  const words = ['lorem', 'ipsum', 'dolor', 'sit', 'amet', 'velit', 'esse', 'cillum', 'fugiat', 'nulla'];
  let s = '';
  for (let i = seed; s.length < n; i++) s += words[i % words.length] + ' ';
  return s.slice(0, n - 1) + 'z';
}

// Types `text`, then presses `endKey` (xdotool's "type" takes every word after
// it as text, so the key is a second xdotool run right after the first);
// resolves when both have ended.
function typeThen(text, endKey) {
  return new Promise((resolve, reject) => {
    const script = 'xdotool type --delay "$1" "$2" && xdotool key "$3"';
    const child = spawn('sh', ['-c', script, 'sh', String(delayMs), text, endKey], { stdio: 'ignore' });
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ended with ${code}`))));
  });
}

function buildFloor() {
  const source = path.join(root, 'bench/webkit_typing_floor.c');
  const out = path.join(root, 'build/bench/webkit_typing_floor');
  if (fs.existsSync(out) && fs.statSync(out).mtimeMs >= fs.statSync(source).mtimeMs) return out;
  fs.mkdirSync(path.dirname(out), { recursive: true });
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' });
  execFileSync('sh', ['-c', `cc -O2 -Wall -Werror -o '${out}' '${source}' ${flags.trim()}`], { stdio: 'inherit' });
  return out;
}

// A loopback provider of the OpenAI dialect. `mode` picks the answer to the
// next request: "quick" (one short piece, at once) or "slow" (a piece every
// 30 ms until the client goes away, at most 150 s). It notes when each
// request arrives and when its connection closes.
async function startProvider() {
  const provider = { mode: 'quick', requests: [] };
  const piece = (text) => `data: ${JSON.stringify({ choices: [{ delta: { content: text }, index: 0 }] })}\n\n`;
  const server = http.createServer((req, res) => {
    const record = { at: now(), body: '', closedAt: null };
    req.on('data', (d) => (record.body += d));
    res.on('close', () => (record.closedAt = now()));
    req.on('end', () => {
      provider.requests.push(record);
      if (req.method === 'GET') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ data: [{ id: 'bench-model' }] }));
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      if (provider.mode === 'quick') {
        res.end(piece('Fatto.') + 'data: [DONE]\n\n');
        return;
      }
      let n = 0;
      const timer = setInterval(() => {
        if (res.destroyed || n++ > 5000) {
          clearInterval(timer);
          res.end();
          return;
        }
        res.write(piece(`riga ${n} di una risposta che arriva un poco alla volta\n`));
      }, 30);
      res.on('close', () => clearInterval(timer));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  provider.baseUrl = `http://127.0.0.1:${server.address().port}/v1`;
  provider.close = () => server.close();
  provider.last = () => provider.requests.at(-1);
  return provider;
}

async function startFloor(program) {
  const env = { ...process.env };
  if (args.includes('--floor-cpu-rendering')) env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = '1';
  const child = spawn(program, [FIELD.x, FIELD.y, FIELD.width, FIELD.height].map(String), {
    env,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const floor = { child, lines: [], window: null };
  let buffer = '';
  child.stdout.on('data', (d) => {
    buffer += d;
    for (let at = buffer.indexOf('\n'); at >= 0; at = buffer.indexOf('\n')) {
      floor.lines.push({ at: now(), text: buffer.slice(0, at) });
      buffer = buffer.slice(at + 1);
    }
  });
  await waitFor(() => floor.lines.some((l) => l.text === 'ready'), 'the floor to load');
  floor.window = await waitFor(() => {
    try {
      return xdotool('search', '--onlyvisible', '--pid', String(child.pid)).split('\n').pop();
    } catch {
      return null;
    }
  }, 'the floor window');
  return floor;
}

// Brings `window` to the front with the keyboard focus and clicks into the
// field at `x`, `y` (window coordinates), then empties the field.
async function focusField(window, x, y) {
  xdotool('windowraise', window);
  xdotool('windowfocus', '--sync', window);
  xdotool('mousemove', '--window', window, '--sync', String(x), String(y));
  xdotool('click', '1');
  await sleep(150);
  xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
  await sleep(300);
}

async function floorBurst(floor, text) {
  await focusField(floor.window, FIELD.x + FIELD.width / 2, FIELD.y + FIELD.height / 2);
  const seen = floor.lines.length;
  const started = now();
  await typeThen(text, 'ctrl+Return');
  const end = await waitFor(() => floor.lines.slice(seen).find((l) => l.text.startsWith('title end ')), 'the floor to see the last key');
  const length = Number(end.text.split(' ')[2]);
  if (length !== text.length) throw new Error(`the floor's field holds ${length} characters, typed ${text.length}`);
  return (end.at - started) / text.length;
}

const historyOf = (app) => app.json('history.json') ?? [];

// Every round types the same bursts into the floor and into the application.
// `burst(app, provider, text)` returns ms per key.
const rounds = [
  {
    name: 'idle',
    async burst(app, provider, text) {
      await focusField(app.window, FIELD.x + FIELD.width / 2, FIELD.y + FIELD.height / 2);
      provider.mode = 'quick';
      const count = provider.requests.length;
      const saved = historyOf(app).length;
      const started = now();
      await typeThen(text, 'ctrl+Return');
      const request = await waitFor(() => provider.requests.length > count && provider.last(), 'the run to reach the provider');
      if (!JSON.parse(request.body).messages.some((m) => String(m.content).includes(text)))
        throw new Error('the request lacks some of the typed keys');
      // The run stores its entry; the next burst starts from a saved state.
      await waitFor(() => historyOf(app).length > saved, 'the run to be saved');
      return (request.at - started) / text.length;
    },
  },
  {
    name: 'while a run streams',
    async burst(app, provider, text) {
      await focusField(app.window, FIELD.x + FIELD.width / 2, FIELD.y + FIELD.height / 2);
      provider.mode = 'slow';
      const count = provider.requests.length;
      xdotool('type', '--delay', '5', 'avvio ');
      xdotool('key', 'ctrl+Return');
      const request = await waitFor(() => provider.requests.length > count && provider.last(), 'the run to reach the provider');
      await sleep(400);
      const started = now();
      await typeThen(text, 'Escape');
      await waitFor(() => request.closedAt, 'Escape to stop the run', 160000);
      const ms = (request.closedAt - started) / text.length;
      // Check what the field holds through the store.
      await sleep(500);
      const saved = historyOf(app).length;
      const [bx, by] = app.saveButton;
      xdotool('mousemove', '--window', app.window, '--sync', String(bx), String(by));
      xdotool('click', '1');
      const entry = await waitFor(() => historyOf(app).length > saved && historyOf(app).at(-1), 'the save');
      if (entry.input_text !== `avvio ${text}`) throw new Error(`the field held ${JSON.stringify(entry.input_text)}`);
      return ms;
    },
  },
];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function main() {
  const { launchApp, appPath } = await import('../tests/e2e/lib/app.mjs');
  if (!fs.existsSync(appPath)) {
    console.error(`no application at ${appPath}: build it first (make build)`);
    process.exit(2);
  }
  const floorProgram = buildFloor();
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`${keys} keys ${delayMs} ms apart per burst, ${reps} bursts of each kind per round; load ${load}`);
  const provider = await startProvider();
  const floor = await startFloor(floorProgram);
  const app = await launchApp({
    label: 'typing-bench',
    settings: {
      providers: { custom: { enabled: true, api_key: 'sk-bench', model: 'bench-model', base_url: provider.baseUrl, api_version: '' } },
      active_provider: 'custom',
      timeout_secs: 120,
    },
    files: { 'phrases.json': [] },
  });
  // The centre of "Salva nello storico" in the same layout.
  app.saveButton = [1174, 773];
  try {
    for (const round of rounds) {
      if (onlyRounds.length > 0 && !onlyRounds.includes(round.name)) continue;
      const floorMs = [];
      const appMs = [];
      for (let i = 0; i < reps; i++) {
        const text = burstText(keys, i);
        floorMs.push(await floorBurst(floor, text));
        appMs.push(await round.burst(app, provider, text));
      }
      const f = median(floorMs);
      const a = median(appMs);
      const fmt = (xs) => xs.map((x) => x.toFixed(1)).join(' ');
      console.log(`\n${round.name}`);
      console.log(`  application: median ${a.toFixed(1)} ms per key (${fmt(appMs)})`);
      console.log(`  floor:       median ${f.toFixed(1)} ms per key (${fmt(floorMs)})`);
      console.log(`  ratio to floor ${(a / f).toFixed(2)}; target at most 1.5: ${a / f <= 1.5 ? 'met' : 'MISSED'}`);
    }
  } finally {
    await app.stop();
    floor.child.kill('SIGKILL');
    provider.close();
  }
}

if (!process.env.VELLORA_TEST_SESSION) {
  const child = spawn(path.join(root, 'scripts/test-session.sh'), [process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
  });
  child.on('exit', (code) => process.exit(code ?? 1));
} else {
  await main();
}
