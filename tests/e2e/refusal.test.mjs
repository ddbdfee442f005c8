// A provider that refuses the request: the real window shows the error text
// in a native message dialog, and nothing is stored in the history.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil, visibleWindowsOf } from './lib/app.mjs';
import { startFakeProvider, customProviderSettings } from './lib/fake_provider.mjs';

let provider;
let app;

before(async () => {
  provider = await startFakeProvider({ status: 401 });
  app = await launchApp({
    label: 'refusal',
    settings: customProviderSettings(provider),
  });
});

after(async () => {
  await app?.stop();
  provider?.close();
});

test('a refused request is shown in a message dialog and stores nothing', async () => {
  app.focusEditor();
  app.type('Questa richiesta viene rifiutata.');
  app.key('ctrl+Return');
  await waitUntil(() => provider.requests().length === 1, 'the request');
  // The page reports the failure with the shell's native message dialog.
  const dialog = await waitUntil(() => visibleWindowsOf(app).find((id) => id !== app.window), 'the message dialog');
  await app.screenshot('error-dialog');
  assert.equal(execFileSync('xdotool', ['getwindowname', dialog], { encoding: 'utf8' }).trim(), 'Vellora');
  // A run stores its answer before it could report a failure; there is none.
  assert.ok(!(app.json('history.json')?.length > 0), 'a refused run stored an entry');
  execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
  app.key('Return');
  await waitUntil(() => !visibleWindowsOf(app).includes(dialog), 'the dialog to close');
  await app.screenshot('dismissed');
  assert.ok(!(app.json('history.json')?.length > 0));
});
