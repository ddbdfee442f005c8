// Two windows of the application over one data folder, where no session bus
// keeps it to one process: a run answered in each at the same moment, ten
// rounds, and each window stores its entry in the history at once. Every
// entry of both is kept, and no record is ever set aside as unreadable.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { launchApp, waitUntil } from './lib/app.mjs';
import { customProviderSettings } from './lib/fake_provider.mjs';

const ROUNDS = 10;
const NO_BUS = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/vellora-e2e-bus' };

const stops = [];
after(async () => {
  for (const stop of stops.reverse()) await stop();
});

// An OpenAI-dialect provider that holds each request until the other window's
// has come too, then answers both in the same moment.
async function startPairedProvider() {
  const waiting = [];
  let answered = 0;
  let received = 0;
  const server = http.createServer((req, res) => {
    // Counted once its head has come; its body is not needed.
    req.resume();
    received += 1;
    waiting.push(res);
    if (waiting.length < 2) return;
    for (const held of waiting.splice(0)) {
      held.writeHead(200, { 'content-type': 'text/event-stream', connection: 'close' });
      held.end('data: {"choices":[{"delta":{"content":"# Fatto"},"index":0}]}\n\ndata: [DONE]\n\n');
      answered += 1;
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}/v1`,
    answered: () => answered,
    received: () => received,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Both windows open at the same place: the one to type into goes on top first.
async function bringUp(app) {
  execFileSync('xdotool', ['windowraise', app.window]);
  execFileSync('xdotool', ['windowfocus', app.window]);
  await waitUntil(() => execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim() === app.window, 'the focus', 5000);
  // Off both windows: a click's synced move to where the pointer already is
  // would wait out xdotool's own limit.
  execFileSync('xdotool', ['mousemove', '1590', '990']);
}

test('two windows without a session bus, answered at the same moment, keep every entry', async () => {
  const provider = await startPairedProvider();
  stops.push(() => provider.close());
  const a = await launchApp({ label: 'two-windows-a', settings: customProviderSettings(provider), env: NO_BUS });
  stops.push(() => a.stop());
  const b = await launchApp({ label: 'two-windows-b', reuse: a.root, env: NO_BUS });
  stops.push(() => b.stop({ keep: true }));
  assert.notEqual(a.window, b.window, 'two windows');

  const expected = [];
  for (let round = 1; round <= ROUNDS; round++) {
    for (const [name, app] of [
      ['a', a],
      ['b', b],
    ]) {
      const text = `Appunti della finestra ${name}, giro ${round}.`;
      expected.push(text);
      await bringUp(app);
      app.focusEditor();
      app.key('ctrl+a');
      await app.paste(text);
      app.key('ctrl+Return');
      await waitUntil(() => provider.received() === expected.length, `the request of window ${name}, round ${round}`, 10000).catch(async (e) => {
        await app.screenshot(`no-request-${round}`);
        throw e;
      });
    }
    await waitUntil(() => provider.answered() === 2 * round, `both answers of round ${round}`);
    const stored = await waitUntil(
      () => {
        const history = a.json('history.json') ?? [];
        return history.length >= expected.length && history;
      },
      `both entries of round ${round}`,
      10000,
    ).catch(() => a.json('history.json') ?? []);
    assert.deepEqual(stored.map((e) => e.input_text).sort(), [...expected].sort(), `round ${round}`);
    const setAside = fs.readdirSync(a.dataDir).filter((f) => f.includes('.unreadable-'));
    assert.deepEqual(setAside, [], `round ${round}: records set aside`);
  }
  assert.ok(a.child.exitCode === null && b.child.exitCode === null, 'both windows still run');
});
