// A polite end (`kill`, Ctrl+C in a terminal) while a modal dialog holds the
// window: the application still ends at once, as a closed window does, and
// leaves its record files whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchApp, waitUntil } from './lib/app.mjs';
import { startFakeProvider, customProviderSettings } from './lib/fake_provider.mjs';

const windowsOf = (pid) => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim().split('\n');
  } catch {
    return [];
  }
};

// Each opens its dialog in a started application.
const dialogs = {
  // The provider refuses the run; the page reports it in a message dialog.
  'an error dialog': (app) => {
    app.focusEditor();
    app.type('Questa richiesta viene rifiutata.');
    app.key('ctrl+Return');
  },
  // A pasted output (which the page stores in the history), then "Esporta .md".
  'the save dialog': async (app) => {
    app.click(0.75, 0.55);
    await app.paste('# Esportazione\n\nTesto da esportare.');
    await waitUntil(() => app.json('history.json')?.length === 1, 'the pasted output in the history');
    app.click(0.742, 0.943);
  },
  // The save dialog asking whether to replace a file, in a dialog loop of its own.
  'the question to replace a file': async (app) => {
    await dialogs['the save dialog'](app);
    const chooser = await waitUntil(() => windowsOf(app.child.pid).find((id) => id !== app.window), 'the save dialog');
    const existing = path.join(app.root, 'esistente.md');
    fs.writeFileSync(existing, 'già qui');
    execFileSync('xdotool', ['windowfocus', '--sync', chooser]);
    app.key('ctrl+a');
    app.type(existing);
    // The first Return may only take the name the entry's completion offers.
    const name = (id) => execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).trim();
    const question = () => windowsOf(app.child.pid).find((id) => id !== app.window && id !== chooser && name(id) === '');
    for (let attempt = 1; ; attempt += 1) {
      app.key('Return');
      try {
        await waitUntil(question, 'the question', 2000);
        return;
      } catch (e) {
        if (attempt === 3) throw e;
      }
    }
  },
};

const cases = [
  { signal: 'SIGTERM', open: 'an error dialog' },
  { signal: 'SIGINT', open: 'an error dialog' },
  { signal: 'SIGTERM', open: 'the save dialog' },
  { signal: 'SIGTERM', open: 'the question to replace a file' },
];

for (const { signal, open } of cases) {
  test(`${signal} ends the application while ${open} is open`, async () => {
    const provider = await startFakeProvider({ status: 401 });
    const app = await launchApp({ label: `signal-${signal}-${open.replaceAll(' ', '-')}`, settings: customProviderSettings(provider) });
    try {
      await dialogs[open](app);
      await waitUntil(() => windowsOf(app.child.pid).find((id) => id !== app.window), open);
      await app.screenshot('dialog');

      const exited = new Promise((resolve) => app.child.once('exit', (code, sig) => resolve({ code, sig })));
      app.child.kill(signal);
      const ended = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(null), 1000))]);
      assert.ok(ended, `still running 1 s after ${signal}`);
      assert.deepEqual(ended, { code: 0, sig: null });

      const names = fs.readdirSync(app.dataDir);
      assert.deepEqual(
        names.filter((n) => n.endsWith('.tmp')),
        [],
      );
      for (const name of ['settings.json', 'categories.json', 'phrases.json']) assert.ok(names.includes(name), `${name} is missing`);
      for (const name of names.filter((n) => n.endsWith('.json'))) {
        assert.doesNotThrow(() => JSON.parse(fs.readFileSync(app.file(name), 'utf8')), `${name} is not whole`);
      }
    } finally {
      await app.stop();
      provider.close();
    }
  });
}
