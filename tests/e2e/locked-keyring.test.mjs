// The real application around a real gnome-keyring that is locked, then open
// again: a key the locked keyring holds is never sent (not even its sealed
// text) and the run says why; a save keeps the stored key byte for byte; with
// the keyring open the key is sent again. The earlier product's Gemini key,
// which cannot be stored while the keyring is locked, is announced once: at
// the start that stores it. And a Secret Service that never answers leaves
// the start as quick as an ordinary one, and makes no master-key file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp, waitUntil, sleep, shotDir, visibleWindowsOf } from './lib/app.mjs';
import { startFakeProvider } from './lib/fake_provider.mjs';
import { startKeyring, startSilentSecretService } from './lib/keyring.mjs';

const KEY = 'sk-e2e-portachiavi-7d21';

let scratch;
let provider;
const stops = [];

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-e2e-keyring-'));
  provider = await startFakeProvider({ deltas: ['# Fatto\n'] });
});

after(async () => {
  for (const stop of stops.reverse()) await stop();
  provider?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// Ends with the test, whatever happens in it.
function owned(thing) {
  stops.push(() => thing.stop());
  return thing;
}

const openaiSettings = (key) => ({
  providers: { openai: { enabled: true, api_key: key, model: 'e2e-model', base_url: provider.baseUrl, api_version: '' } },
  active_provider: 'openai',
  timeout_secs: 30,
});

// The native message dialog the page opens for a failure.
const messageDialog = (app) => waitUntil(() => visibleWindowsOf(app).find((id) => id !== app.window), 'the message dialog');

async function closeDialog(app, dialog) {
  execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
  app.key('Return');
  await waitUntil(() => !visibleWindowsOf(app).includes(dialog), 'the dialog to close');
}

async function runOnce(app, text) {
  app.focusEditor();
  await app.paste(text);
  app.key('ctrl+Return');
}

test('a key the locked keyring holds is never sent; a save keeps it; open again, it is sent', async () => {
  let keyring = await startKeyring(path.join(scratch, 'keyring-1'));
  let stopKeyring = owned({ stop: () => keyring.stop() });
  let app = await launchApp({ label: 'keyring-open', env: keyring.env, settings: openaiSettings(KEY) });
  const root = app.root;
  const settingsFile = app.file('settings.json');
  const stored = await waitUntil(() => app.json('settings.json')?.providers?.openai?.api_key, 'the stored key');
  assert.match(stored, /^vellora-key:v1:/);
  await app.stop({ keep: true });

  keyring.lock();
  assert.equal(keyring.isLocked(), true);
  const sealedBytes = fs.readFileSync(settingsFile);
  app = await launchApp({ label: 'keyring-locked', reuse: root, env: keyring.env });
  stops.push(() => app.stop());
  assert.deepEqual(fs.readFileSync(settingsFile), sealedBytes, 'the start changed the stored settings');

  await runOnce(app, 'Testo da formattare a portachiavi bloccato.');
  // The dialog and the status line say that the keyring is locked (the
  // picture shows it; the text itself is checked by the unit tests).
  const dialog = await messageDialog(app);
  await app.screenshot('locked-run');
  await closeDialog(app, dialog);
  assert.deepEqual(provider.requests(), [], 'a request went out without the key');

  // The settings show no key, and saving them keeps the stored one as it is.
  app.key('ctrl+comma');
  await sleep(1500);
  await app.screenshot('locked-settings');
  const { ino } = fs.statSync(settingsFile);
  app.click(0.826, 0.879); // "Salva", at the opening size
  await waitUntil(() => fs.statSync(settingsFile).ino !== ino, 'the saved settings');
  await app.screenshot('locked-saved');
  // The page stores an entry for every provider now; the key is the one stored before, byte for byte.
  assert.equal(app.json('settings.json').providers.openai.api_key, stored);
  assert.ok(fs.readFileSync(settingsFile).includes(Buffer.from(`"api_key": "${stored}"`)));
  assert.deepEqual(provider.requests(), []);
  await app.stop({ keep: true });

  // A new login: the same keyring, unlocked with its password.
  await keyring.stop();
  keyring = await startKeyring(path.join(scratch, 'keyring-1'));
  app = await launchApp({ label: 'keyring-reopened', reuse: root, env: keyring.env });
  await runOnce(app, 'Di nuovo, con il portachiavi aperto.');
  await waitUntil(() => provider.requests().length === 1, 'the request');
  assert.equal(provider.requests()[0].headers['authorization'], `Bearer ${KEY}`);
  await waitUntil(() => app.json('history.json')?.length === 1, 'the answer in the history');
  await app.stop();
  await stopKeyring.stop();
});

// Pictures of the screen, one after another, until stop(); the page's toast
// lasts a few seconds, so a start is watched from before it begins.
function watchScreen(dir) {
  fs.mkdirSync(dir, { recursive: true });
  let on = true;
  const frames = [];
  const loop = (async () => {
    for (let i = 0; on; i += 1) {
      const file = path.join(dir, `frame-${String(i).padStart(3, '0')}.png`);
      execFileSync('import', ['-window', 'root', file]);
      frames.push(file);
      await sleep(100);
    }
  })();
  return {
    async stop() {
      on = false;
      await loop;
      return frames;
    },
  };
}

// The toast is the one dark box at the foot of the window: a frame shows one
// where that band holds many more pixels of its colour than in the frame that
// holds the fewest.
function framesWithToast(frames, { x, y, width, height }) {
  const band = `${Math.round(width * 0.8)}x70+${x + Math.round(width * 0.1)}+${y + height - 75}`;
  const counts = frames.map((f) =>
    Number(
      execFileSync('convert', [f, '-crop', band, '+repage', '-fuzz', '4%', '-fill', 'black', '+opaque', '#14304f', '-fill', 'white', '-opaque', '#14304f', '-format', '%[fx:mean*w*h]', 'info:'], {
        encoding: 'utf8',
      }),
    ),
  );
  const floor = Math.min(...counts);
  return frames.filter((_, i) => counts[i] > floor + 4000);
}

// Starts the application on `root` and gives back the frames that show a toast.
async function startWatched(root, label, env) {
  const watch = watchScreen(path.join(scratch, `${label}-frames`));
  const app = await launchApp({ label, reuse: root, env }).catch(async (e) => {
    await watch.stop();
    throw e;
  });
  stops.push(() => app.stop());
  await sleep(4000); // longer than the toast stays
  const frames = await watch.stop();
  return { app, toasts: framesWithToast(frames, app.geometry) };
}

test('the earlier Gemini key is announced once, at the start that stores it', async () => {
  const keyringDir = path.join(scratch, 'keyring-2');
  let keyring = await startKeyring(keyringDir, { locked: true });
  stops.push(() => keyring.stop());
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-e2e-'));
  const legacy = path.join(root, 'data/com.quintfold.prosewright');
  fs.mkdirSync(legacy, { recursive: true });
  fs.writeFileSync(path.join(legacy, 'settings.json'), JSON.stringify({ gemini_api_key: ' g-e2e-prosewright ', gemini_timeout_secs: 60 }));
  fs.writeFileSync(
    path.join(legacy, 'history.json'),
    JSON.stringify([{ id: 'vecchia', created_at: '2025-01-02T03:04:05Z', input_text: 'Vecchio testo', output_markdown: '# Vecchio' }]),
  );

  // Locked: the history comes over, the key cannot be stored, and no toast names it.
  let { app, toasts } = await startWatched(root, 'import-locked', keyring.env);
  await app.screenshot('locked');
  assert.equal(app.json('history.json')?.[0]?.id, 'vecchia');
  assert.equal(app.json('settings.json').providers.gemini, undefined);
  assert.deepEqual(toasts, [], 'a toast at the locked start');
  await app.stop({ keep: true });

  await keyring.stop();
  keyring = await startKeyring(keyringDir);
  ({ app, toasts } = await startWatched(root, 'import-open', keyring.env));
  assert.match(app.json('settings.json').providers.gemini.api_key, /^vellora-key:v1:/);
  assert.ok(toasts.length > 0, 'no toast at the start that stored the key');
  fs.copyFileSync(toasts[0], path.join(shotDir, 'import-open-toast.png'));
  await app.stop({ keep: true });

  ({ app, toasts } = await startWatched(root, 'import-again', keyring.env));
  assert.deepEqual(toasts, [], 'the toast again at a later start');
  await app.stop();
});

test('a Secret Service that never answers: as quick as an ordinary start, no master-key file', async () => {
  const started = async (env, label) => {
    const app = await launchApp({ label, env, settings: openaiSettings(KEY) });
    stops.push(() => app.stop());
    const before = provider.requests().length;
    await runOnce(app, 'Una prova del primo invio.');
    await waitUntil(() => provider.requests().length > before, 'the request', 60000);
    return { app, ms: Date.now() - app.startedAt, request: provider.requests()[before] };
  };
  const ordinary = await started({}, 'silent-control');
  await ordinary.app.stop();

  const silent = owned(await startSilentSecretService(path.join(scratch, 'silent')));
  const stalled = await started(silent.env, 'silent-keyring');
  console.log(`# ordinary start to first request ${ordinary.ms} ms, with a silent keyring ${stalled.ms} ms`);
  // D-Bus would hold each call to it 25 s.
  assert.ok(stalled.ms < ordinary.ms + 10000, `${stalled.ms} ms against ${ordinary.ms} ms`);
  assert.equal(stalled.request.headers['authorization'], `Bearer ${KEY}`);
  assert.equal(fs.existsSync(path.join(stalled.app.root, 'config/com.quintfold.vellora')), false, 'a master key was made');
  // The key typed in the clear stays as it was until it can be sealed.
  assert.equal(stalled.app.json('settings.json').providers.openai.api_key, KEY);
  await stalled.app.stop();
});
