// A fast answer streamed into the real application under Xvfb, beside its
// floor in the same run: the same bytes from the same loopback provider read
// by a bare `curl` transfer.
//
//   node bench/stream_app_bench.mjs [--runs N] [--app PATH]
//
// Three shapes: 20,000 deltas of 50 characters (1 MB) and 5,000 deltas of 100
// characters, each sent by the provider in one write as soon as the request
// has arrived, and the same megabyte spread over 3 s (30 writes), to see the
// ticker tick while text arrives. The provider is a Node server in a process
// of its own and notes the request's arrival. For every run the application is started afresh (empty data
// folder, the custom provider pointed at the server), a source text is pasted
// and Ctrl+Enter pressed. Seen from outside only:
//   - first text drawn: from the request's arrival until a screenshot of the
//     output pane (a strip of its first text lines) differs from the same
//     strip taken before the run; screenshots are taken back to back, and the
//     time of a capture is its start, so the figure is late by at most one
//     capture period (printed);
//   - the ticker: the status line above the pane, cropped from the same
//     screenshots; its longest stretch without a change between the request
//     and the end of the stream is printed (the page ticks every 500 ms and
//     the text changes at every tick while characters arrive);
//   - entry saved: the modification time of "history.json" once it holds the
//     run's entry, minus the request's arrival.
// The floor: `curl` posting to the same server, its time to the first body
// byte and to the last.
//
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { args, eachLine, inSession, loadAverage, median, option } from './lib/bench.mjs';

const runs = Number(option('--runs', '3'));
if (args.includes('--app')) process.env.VELLORA_APP = path.resolve(option('--app', ''));

const SHAPES = [
  { name: '20,000 deltas x 50 chars (1 MB)', count: 20000, size: 50, firstMs: 1000, savedMs: 3000 },
  { name: '5,000 deltas x 100 chars', count: 5000, size: 100, firstMs: null, savedMs: 600 },
  // The same megabyte spread over 3 s, in 30 writes: the ticker must tick on.
  { name: '20,000 deltas x 50 chars (1 MB) over 3 s', count: 20000, size: 50, spreadMs: 3000, firstMs: 1000, savedMs: null },
];

// Prose in paragraphs of list items, cut into pieces of `size` characters
// wherever the cut falls (mid-word, as a provider's deltas do).
function sseBody(count, size) {
  const sentence = 'la riunione di martedì ha approvato il budget e fissato il rilascio a marzo, con la demo di Luca; ';
  let prose = '';
  for (let item = 0; prose.length < count * size; item++) {
    prose += `- punto ${item}: ` + sentence.repeat(1 + (item % 3)).trim() + (item % 4 === 3 ? '\n\n' : '\n');
  }
  prose = prose.slice(0, count * size);
  let body = '';
  for (let i = 0; i < count; i++) {
    const piece = prose.slice(i * size, (i + 1) * size);
    body += `data: ${JSON.stringify({ choices: [{ delta: { content: piece }, index: 0 }] })}\n\n`;
  }
  return { body: body + 'data: [DONE]\n\n', text: prose };
}

// The loopback provider runs in a process of its own (this file with
// --provider COUNT SIZE), so the screenshots taken here never delay it; it
// prints its port, then the arrival time of every POST.
function serveProvider(count, size, spreadMs) {
  const { body } = sseBody(count, size);
  // Cut at event boundaries into 30 writes `spreadMs / 30` apart, or one write.
  const events = body.split('\n\n').filter(Boolean).map((e) => e + '\n\n');
  const parts = [];
  const pieces = spreadMs > 0 ? 30 : 1;
  for (let k = 0; k < pieces; k++) {
    parts.push(events.slice(Math.floor((k * events.length) / pieces), Math.floor(((k + 1) * events.length) / pieces)).join(''));
  }
  const server = http.createServer((req, res) => {
    if (req.method !== 'POST') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"data":[{"id":"bench-model"}]}');
      return;
    }
    process.stdout.write(`request ${Date.now()}\n`);
    req.resume();
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    let k = 0;
    const next = () => {
      if (k === parts.length - 1) return res.end(parts[k]);
      res.write(parts[k++]);
      setTimeout(next, spreadMs / pieces);
    };
    next();
  });
  server.listen(0, '127.0.0.1', () => process.stdout.write(`port ${server.address().port}\n`));
}

function startProvider(shape) {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--provider', String(shape.count), String(shape.size), String(shape.spreadMs ?? 0)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const provider = { port: 0, requests: [], close: () => child.kill('SIGTERM') };
  eachLine(child.stdout, (line) => {
    const [what, value] = line.split(' ');
    if (what === 'port') provider.port = Number(value);
    if (what === 'request') provider.requests.push(Number(value));
  });
  return new Promise((resolve, reject) => {
    const timer = setInterval(() => {
      if (provider.port) {
        clearInterval(timer);
        resolve(provider);
      }
    }, 20);
    child.on('exit', () => reject(new Error('the provider ended')));
  });
}

// Asynchronous: the provider answers from this process's event loop.
function curlFloor(provider) {
  return new Promise((resolve, reject) => {
    const child = spawn(
      'curl',
      ['-s', '-o', '/dev/null', '-X', 'POST', '-d', '{}', '-w', '%{time_starttransfer} %{time_total}',
        `http://127.0.0.1:${provider.port}/v1/chat/completions`],
      { env: { ...process.env, http_proxy: '', HTTP_PROXY: '', no_proxy: '*' } },
    );
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('error', reject);
    child.on('exit', () => {
      const [first, total] = out.trim().split(' ').map((s) => Number(s) * 1000);
      resolve({ first, total });
    });
  });
}

// Two strips of the window, as raw pixels: the status line and the first
// lines of the output pane. Fractions of the window found on the 1280x820
// window: the status line sits above the pane's text area in the right half.
function capture(app) {
  const { x, y, width, height } = app.geometry;
  const box = (fx, fy, fw, fh) =>
    `${Math.round(fw * width)}x${Math.round(fh * height)}+${Math.round(x + fx * width)}+${Math.round(y + fy * height)}`;
  const at = Date.now();
  const script =
    `import -window root -crop ${box(0.52, 0.2, 0.45, 0.3)} rgb:- | md5sum; ` +
    `import -window root -crop ${box(0.52, 0.16, 0.33, 0.035)} rgb:- | md5sum`;
  return new Promise((resolve) => {
    const child = spawn('sh', ['-c', script], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('exit', () => {
      const [pane, status] = out.trim().split('\n');
      resolve({ at, pane, status });
    });
  });
}

async function oneRun(lib, provider, shape) {
  const { launchApp, sleep } = lib;
  const { text } = sseBody(shape.count, shape.size);
  const seen = provider.requests.length;
  const app = await launchApp({
    label: 'stream-bench',
    settings: {
      providers: { custom: { enabled: true, model: 'bench-model', base_url: `http://127.0.0.1:${provider.port}/v1` } },
      active_provider: 'custom',
      timeout_secs: 60,
    },
  });
  try {
    app.focusEditor();
    await app.paste('Testo di prova per il banco di misura.');
    await sleep(300);
    const before = await capture(app);
    app.key('ctrl+Return');
    const shots = [];
    const deadline = Date.now() + 30000;
    let savedAt = null;
    const history = app.file('history.json');
    // Until the entry is saved and the pane has been seen to change (which,
    // when the window is starved, may come only after the save).
    while (Date.now() < deadline) {
      const shot = await capture(app);
      shots.push(shot);
      if (savedAt !== null) {
        if (shot.pane !== before.pane) break;
        continue;
      }
      if (fs.existsSync(history)) {
        const entries = lib.readJson(history);
        if (Array.isArray(entries) && entries.length > 0) {
          savedAt = fs.statSync(history).mtimeMs;
          if (shot.pane !== before.pane) break;
        }
      }
    }
    const requestAt = provider.requests[seen];
    if (savedAt === null || requestAt === undefined) throw new Error('the run did not end with a saved entry');
    const stored = lib.readJson(history)[0];
    if (stored.output_markdown.length !== text.trim().length) throw new Error('the stored answer is not the streamed text');
    const after = shots.filter((s) => s.at >= requestAt);
    const firstDrawn = after.find((s) => s.pane !== before.pane);
    let gap = 0;
    let last = requestAt;
    let lastStatus = before.status;
    for (const s of after) {
      if (s.at > savedAt) break;
      if (s.status !== lastStatus) {
        gap = Math.max(gap, s.at - last);
        last = s.at;
        lastStatus = s.status;
      }
    }
    gap = Math.max(gap, Math.min(savedAt, after.at(-1)?.at ?? savedAt) - last);
    const periods = shots.slice(1).map((s, i) => s.at - shots[i].at);
    await sleep(200);
    return {
      firstMs: firstDrawn ? firstDrawn.at - requestAt : NaN,
      savedMs: savedAt - requestAt,
      tickerGapMs: gap,
      captureMs: median(periods),
    };
  } finally {
    await app.stop();
  }
}

async function main() {
  const lib = await import('../tests/e2e/lib/app.mjs');
  if (!fs.existsSync(lib.appPath)) {
    console.error(`no application at ${lib.appPath}: build it first (make build)`);
    process.exit(2);
  }
  const load = loadAverage();
  console.log(`application ${lib.appPath}; ${runs} runs per shape; load average at the start ${load}`);
  for (const shape of SHAPES) {
    const provider = await startProvider(shape);
    try {
      const app = [];
      const floor = [];
      for (let i = 0; i < runs; i++) {
        floor.push(await curlFloor(provider));
        app.push(await oneRun(lib, provider, shape));
      }
      const m = (xs, k) => median(xs.map((r) => r[k]));
      const fFirst = m(floor, 'first');
      const fTotal = m(floor, 'total');
      const aFirst = m(app, 'firstMs');
      const aSaved = m(app, 'savedMs');
      const verdict = (v, target) => (target === null ? '' : v <= target ? ` (target ${target} ms: met)` : ` (target ${target} ms: MISSED)`);
      console.log(`\n${shape.name}`);
      console.log(
        `  first text drawn: application ${aFirst.toFixed(0)} ms${verdict(aFirst, shape.firstMs)}; ` +
          `floor (curl, first byte) ${fFirst.toFixed(1)} ms; capture period ${m(app, 'captureMs').toFixed(0)} ms`,
      );
      console.log(
        `  entry saved:      application ${aSaved.toFixed(0)} ms${verdict(aSaved, shape.savedMs)}; ` +
          `floor (curl, last byte) ${fTotal.toFixed(1)} ms; ratio ${(aSaved / fTotal).toFixed(1)}`,
      );
      console.log(`  ticker: longest stretch without a change ${m(app, 'tickerGapMs').toFixed(0)} ms (it ticks every 500 ms)`);
      console.log(`  runs: ${app.map((r) => `${r.firstMs.toFixed(0)}/${r.savedMs.toFixed(0)}/${r.tickerGapMs.toFixed(0)}`).join(', ')} (first/saved/ticker gap)`);
    } finally {
      provider.close();
    }
  }
  const loadEnd = loadAverage();
  console.log(`\nload average at the end ${loadEnd}`);
}

if (args[0] === '--provider') {
  serveProvider(Number(args[1]), Number(args[2]), Number(args[3]));
} else {
  await inSession(main);
}
