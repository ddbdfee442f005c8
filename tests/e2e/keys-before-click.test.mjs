// Keys typed just before a click all reach the field they were typed into: a
// fast typist's ten keys, then at once a click on "Salva nello storico", and
// the stored entry holds every key. Also with every core of the machine kept
// busy, where the web process falls behind the keyboard most easily.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import os from 'node:os';
import { launchApp, waitUntil } from './lib/app.mjs';

let app;

before(async () => {
  app = await launchApp({ label: 'keys-before-click', files: { 'phrases.json': [] } });
});

after(async () => {
  await app?.stop();
});

// The centre of "Salva nello storico", as fractions of the window.
const SAVE_BUTTON = [1174 / 1280, 773 / 820];

// Empties the editor, rests the pointer on the button, then types `keys`
// `gapMs` apart and clicks about 50 ms after the last key, all from one
// shell so nothing of the test's own runs in between.
async function typeThenSave(keys, gapMs) {
  app.focusEditor();
  app.key('ctrl+a', 'BackSpace');
  const [x, y] = app.pointAt(...SAVE_BUTTON);
  execFileSync('xdotool', ['mousemove', '--sync', String(x), String(y)]);
  const before = app.json('history.json')?.length ?? 0;
  execFileSync('sh', ['-c', 'xdotool type --delay "$1" "$2" && sleep 0.05 && xdotool click 1', 'sh', String(gapMs), keys]);
  const history = await waitUntil(() => {
    const h = app.json('history.json');
    return h && h.length > before && h;
  }, 'the saved entry');
  return history.at(-1).input_text;
}

// Keeps every core busy with plain shell loops (timeout passes the end on; each also ends after at most
// 60 s in any case) until the returned function is called.
function busyMachine() {
  const loops = Array.from({ length: os.availableParallelism() }, () =>
    spawn('timeout', ['60', 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }),
  );
  return () => loops.forEach((l) => l.kill('SIGTERM'));
}

test('ten keys 60 ms apart, then a click at once: all ten are stored', async () => {
  assert.equal(await typeThenSave('abcdefghij', 60), 'abcdefghij');
});

test('with every core busy, keys 150 ms and 60 ms apart are all stored', async () => {
  const stop = busyMachine();
  try {
    assert.equal(await typeThenSave('klmnopqrst', 150), 'klmnopqrst');
    assert.equal(await typeThenSave('uvwxyzabcd', 60), 'uvwxyzabcd');
  } finally {
    stop();
  }
});
