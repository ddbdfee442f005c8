// A rendered answer holds ids and names of its own: one that matches an
// element of the page must not take what the page writes there. Here the
// answer carries the id of the settings dialog's model-list result line,
// which stands after the preview in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil, changedRows } from './lib/app.mjs';
import { startFakeProvider, customProviderSettings } from './lib/fake_provider.mjs';

// Where the opening size shows them: the result tab "Anteprima", the output
// field, and in the settings dialog (the custom provider's form) the button
// "Carica modelli" and the empty rows below its form.
const PREVIEW_TAB = [0.934, 0.136];
const OUTPUT_AREA = [0.75, 0.55];
const LOAD_MODELS = [1030 / 1280, 351 / 820];
const FORM_BELOW = { x: 455, y: 500, width: 636, height: 180 };
const ANSWER = '# Risposta resa\n\n<div id="pTest">Riga della risposta</div>\n\nFine della risposta.\n';
// The model list's success text.
const OK_GREEN = '#2a9d63';

// Pixels of a region (window coordinates) close to a colour.
function pixelsNear(file, { x, y, width, height }, colour) {
  const count = execFileSync(
    'convert',
    [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-fuzz', '6%', '-fill', '#ff00ff', '-opaque', colour,
      '-fuzz', '0', '-fill', 'black', '+opaque', '#ff00ff', '-fill', 'white', '-opaque', '#ff00ff',
      '-colorspace', 'gray', '-format', '%[fx:round(mean*w*h)]', 'info:'],
    { encoding: 'utf8' },
  );
  return Number(count);
}

test('a rendered answer with a page id leaves the settings dialog its own result line', async () => {
  const provider = await startFakeProvider({});
  const app = await launchApp({ label: 'rendered-answer', settings: customProviderSettings(provider) });
  try {
    const { width, height } = app.geometry;
    const preview = { x: Math.round(width / 2), y: Math.round(height * 0.2), width: Math.round(width / 2) - 40, height: Math.round(height * 0.6) };
    app.click(...OUTPUT_AREA);
    await app.paste(ANSWER);
    app.click(...PREVIEW_TAB);
    const shown = await app.screenshot('preview');
    app.key('ctrl+comma');
    const dialog = await waitUntil(async () => {
      const file = await app.screenshot('settings');
      return changedRows(shown, file, app.geometry).length > height / 2 && file;
    }, 'the settings dialog', 10000);
    assert.equal(pixelsNear(dialog, FORM_BELOW, OK_GREEN), 0, 'the form has no result yet');

    app.click(...LOAD_MODELS);
    await waitUntil(() => provider.requests().some((r) => r.line.startsWith('GET ')), 'the model list request');
    await waitUntil(async () => pixelsNear(await app.screenshot('models-loaded'), FORM_BELOW, OK_GREEN) > 20, 'the result in the dialog’s own line', 10000);

    app.key('Escape');
    const after = await waitUntil(async () => {
      const file = await app.screenshot('closed');
      return changedRows(dialog, file, app.geometry).length > height / 2 && file;
    }, 'the settings dialog to close', 10000);
    assert.deepEqual(changedRows(shown, after, preview), [], 'the rendered answer changed');
  } finally {
    await app.stop();
    provider.close();
  }
});
