// Closing the main window while a native question is open ("Eliminare questa
// voce dallo storico?") ends the application at once, as a close does with
// nothing open: the question counts as "No", and the records stay whole. On
// the X display (the window manager's WM_DELETE_WINDOW) and on Wayland (the
// compositor's close).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchApp, waitUntil, repoRoot, visibleWindowsOf } from './lib/app.mjs';
import { waylandSession, noWaylandReason } from './lib/wayland.mjs';

const ENTRY = {
  id: 'e-1',
  created_at: '2026-03-01T09:00:00Z',
  title: 'Voce da tenere',
  category: 'Appunti',
  provider: 'manuale',
  model: '',
  input_text: 'sorgente della voce',
  sent_text: '',
  output_markdown: 'risposta della voce',
};

// Builds the X close request (lib/x_close.c) unless it is up to date.
function xClose() {
  const source = path.join(repoRoot, 'tests/e2e/lib/x_close.c');
  const out = path.join(repoRoot, 'build/tests/x_close');
  if (!fs.existsSync(out) || fs.statSync(out).mtimeMs < fs.statSync(source).mtimeMs) {
    fs.mkdirSync(path.dirname(out), { recursive: true });
    execFileSync('sh', ['-c', `cc -O2 -Wall -Werror -o '${out}' '${source}' $(pkg-config --cflags --libs x11)`], { stdio: 'inherit' });
  }
  return out;
}

const wayland = waylandSession();
const sides = [
  {
    name: 'X11',
    skip: false,
    dialogs: (app) => visibleWindowsOf(app).filter((id) => id !== app.window),
    close: (app) => execFileSync(xClose(), [app.window]),
  },
  {
    name: 'Wayland',
    skip: wayland ? false : noWaylandReason,
    dialogs: (app) => wayland.windowsOf(app.child.pid).filter((w) => w.id !== app.window),
    close: (app) => wayland.close(app.window),
  },
];

for (const side of sides) {
  test(`${side.name}: a close with the question to delete an entry open ends the application`, { skip: side.skip }, async () => {
    const app = await launchApp({
      label: `close-under-question-${side.name}`,
      files: { 'history.json': [ENTRY] },
      ...(side.name === 'Wayland' ? { wayland } : {}),
    });
    try {
      // The panel opens with the focus in its search field; then "Esporta
      // tutto", "Svuota", the entry and its "✕".
      app.key('ctrl+h');
      app.key('Tab', 'Tab', 'Tab', 'Tab', 'Return');
      await waitUntil(() => side.dialogs(app).length > 0, 'the question');
      await app.screenshot('question');

      const exited = new Promise((resolve) => app.child.once('exit', (code, sig) => resolve({ code, sig })));
      side.close(app);
      const ended = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(null), 3000))]);
      assert.ok(ended, 'still running 3 s after the close');
      assert.deepEqual(ended, { code: 0, sig: null });

      // Unanswered is "No": the entry is kept, and every record is whole.
      assert.deepEqual(app.json('history.json'), [ENTRY]);
      const names = fs.readdirSync(app.dataDir);
      assert.deepEqual(names.filter((n) => n.endsWith('.tmp')), []);
      for (const name of names.filter((n) => n.endsWith('.json'))) {
        assert.doesNotThrow(() => JSON.parse(fs.readFileSync(app.file(name), 'utf8')), `${name} is not whole`);
      }
    } finally {
      await app.stop();
    }
  });
}
