// A 10 MB answer streamed into the real application under Xvfb (200,000
// deltas of 50 characters, sent in 30 writes over 10 s by the loopback
// provider of stream_app_bench.mjs), beside its floor in the same run: the
// same text appended in the same 30 pieces to the text area of a bare
// WebKitGTK page.
//
//   node bench/long_stream_bench.mjs [--app PATH] [--mb 10] [--only floor|app]
//
// The window's longest freeze is seen from outside: the status line ticks
// every 500 ms while the run lasts, so the longest stretch between two of its
// changes, from the request until the entry is saved, is the longest the
// window went without drawing. The floor page times its own frames: the
// longest stretch between two animation frames while it appends.
//
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { args, buildFloor, eachLine, inSession, loadAverage, option, root, sleep } from './lib/bench.mjs';

if (args.includes('--app')) process.env.VELLORA_APP = path.resolve(option('--app', ''));
const MB = Number(option('--mb', '10'));
const SIZE = 50;
const COUNT = Math.round((MB * 1024 * 1024) / SIZE);
const SPREAD_MS = 10000;
const PIECES = 30;

function startProvider() {
  const child = spawn(process.execPath, [path.join(root, 'bench/stream_app_bench.mjs'), '--provider', String(COUNT), String(SIZE), String(SPREAD_MS)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const provider = { port: 0, requests: [], close: () => child.kill('SIGTERM') };
  eachLine(child.stdout, (line) => {
    const [what, value] = line.split(' ');
    if (what === 'port') provider.port = Number(value);
    if (what === 'request') provider.requests.push(Number(value));
  });
  return new Promise((resolve) => {
    const timer = setInterval(() => {
      if (provider.port) {
        clearInterval(timer);
        resolve(provider);
      }
    }, 20);
  });
}

// The same prose as the provider's (stream_app_bench.mjs).
function prose() {
  const sentence = 'la riunione di martedì ha approvato il budget e fissato il rilascio a marzo, con la demo di Luca; ';
  let text = '';
  for (let item = 0; text.length < COUNT * SIZE; item++) {
    text += `- punto ${item}: ` + sentence.repeat(1 + (item % 3)).trim() + (item % 4 === 3 ? '\n\n' : '\n');
  }
  return text.slice(0, COUNT * SIZE);
}

async function floor() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-stream-floor-'));
  fs.writeFileSync(path.join(dir, 'text.js'), `window.TEXT = ${JSON.stringify(prose())};`);
  fs.writeFileSync(
    path.join(dir, 'floor.js'),
    `setTimeout(() => {
      const area = document.getElementById('area');
      const text = window.TEXT;
      let longest = 0;
      let last = performance.now();
      let running = true;
      const frame = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (running) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      let k = 0;
      const next = () => {
        const from = Math.floor((k * text.length) / ${PIECES});
        const to = Math.floor(((k + 1) * text.length) / ${PIECES});
        area.value += text.slice(from, to);
        area.scrollTop = area.scrollHeight;
        k += 1;
        if (k < ${PIECES}) setTimeout(next, ${SPREAD_MS / PIECES});
        else requestAnimationFrame(() => setTimeout(() => {
          running = false;
          document.title = 'longest ' + Math.round(Math.max(longest, performance.now() - last));
        }, 0));
      };
      next();
    }, 500);`,
  );
  fs.writeFileSync(
    path.join(dir, 'index.html'),
    '<!DOCTYPE html><html><body><textarea id="area" style="width:600px;height:500px"></textarea>' +
      '<script src="text.js"></script><script src="floor.js"></script></body></html>',
  );
  const child = spawn(buildFloor('webkit_page_floor'), [`file://${dir}/index.html`], {
    env: { ...process.env, WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const ms = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(NaN), 600000);
    eachLine(child.stdout, (line) => {
      const m = / longest (\d+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
  });
  child.kill('SIGTERM');
  fs.rmSync(dir, { recursive: true, force: true });
  return ms;
}

async function appRun(provider) {
  const { launchApp, readJson } = await import('../tests/e2e/lib/app.mjs');
  const app = await launchApp({
    label: 'long-stream-bench',
    settings: {
      providers: { custom: { enabled: true, model: 'bench-model', base_url: `http://127.0.0.1:${provider.port}/v1` } },
      active_provider: 'custom',
      timeout_secs: 600,
    },
  });
  try {
    app.focusEditor();
    await app.paste('Testo di prova per il banco di misura.');
    await sleep(500);
    const { x, y, width, height } = app.geometry;
    // The status line above the output pane.
    const rect = [x + 0.52 * width, y + 0.16 * height, 0.33 * width, 0.035 * height].map((n) => String(Math.round(n)));
    const watcher = spawn(buildFloor('x_watch', ['x11']), rect, { stdio: ['pipe', 'pipe', 'inherit'] });
    const changes = [];
    eachLine(watcher.stdout, (line) => {
      const [a] = line.split(' ');
      if (a !== 'period') changes.push(Number(a));
    });
    const seen = provider.requests.length;
    app.key('ctrl+Return');
    const history = app.file('history.json');
    let savedAt = null;
    for (const deadline = Date.now() + 600000; Date.now() < deadline && savedAt === null; ) {
      await sleep(200);
      const entries = fs.existsSync(history) ? readJson(history) : null;
      if (Array.isArray(entries) && entries.length > 0) savedAt = fs.statSync(history).mtimeMs;
    }
    await sleep(1000);
    watcher.stdin.end();
    await new Promise((r) => watcher.on('exit', r));
    const requestAt = provider.requests[seen];
    if (savedAt === null || requestAt === undefined) throw new Error('the run did not end with a saved entry');
    const during = [requestAt, ...changes.filter((at) => at > requestAt && at < savedAt), savedAt];
    let longest = 0;
    for (let i = 1; i < during.length; i++) longest = Math.max(longest, during[i] - during[i - 1]);
    return { longest, savedMs: savedAt - requestAt };
  } finally {
    await app.stop();
  }
}

async function main() {
  console.log(`load average at start: ${loadAverage()}`);
  const only = option('--only', '');
  const floorMs = only === 'app' ? NaN : await floor();
  if (only !== 'app') console.log(`${MB} MB appended in ${PIECES} pieces over ${SPREAD_MS} ms to a bare page's text area: longest stretch without a frame ${floorMs} ms`);
  if (only === 'floor') return;
  const provider = await startProvider();
  try {
    const r = await appRun(provider);
    console.log(`application: longest stretch without a change of the status line ${Math.round(r.longest)} ms (${(r.longest / floorMs).toFixed(1)}x the floor), entry saved ${Math.round(r.savedMs)} ms after the request`);
  } finally {
    provider.close();
  }
  console.log(`load average at end: ${loadAverage()}`);
}

inSession(main);
