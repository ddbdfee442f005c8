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
//  - application, while saving into a long history (5,000 entries, 85 MB):
//    the field holds a short text, "Salva nello storico" is clicked and the
//    field clicked again at once, then the burst is typed while the save is
//    under way and ended with Ctrl+Enter as when idle; the request must carry
//    the short text followed by every key, and the history must then hold the
//    saved entry.
//  - application, history search (2,000 entries): the keys go into the
//    history panel's search field, which starts nothing the provider sees; the
//    panel is grabbed every few milliseconds until it has been still for a
//    while (the caret does not blink: GTK's gtk-cursor-blink is off in the
//    configuration folders of this round and of the floor), and the moment of
//    the first grab equal to the last is the moment the page has drawn every
//    key and the list it keeps. The floor's field is timed the same way in
//    this round, so both sides carry the same lateness of at most one grab
//    period.
// The application's figure thus also holds one command's trip to the core and
// the provider (a few ms, spread over N keys). The floor is measured in every
// round too, its bursts alternated with the application's so that drift in
// the machine's load hits both alike. Ratios are what count on a noisy
// machine.
//
// Rounds are a table below (`rounds`); a round may bring its own data files
// (it then has an application of its own) and its own way to time the floor.
//
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
  args,
  buildFloor,
  capture,
  eachLine,
  inSession,
  loadAverage,
  makeHistory,
  median,
  now,
  option,
  quietConfig,
  sleep,
  untilStill,
} from './lib/bench.mjs';

const keys = Number(option('--keys', '150'));
const delayMs = Number(option('--delay', '5'));
const reps = Number(option('--reps', '5'));
const onlyRounds = args.flatMap((a, i) => (a === '--round' && args[i + 1] ? [args[i + 1]] : []));
if (option('--app', null)) process.env.VELLORA_APP = path.resolve(option('--app', null));

// The source field's rectangle in the window's 1280 x 820 layout (the page's
// own layout, measured once; the floor puts its textarea there).
const FIELD = { x: 33, y: 253, width: 582, height: 350 };
// The centre of "Salva nello storico" in the same layout.
const SAVE_BUTTON = [1174, 773];
// The history panel at the window's right edge, search field and list, left
// of the list's scroll bar (which fades out a while after the list changes).
const PANEL = { x: 905, y: 70, width: 360, height: 740 };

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

// Types `text`, then presses `endKey` if given (xdotool's "type" takes every
// word after it as text, so the key is a second xdotool run right after the
// first); resolves when both have ended.
function typeThen(text, endKey) {
  return new Promise((resolve, reject) => {
    const script = endKey ? 'xdotool type --delay "$1" "$2" && xdotool key "$3"' : 'xdotool type --delay "$1" "$2"';
    const child = spawn('sh', ['-c', script, 'sh', String(delayMs), text, endKey ?? ''], { stdio: 'ignore' });
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ended with ${code}`))));
  });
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

function geometryOf(window) {
  const shell = xdotool('getwindowgeometry', '--shell', window);
  const g = Object.fromEntries(shell.split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

async function startFloor(program) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-typing-floor-'));
  const env = { ...process.env, XDG_CONFIG_HOME: quietConfig(dir), XDG_CACHE_HOME: path.join(dir, 'cache') };
  if (args.includes('--floor-cpu-rendering')) env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = '1';
  const child = spawn(program, [FIELD.x, FIELD.y, FIELD.width, FIELD.height].map(String), {
    env,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const floor = { child, dir, lines: [], window: null };
  eachLine(child.stdout, (text) => floor.lines.push({ at: now(), text }));
  await waitFor(() => floor.lines.some((l) => l.text === 'ready'), 'the floor to load');
  floor.window = await waitFor(() => {
    try {
      return xdotool('search', '--onlyvisible', '--pid', String(child.pid)).split('\n').pop();
    } catch {
      return null;
    }
  }, 'the floor window');
  floor.geometry = geometryOf(floor.window);
  return floor;
}

// Brings `window` to the front with the keyboard focus and clicks into the
// field at `x`, `y` (window coordinates), then empties the field. No
// mousemove here waits with --sync: that waits for the pointer to move,
// forever when it is already there (the floor's field and the application's
// are at the same place); the X server keeps the move before the click.
async function focusField(window, x, y) {
  xdotool('windowraise', window);
  xdotool('windowfocus', '--sync', window);
  xdotool('mousemove', '--window', window, String(x), String(y));
  xdotool('click', '1');
  await sleep(150);
  xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
  await sleep(300);
}

const focusSource = (app) => focusField(app.window, FIELD.x + FIELD.width / 2, FIELD.y + FIELD.height / 2);

// `rect` of a window at `g`, in root pixels, a few pixels inside its border.
const inside = (g, rect) => ({ x: g.x + rect.x + 4, y: g.y + rect.y + 4, width: rect.width - 8, height: rect.height - 8 });

// Types `text` and gives the time per key until `rect` is drawn and still.
async function typeUntilStill(rect, text) {
  await untilStill(rect, Date.now(), { stillMs: 300 });
  const before = (await capture(rect)).hash;
  let typed = false;
  const t0 = Date.now();
  const typing = typeThen(text).then(() => (typed = true));
  const drawn = await untilStill(rect, t0, { limitMs: 30000, before, ready: () => typed });
  await typing;
  return drawn.ms / text.length;
}

const floorBursts = {
  async title(floor, text) {
    await focusField(floor.window, FIELD.x + FIELD.width / 2, FIELD.y + FIELD.height / 2);
    const seen = floor.lines.length;
    const started = now();
    await typeThen(text, 'ctrl+Return');
    const end = await waitFor(() => floor.lines.slice(seen).find((l) => l.text.startsWith('title end ')), 'the floor to see the last key');
    const length = Number(end.text.split(' ')[2]);
    if (length !== text.length) throw new Error(`the floor's field holds ${length} characters, typed ${text.length}`);
    return (end.at - started) / text.length;
  },
  async picture(floor, text) {
    await focusField(floor.window, FIELD.x + FIELD.width / 2, FIELD.y + FIELD.height / 2);
    return typeUntilStill(inside(floor.geometry, FIELD), text);
  },
};

const historyOf = (app) => app.json('history.json') ?? [];

// Types the burst, ends it with Ctrl+Enter and gives ms per key until the
// run's request, which must carry `before` and the burst; then waits until
// the history holds `entries` entries.
async function burstIntoRun(app, provider, before, text, entries) {
  provider.mode = 'quick';
  const count = provider.requests.length;
  const started = now();
  await typeThen(text, 'ctrl+Return');
  const request = await waitFor(() => provider.requests.length > count && provider.last(), 'the run to reach the provider');
  if (!JSON.parse(request.body).messages.some((m) => String(m.content).includes(before + text)))
    throw new Error('the request lacks some of the typed keys');
  // The run stores its entry; the next burst starts from a saved state.
  await waitFor(() => historyOf(app).length >= entries, 'the run to be saved', 60000);
  return (request.at - started) / text.length;
}

const providerSettings = (provider) => ({
  providers: { custom: { enabled: true, api_key: 'sk-bench', model: 'bench-model', base_url: provider.baseUrl, api_version: '' } },
  active_provider: 'custom',
  timeout_secs: 120,
});

// Every round types the same bursts into the floor and into the application.
// `burst(app, provider, text, i)` returns ms per key; `floor` names the way
// the floor is timed (`floorBursts`); `files` gives the round an application
// of its own with these data files, `quiet` one whose caret does not blink.
const rounds = [
  {
    name: 'idle',
    floor: 'title',
    async burst(app, provider, text) {
      await focusSource(app);
      return burstIntoRun(app, provider, '', text, historyOf(app).length + 1);
    },
  },
  {
    name: 'while a run streams',
    floor: 'title',
    async burst(app, provider, text) {
      await focusSource(app);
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
      const [bx, by] = SAVE_BUTTON;
      xdotool('mousemove', '--window', app.window, String(bx), String(by));
      xdotool('click', '1');
      const entry = await waitFor(() => historyOf(app).length > saved && historyOf(app).at(-1), 'the save');
      if (entry.input_text !== `avvio ${text}`) throw new Error(`the field held ${JSON.stringify(entry.input_text)}`);
      return ms;
    },
  },
  {
    name: 'while saving into 5,000 entries',
    floor: 'title',
    files: () => ({ 'history.json': makeHistory(5000, { lines: 55 }) }),
    async burst(app, provider, text, i) {
      await focusSource(app);
      const mark = `salvo ${i} `;
      xdotool('type', '--delay', '5', mark);
      // Read now: parsing 85 MB while the burst is timed would delay this
      // process's own note of the request.
      const entries = historyOf(app).length;
      await sleep(300);
      const [bx, by] = SAVE_BUTTON;
      xdotool('mousemove', '--window', app.window, String(bx), String(by));
      xdotool('click', '1');
      xdotool('mousemove', '--window', app.window, String(FIELD.x + FIELD.width / 2), String(FIELD.y + FIELD.height / 2));
      xdotool('click', '1');
      xdotool('key', 'ctrl+End');
      const ms = await burstIntoRun(app, provider, mark, text, entries + 2);
      if (!historyOf(app).some((e) => e.input_text === mark.trim() || e.input_text === mark))
        throw new Error('the save did not store the entry');
      return ms;
    },
  },
  {
    name: 'history search, 2,000 entries',
    floor: 'picture',
    quiet: true,
    files: () => ({ 'history.json': makeHistory(2000) }),
    async burst(app, provider, text) {
      xdotool('windowraise', app.window);
      xdotool('windowfocus', '--sync', app.window);
      if (!app.panelOpen) {
        // The panel puts the focus into its search field.
        xdotool('key', 'ctrl+h');
        await sleep(3000);
        app.panelOpen = true;
      }
      xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
      await sleep(300);
      return typeUntilStill(inside(app.geometry, PANEL), text);
    },
  },
];

async function main() {
  const { launchApp, appPath } = await import('../tests/e2e/lib/app.mjs');
  if (!fs.existsSync(appPath)) {
    console.error(`no application at ${appPath}: build it first (make build)`);
    process.exit(2);
  }
  const floorProgram = buildFloor('webkit_typing_floor');
  console.log(`${keys} keys ${delayMs} ms apart per burst, ${reps} bursts of each kind per round; load ${loadAverage()}`);
  const provider = await startProvider();
  const floor = await startFloor(floorProgram);
  const launch = ({ files = {}, quiet = false }) => {
    const reuse = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-typing-app-'));
    if (quiet) quietConfig(reuse);
    return launchApp({ label: 'typing-bench', reuse, settings: providerSettings(provider), files: { 'phrases.json': [], ...files } });
  };
  let shared = null;
  try {
    for (const round of rounds) {
      if (onlyRounds.length > 0 && !onlyRounds.includes(round.name)) continue;
      const own = round.files !== undefined || round.quiet;
      const app = own ? await launch({ files: round.files?.(), quiet: round.quiet }) : (shared ??= await launch({}));
      const floorMs = [];
      const appMs = [];
      try {
        for (let i = 0; i < reps; i++) {
          const text = burstText(keys, i);
          floorMs.push(await floorBursts[round.floor](floor, text));
          appMs.push(await round.burst(app, provider, text, i));
        }
      } finally {
        if (own) await app.stop();
      }
      const f = median(floorMs);
      const a = median(appMs);
      const fmt = (xs) => xs.map((x) => x.toFixed(1)).join(' ');
      console.log(`\n${round.name} (load ${loadAverage()})`);
      console.log(`  application: median ${a.toFixed(1)} ms per key (${fmt(appMs)})`);
      console.log(`  floor:       median ${f.toFixed(1)} ms per key (${fmt(floorMs)})`);
      console.log(`  ratio to floor ${(a / f).toFixed(2)}; target at most 1.5: ${a / f <= 1.5 ? 'met' : 'MISSED'}`);
    }
  } finally {
    await shared?.stop();
    floor.child.kill('SIGKILL');
    fs.rmSync(floor.dir, { recursive: true, force: true });
    provider.close();
  }
}

await inSession(main);
