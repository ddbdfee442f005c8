// Memory of the real application under Xvfb while a long history is saved
// into again and again: "Salva nello storico" pressed --saves times (then
// --deletes entries deleted from the history panel) with --entries entries
// of about 2.8 KB each (20,000: about 56 MB). After each command, once the
// file is in place and the native process and the web engine's processes
// have gone quiet, the proportional set size (PSS: shared pages counted
// once) of the native process and of the whole application (the native
// process and its web-engine processes) is read; then again after --idle
// seconds without input.
//
//   node bench/history_memory_bench.mjs [--entries N] [--saves N] [--deletes N]
//                                       [--idle S] [--app PATH]
//
// Floors: the native process after the last save within 150 MiB of its value
// after the first; the whole application, after the last save and at the
// end, within 1.5 times its value after start-up. The web process's own
// collector frees the page's old lists when it likes, so between commands the
// whole application swings (the highest value is printed beside).
//
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { args, inSession, loadAverage, makeHistory, option, processMemory, sleep } from './lib/bench.mjs';

const entries = Number(option('--entries', '20000'));
const saves = Number(option('--saves', '50'));
const deletes = Number(option('--deletes', '10'));
const idleSeconds = Number(option('--idle', '30'));
if (args.includes('--app')) process.env.VELLORA_APP = path.resolve(option('--app', ''));
const SAVE = [1174 / 1280, 773 / 820];
const DELETE = [1249 / 1280, 208 / 820];
const NATIVE_GROWTH_MIB = 150;
const APP_RATIO = 1.5;

// Clock ticks of `pid` and its descendants so far.
function cpuTicks(pids) {
  let ticks = 0;
  for (const p of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone
    }
  }
  return ticks;
}

// Waits until the application's processes together have used at most 3% of
// a core over `quietMs` (an idle window still wakes now and then).
async function untilQuiet(pid, { quietMs = 1000, limitMs = 120000 } = {}) {
  const t0 = Date.now();
  const ticksPerMs = 100 / 1000;
  const seen = [{ at: Date.now(), ticks: cpuTicks(processMemory(pid).pids) }];
  while (Date.now() - t0 < limitMs) {
    await sleep(100);
    const now = { at: Date.now(), ticks: cpuTicks(processMemory(pid).pids) };
    seen.push(now);
    while (seen.length > 1 && now.at - seen[1].at >= quietMs) seen.shift();
    const span = now.at - seen[0].at;
    if (span >= quietMs && now.ticks - seen[0].ticks <= 0.03 * span * ticksPerMs) return;
  }
  throw new Error('the application did not go quiet');
}

async function untilWritten(file, mtime) {
  const t0 = Date.now();
  while (fs.statSync(file).mtimeMs === mtime) {
    if (Date.now() - t0 > 60000) throw new Error(`${path.basename(file)} was not written`);
    await sleep(20);
  }
}

const mib = (x) => x.toFixed(0).padStart(5);

async function main() {
  const lib = await import('../tests/e2e/lib/app.mjs');
  console.log(
    `application ${lib.appPath}; ${entries} entries; ${saves} saves, ${deletes} deletes; load average at the start ${loadAverage()}`,
  );
  const history = makeHistory(entries, { lines: 9 });
  const app = await lib.launchApp({ label: 'history-memory-bench', steadyCaret: true, files: { 'phrases.json': [], 'history.json': history } });
  const pid = app.child.pid;
  const file = app.file('history.json');
  console.log(`history file ${(fs.statSync(file).size / 1048576).toFixed(1)} MB`);
  const rows = [];
  const measure = (what) => {
    const m = processMemory(pid);
    const row = { what, native: m.byPid.get(pid) ?? NaN, all: m.pssMiB, names: m.names };
    rows.push(row);
    console.log(`  ${what.padEnd(14)} native ${mib(row.native)} MiB   whole application ${mib(row.all)} MiB (${m.names.join(', ')})`);
    return row;
  };
  try {
    await untilQuiet(pid);
    const started = measure('start-up');
    app.focusEditor();
    await lib.setClipboard('Appunti della riunione di martedì: budget, rilascio, demo.');
    app.key('ctrl+a', 'ctrl+v');
    await untilQuiet(pid);
    const [x, y] = app.pointAt(...SAVE);
    execFileSync('xdotool', ['mousemove', '--sync', String(x), String(y)]);
    let first;
    let last;
    for (let i = 1; i <= saves; i++) {
      const mtime = fs.statSync(file).mtimeMs;
      execFileSync('xdotool', ['click', '1']);
      await untilWritten(file, mtime);
      await untilQuiet(pid);
      last = measure(`save ${i}`);
      first ??= last;
    }
    if (deletes > 0) {
      app.key('ctrl+h');
      await untilQuiet(pid);
    }
    for (let i = 1; i <= deletes; i++) {
      const mtime = fs.statSync(file).mtimeMs;
      // The delete button of the newest card, at the top of the panel.
      app.click(...DELETE);
      const dialog = await lib.waitUntil(
        () => lib.visibleWindowsOf(app).find((w) => w !== app.window),
        'the confirmation dialog',
      );
      execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
      execFileSync('xdotool', ['key', '--window', dialog, '--clearmodifiers', 'alt+y']);
      await untilWritten(file, mtime);
      await untilQuiet(pid);
      measure(`delete ${i}`);
    }
    await sleep(idleSeconds * 1000);
    const idle = measure(`idle ${idleSeconds} s`);
    const stored = lib.readJson(file);
    const expected = entries + saves - deletes;
    if (!Array.isArray(stored) || stored.length !== expected)
      throw new Error(`the history holds ${stored?.length} entries, not ${expected}`);

    const growth = last.native - first.native;
    console.log(`\nnative process: ${mib(first.native)} MiB after the first save, ${mib(last.native)} after save ${saves}: ` +
      `grew ${growth.toFixed(0)} MiB (floor ${NATIVE_GROWTH_MIB} MiB: ${growth <= NATIVE_GROWTH_MIB ? 'met' : 'MISSED'}); ` +
      `${mib(idle.native)} at the end`);
    const verdict = (row) => {
      const ratio = row.all / started.all;
      return `${mib(row.all)} MiB ${row.what} (${ratio.toFixed(2)}x: ${ratio <= APP_RATIO ? 'met' : 'MISSED'})`;
    };
    const peak = rows.reduce((a, b) => (b.all > a.all ? b : a));
    console.log(`whole application, floor ${APP_RATIO}x its ${mib(started.all)} MiB after start-up: ` +
      `${verdict(last)}, ${verdict(idle)}; highest ${peak.all.toFixed(0)} MiB (${peak.what})`);
  } finally {
    await app.stop();
  }
  console.log(`\nload average at the end ${loadAverage()}`);
}

await inSession(main);
