// A first start writes only into the application's own folders: the records
// in its data folder and nothing of the web engine's beside it (no folder
// named after the program in the data or the cache folder, no HSTS store, no
// storage), and nothing in the home folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp } from './lib/app.mjs';

const OWN = 'com.quintfold.vellora';

// Every file and folder under `dir`, as paths relative to it.
function tree(dir) {
  return fs.readdirSync(dir, { recursive: true }).map(String).sort();
}

// What the test harness lays down itself before the start: the stand-in
// link opener and its registration (see lib/app.mjs).
const harness = (p) => p === 'bin' || p.startsWith('bin/') || p === 'data/applications' || p.startsWith('data/applications/') || p === 'config/mimeapps.list';
// The application's own folders, and the XDG folders that hold them.
const own = (p) => ['data', 'config', 'cache'].some((xdg) => p === xdg || p === `${xdg}/${OWN}` || p.startsWith(`${xdg}/${OWN}/`));
// The GL driver's shader cache, which Mesa keeps for every GL program of the
// user and the compositor's shaders are found in at the next start.
const driverCache = (p) => /^cache\/mesa_shader_cache(_db)?(\/|$)/.test(p);

test('a first start writes nothing outside the application’s own folders', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-e2e-home-'));
  const app = await launchApp({ label: 'own-folders', env: { HOME: home } });
  const root = app.root;
  try {
    // Stopped before looking, so whatever the engine writes at start-up or
    // at its end is there.
    await app.stop({ keep: true });
    const written = tree(root).filter((p) => !harness(p) && !own(p) && !driverCache(p));
    assert.deepEqual(written, [], `written outside the application's folders:\n${written.join('\n')}`);
    assert.deepEqual(tree(home), [], 'the home folder stays empty');
    assert.ok(fs.existsSync(path.join(root, 'data', OWN, 'settings.json')), 'the records are where they belong');
  } finally {
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    fs.rmSync(home, { recursive: true, force: true });
  }
});
