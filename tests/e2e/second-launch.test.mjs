// Launching the application while it runs, as a person does who opens it
// from the launcher a second time: the running window comes forward, above
// the window that covered it and with the keyboard focus, and the second start
// ends at once without a window of its own, so no two windows write over one
// data folder.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp, appPath, waitUntil } from './lib/app.mjs';

const stops = [];

after(async () => {
  for (const stop of stops.reverse()) await stop();
});

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const focused = () => xdotool('getwindowfocus');
const titledVellora = () => {
  try {
    return xdotool('search', '--onlyvisible', '--name', '^Vellora$').split('\n');
  } catch {
    return [];
  }
};
// The display's top-level windows in their stacking order, the top one first.
const stacking = () =>
  [...execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' }).matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) =>
    Number.parseInt(m[1], 16),
  );
const above = (a, b) => {
  const order = stacking();
  return order.indexOf(Number(a)) < order.indexOf(Number(b));
};

test('a second launch brings the running window forward and opens no window', async () => {
  const app = await launchApp({ label: 'second-launch' });
  stops.push(() => app.stop());

  // Another program's window over the whole screen, holding the focus.
  const cover = spawn('xmessage', ['-title', 'vellora-e2e-cover', '-geometry', '1600x1000+0+0', 'Un altro programma'], {
    stdio: 'ignore',
  });
  stops.push(async () => cover.kill());
  const coverWindow = await waitUntil(() => {
    try {
      return xdotool('search', '--onlyvisible', '--name', '^vellora-e2e-cover$').split('\n')[0];
    } catch {
      return null;
    }
  }, 'the covering window');
  xdotool('windowfocus', '--sync', coverWindow);
  assert.ok(above(coverWindow, app.window), 'the covering window is above the application');
  assert.notEqual(focused(), app.window);

  // The same user, session and folders, as from the launcher.
  const second = spawn(appPath, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: path.join(app.root, 'data'),
      XDG_CONFIG_HOME: path.join(app.root, 'config'),
      XDG_CACHE_HOME: path.join(app.root, 'cache'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  stops.push(async () => second.exitCode === null && second.signalCode === null && second.kill('SIGKILL'));
  let output = '';
  second.stdout.on('data', (d) => (output += d));
  second.stderr.on('data', (d) => (output += d));
  const status = await waitUntil(
    () => (second.exitCode !== null || second.signalCode !== null) && { code: second.exitCode, signal: second.signalCode },
    'the second start to end',
    15000,
  ).catch((e) => {
    throw new Error(`${e.message}; windows titled Vellora: ${titledVellora().length}\n${output}`);
  });
  assert.deepEqual(status, { code: 0, signal: null }, output);

  await waitUntil(() => focused() === app.window, 'the running window to take the focus', 10000);
  assert.ok(above(app.window, coverWindow), 'the running window came above the covering one');
  assert.deepEqual(titledVellora(), [app.window], 'one window of the application');
  assert.equal(app.child.exitCode, null, 'the first start still runs');
  await app.screenshot('forward');
  // The next test's starts must find none running.
  cover.kill();
  await app.stop();
});

test('two starts at the same moment, at a first start, make one window and set nothing aside', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-e2e-together-'));
  stops.push(async () => fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }));
  const env = {
    ...process.env,
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
  };
  const starts = [0, 1].map(() => spawn(appPath, [], { env, stdio: 'ignore' }));
  for (const start of starts) stops.push(async () => start.exitCode === null && start.signalCode === null && start.kill('SIGKILL'));
  const ended = await waitUntil(() => starts.find((s) => s.exitCode !== null || s.signalCode !== null), 'one of the two starts to end', 15000);
  assert.equal(ended.exitCode, 0);
  const running = starts.find((s) => s !== ended);
  const data = path.join(root, 'data/com.quintfold.vellora');
  await waitUntil(() => ['settings.json', 'categories.json', 'phrases.json'].every((f) => fs.existsSync(path.join(data, f))), 'the start-up calls');
  const window = await waitUntil(() => {
    try {
      return xdotool('search', '--onlyvisible', '--pid', String(running.pid)).split('\n')[0];
    } catch {
      return null;
    }
  }, 'the window');
  assert.deepEqual(titledVellora(), [window], 'one window of the application');
  assert.equal(running.exitCode, null, 'the other start runs on');
  assert.deepEqual(fs.readdirSync(data).filter((f) => f.includes('.unreadable-') || f.endsWith('.tmp')), []);
  running.kill('SIGTERM');
  await waitUntil(() => running.exitCode !== null || running.signalCode !== null, 'the window to end', 10000);
});
