// A long ordinary answer (paragraphs of about 36 characters: 200 KB is
// 5,700 of them, and 1 MB) shown in the real application under Xvfb, in
// "Anteprima" and in the history detail, beside its floor in the same run:
// the same HTML (what the sanitiser keeps of ordinary Markdown is marked's
// HTML as it is) set into a bare WebKitGTK page.
//
//   node bench/long_answer_bench.mjs [--runs N] [--app PATH] [--sizes 200,1024]
//
// Seen from outside the application only:
//   - drawn: from the click that shows the answer until the last change of
//     the answer's area (watched a few milliseconds apart), once it has been
//     still for 2 s;
//   - answering: every 250 ms while it is drawn, a probe the window must
//     answer (in the preview a click into the source text and a letter typed
//     there; in the detail the Tab key, which moves the focus ring in its
//     footer); the longest wait from a probe to the change it
//     makes on screen is the longest stretch the window went without a
//     frame while asked for one.
// The floor page times itself: from setting the HTML until the frame after
// it (which is also its longest stretch without a frame).
//
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { args, buildFloor, eachLine, inSession, loadAverage, median, option, root, sleep } from './lib/bench.mjs';

const runs = Number(option('--runs', '1'));
if (args.includes('--app')) process.env.VELLORA_APP = path.resolve(option('--app', ''));
const sizes = option('--sizes', '200,1024').split(',').map(Number);
const LIMIT_MS = Number(option('--limit-ms', '120000'));
const PROBE_MS = 250;
const STILL_MS = 2000;

function ordinaryAnswer(kb) {
  let text = '';
  for (let i = 0; text.length < kb * 1024; i++) text += `Punto ${i}: il budget è approvato.\n\n`;
  return text;
}

const marked = createRequire(path.join(root, 'package.json'))('marked');

// The bare page: the HTML set into a scrolling box, timed by the page.
async function floor(text) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-long-floor-'));
  const html = marked.parse(text, { gfm: true, breaks: false });
  fs.writeFileSync(path.join(dir, 'html.js'), `window.HTML = ${JSON.stringify(html)};`);
  fs.writeFileSync(
    path.join(dir, 'floor.js'),
    `setTimeout(() => {
      const pane = document.getElementById('pane');
      const t0 = performance.now();
      pane.innerHTML = window.HTML;
      requestAnimationFrame(() => setTimeout(() => (document.title = 'drawn ' + Math.round(performance.now() - t0)), 0));
    }, 500);`,
  );
  fs.writeFileSync(
    path.join(dir, 'index.html'),
    '<!DOCTYPE html><html><body><div id="pane" style="height:600px;overflow:auto"></div>' +
      '<script src="html.js"></script><script src="floor.js"></script></body></html>',
  );
  const child = spawn(buildFloor('webkit_page_floor'), [`file://${dir}/index.html`], {
    env: { ...process.env, WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const ms = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(NaN), LIMIT_MS);
    eachLine(child.stdout, (line) => {
      const m = / drawn (\d+)$/.exec(line);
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

// Every change of a rectangle of the screen, as { at } (wall-clock ms).
function watch(rect) {
  const child = spawn(buildFloor('x_watch', ['x11']), [rect.x, rect.y, rect.width, rect.height].map((n) => String(Math.round(n))), {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const changes = [];
  eachLine(child.stdout, (line) => {
    const [a] = line.split(' ');
    if (a !== 'period') changes.push(Number(a));
  });
  return {
    changes,
    stop: () => new Promise((resolve) => {
      child.on('exit', resolve);
      child.stdin.end();
    }),
  };
}

// Shows the answer with `show()`, probes with `probe()` until `area` has
// been still for STILL_MS, and gives the figures.
async function timeShowing({ area, probeArea, show, probe }) {
  const drawn = watch(area);
  const probed = watch(probeArea);
  await sleep(300);
  // The window idle first: a probe answered.
  for (const until = Date.now() + LIMIT_MS; ; ) {
    const seen = probed.changes.length;
    probe();
    const asked = Date.now();
    while (probed.changes.length === seen && Date.now() - asked < 5000) await sleep(20);
    if (probed.changes.length > seen || Date.now() > until) break;
  }
  await sleep(1000);
  const probes = [];
  const t0 = Date.now();
  show();
  for (;;) {
    await sleep(PROBE_MS);
    const last = drawn.changes.at(-1) ?? t0;
    const quiet = Date.now() - Math.max(last, t0);
    // Two changes at least: the empty box, then the answer in it.
    if ((drawn.changes.filter((at) => at > t0).length >= 2 && quiet > STILL_MS) || Date.now() - t0 > LIMIT_MS) break;
    probes.push(Date.now());
    probe();
  }
  await sleep(500);
  await drawn.stop();
  await probed.stop();
  const after = drawn.changes.filter((at) => at > t0);
  const drawnMs = after.length ? after.at(-1) - t0 : NaN;
  const waits = probes.map((at) => {
    const seen = probed.changes.find((c) => c >= at);
    return seen === undefined ? Date.now() - at : seen - at;
  });
  return { drawnMs, worstProbeMs: Math.max(0, ...waits), probes: probes.length, done: Date.now() - t0 <= LIMIT_MS };
}

async function oneRun(lib, text, where) {
  const { launchApp, waitUntil } = lib;
  const entry = {
    id: 'long',
    created_at: '2026-01-01T10:00:00.000Z',
    category: 'Documentazione tecnica',
    provider: 'manuale',
    model: '',
    input_text: 'Testo di prova',
    sent_text: 'Testo di prova',
    output_markdown: text,
    title: 'Risposta lunga',
  };
  const app = await launchApp({ label: 'long-answer-bench', steadyCaret: true, files: where === 'detail' ? { 'history.json': [entry] } : {} });
  try {
    const { x, y, width, height } = app.geometry;
    const px = (fx, fy, fw, fh) => ({ x: x + fx * width, y: y + fy * height, width: fw * width, height: fh * height });
    if (where === 'preview') {
      app.click(0.75, 0.55);
      // xclip takes its time with a megabyte on a loaded machine.
      const xclip = spawn('xclip', ['-selection', 'clipboard', '-in', '-quiet'], { stdio: ['pipe', 'ignore', 'ignore'], detached: true });
      xclip.unref();
      xclip.stdin.end(text);
      const held = () => {
        try {
          return execFileSync('xclip', ['-selection', 'clipboard', '-out'], { encoding: 'utf8', timeout: 20000, maxBuffer: 64 << 20 });
        } catch {
          return '';
        }
      };
      await waitUntil(() => held().length === text.length, 'the clipboard to hold the answer', LIMIT_MS);
      app.key('ctrl+v');
      await waitUntil(() => (app.json('history.json') || []).length === 1, 'the pasted answer kept', LIMIT_MS);
      await sleep(3500);
      return await timeShowing({
        // Not the pane's right edge: its overlay scroll bar fades out a few
        // seconds after any change, and that is no drawing of the answer.
        area: px(0.52, 0.2, 0.38, 0.6),
        probeArea: px(0.03, 0.3, 0.4, 0.2),
        show: () => app.click(0.934, 0.136),
        // A click into the source and a letter typed there. Without
        // xdotool's --sync, which waits for a motion that a pointer already
        // in place never makes.
        probe: () => execFileSync('xdotool', ['mousemove', ...app.pointAt(0.25, 0.45).map(String), 'click', '1', 'type', 'a']),
      });
    }
    app.key('ctrl+h');
    await sleep(1500);
    return await timeShowing({
      area: px(0.15, 0.3, 0.53, 0.3),
      probeArea: px(0.15, 0.75, 0.53, 0.09),
      show: () => app.click(0.85, 0.25),
      probe: () => app.key('Tab'),
    });
  } finally {
    await app.stop();
  }
}

async function main() {
  const lib = await import('../tests/e2e/lib/app.mjs');
  console.log(`load average at start: ${loadAverage()}`);
  for (const kb of sizes) {
    const text = ordinaryAnswer(kb);
    const floors = [];
    for (let i = 0; i < runs; i++) floors.push(await floor(text));
    console.log(`${kb} KB (${text.split('\n\n').length - 1} paragraphs): floor, the HTML set into a bare page: drawn after ${median(floors)} ms (also its longest stretch without a frame)`);
    for (const where of ['preview', 'detail']) {
      const results = [];
      for (let i = 0; i < runs; i++) results.push(await oneRun(lib, text, where));
      const done = results.every((r) => r.done);
      console.log(
        `  ${where}: drawn after ${median(results.map((r) => r.drawnMs))} ms${done ? '' : ` (not still within ${LIMIT_MS} ms)`}, ` +
          `longest wait for an answer to a probe ${median(results.map((r) => r.worstProbeMs))} ms ` +
          `(${median(results.map((r) => r.probes))} probes), ${(median(results.map((r) => r.drawnMs)) / median(floors)).toFixed(1)}x the floor`,
      );
    }
  }
  console.log(`load average at end: ${loadAverage()}`);
}

inSession(main);
