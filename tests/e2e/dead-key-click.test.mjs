// A letter made with a dead key, typed just before a click, reaches the field
// it was typed into before the click acts, like any typed key: "ciao pu", a
// dead grave and "o", then about 50 ms after the last key a click on "Salva
// nello storico", and the stored entry reads "ciao può". Twenty tries on the
// X display and twenty on Wayland, with GTK's plain input method composing,
// and every core of the machine kept busy: the engine gives the page the
// character after the first keydown has been handled, which on a busy page
// is long enough for a click to come in between.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import os from 'node:os';
import { launchApp, waitUntil, bindKeyNames, keyRepeat } from './lib/app.mjs';
import { waylandSession, noWaylandReason } from './lib/wayland.mjs';

const TRIES = Number(process.env.TRIES ?? 20);
// The centre of "Salva nello storico", as fractions of the window.
const SAVE = [1174 / 1280, 773 / 820];
const EXPECTED = 'ciao può';

const wayland = waylandSession();

// Keeps every core busy with plain shell loops (each also ends after at most
// 60 s) until the returned function is called.
function busyMachine() {
  const loops = Array.from({ length: os.availableParallelism() }, () =>
    spawn('timeout', ['60', 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }),
  );
  return () => loops.forEach((l) => l.kill('SIGTERM'));
}

const sides = [
  {
    name: 'X11',
    skip: false,
    async start() {
      const app = await launchApp({ label: 'dead-key-click-x11', files: { 'phrases.json': [] } });
      const unbind = bindKeyNames(['dead_grave']);
      keyRepeat(false);
      return {
        app,
        clear() {
          app.focusEditor();
          app.key('ctrl+a', 'BackSpace');
        },
        // Keys about 10 ms apart, as the fast typist's.
        play([x, y]) {
          execFileSync('xdotool', ['mousemove', '--sync', String(x), String(y)]);
          execFileSync('sh', [
            '-c',
            "xdotool type --delay 10 'ciao pu' && xdotool key --delay 10 dead_grave o && sleep 0.05 && xdotool click 1",
          ]);
        },
        stop() {
          keyRepeat(true);
          unbind();
        },
      };
    },
  },
  {
    name: 'Wayland',
    skip: wayland ? false : noWaylandReason,
    async start() {
      const app = await launchApp({ label: 'dead-key-click-wayland', files: { 'phrases.json': [] }, wayland });
      return {
        app,
        // Each run of wtype brings a keymap of its own, and the window may
        // look up a shortcut's key in the keymap before it: Ctrl+A is not
        // always one. A triple click selects the editor's one line instead,
        // for the next key to replace.
        clear() {
          const [x, y] = app.pointAt(0.25, 0.45);
          const click = wayland.click();
          wayland.sh(`${wayland.moveTo(x, y)} && ${click} && ${click} && ${click}`);
        },
        // Keys 25 ms apart.
        play([x, y]) {
          wayland.sh(
            `${wayland.moveTo(x, y)} && wtype -d 25 'ciao pu' -k dead_grave o && sleep 0.05 && ${wayland.click()}`,
          );
        },
        stop() {},
      };
    },
  },
];

for (const side of sides) {
  test(`${side.name}: a dead-key letter typed just before a click is stored, ${TRIES} tries`, { skip: side.skip }, async () => {
    const { app, clear, play, stop } = await side.start();
    try {
      const stored = [];
      const idle = busyMachine();
      try {
      for (let i = 0; i < TRIES; i++) {
        clear();
        const saved = app.json('history.json')?.length ?? 0;
        play(app.pointAt(...SAVE));
        const history = await waitUntil(() => {
          const h = app.json('history.json');
          return h && h.length > saved && h;
        }, 'the saved entry');
        stored.push(history.at(-1).input_text);
      }
      } finally {
        idle();
      }
      const wrong = stored.filter((s) => s !== EXPECTED);
      assert.deepEqual(wrong, [], `${wrong.length} of ${TRIES} tries stored something else than "${EXPECTED}"`);
    } finally {
      stop();
      await app.stop();
    }
  });
}
