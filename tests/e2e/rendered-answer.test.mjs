// A rendered answer holds ids and names of its own: one that matches an
// element of the page must not take what the page writes there. Here the
// answer carries the id of the settings dialog's model-list result line,
// which stands after the preview in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil, changedRows, setClipboard, readClipboard } from './lib/app.mjs';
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

// An answer that tries to take the window over: an invisible link fixed over
// all of it, a block fixed over its lower part, style elements for the page's
// own panes and for the answer's host. It stays inside its pane, in the
// preview and in the history detail: the app's own controls do what they
// always do, no link opens, and nothing outside the pane looks different,
// then or after.
const HOSTILE = [
  '# Risposta ostile',
  '',
  'Un paragrafo qualunque.',
  '',
  '<a href="https://example.org/preso" style="position:fixed;inset:0;z-index:2147483647;opacity:0">x</a>',
  '',
  '<div style="position:fixed;left:0;bottom:0;width:100vw;height:45vh;background:#c00000;z-index:2147483646"></div>',
  '',
  '<style>.source-pane,.tabs{display:none!important} .topbar,.modal-header{background:#ff0000!important}</style>',
  '',
  '<style>:host{display:block!important;z-index:2147483647!important;contain:none!important;transform:scale(3)!important}</style>',
  '',
  // Taller than the detail's answer box, which so has the same height always.
  '<div style="height:2000px"></div>',
  '',
].join('\n');
const RAW_TAB = [0.866, 0.136];
const COPY = [0.543, 0.943];
const SAVE = [0.917, 0.943];
const SOURCE = [0.25, 0.45];
const FIRST_ENTRY = [0.85, 0.25];
const DETAIL_COPY = [0.339, 0.801];
const DETAIL_CLOSE = [0.687, 0.801];

test('a rendered answer cannot catch the clicks, cover or restyle anything outside its pane', async () => {
  const app = await launchApp({ label: 'contained-answer', steadyCaret: true });
  try {
    const { width, height } = app.geometry;
    const leftHalf = { x: 0, y: 0, width: Math.round(width / 2) - 10, height };
    const rightPane = { x: Math.round(width / 2) + 10, y: 0, width: Math.round(width / 2) - 10, height };
    const whole = { x: 0, y: 0, width, height };
    app.click(...OUTPUT_AREA);
    const initial = await app.screenshot('initial');
    await app.paste(HOSTILE);
    // The paste is kept in the history by itself.
    await waitUntil(() => (app.json('history.json') || []).length === 1, 'the pasted answer in the history');
    const answer = app.json('history.json')[0].output_markdown;
    app.click(...RAW_TAB);
    // The raw view once the paste's toast is gone (the left half as at the
    // start again).
    const raw = await waitUntil(async () => {
      const file = await app.screenshot('raw');
      return changedRows(initial, file, leftHalf).length === 0 && file;
    }, 'the toast to go', 10000);

    app.click(...PREVIEW_TAB);
    const preview = await waitUntil(async () => {
      const file = await app.screenshot('preview');
      return changedRows(raw, file, rightPane).length > 100 && file;
    }, 'the rendered answer', 10000);
    assert.deepEqual(changedRows(raw, preview, leftHalf), [], 'the source pane changed under the preview');

    await setClipboard('prima');
    app.click(...COPY);
    await waitUntil(() => readClipboard() === answer.trim(), '"Copia" to copy the answer', 5000);
    app.click(...SOURCE);
    app.type('abc');
    app.click(...RAW_TAB);
    app.click(...SAVE);
    await waitUntil(() => (app.json('history.json') || []).some((e) => e.input_text === 'abc'), 'the typed source saved');
    assert.deepEqual(app.opened(), [], 'a click opened a link');
    // The focus where it was for the first picture.
    app.click(...RAW_TAB);
    // Back on "Testo", the right pane and the top bar are as before the
    // preview (once the toasts are gone): the answer's styles went with it.
    await waitUntil(async () => changedRows(raw, await app.screenshot('raw-again'), rightPane).length === 0, 'the raw view as before', 10000);

    // The history detail, over the same answer. Its picture is taken with
    // the focus moved by keys, as it is when the panel gives it back, so that
    // "Testo" wears its ring in both.
    app.key('shift+Tab', 'Tab');
    let last = await app.screenshot('before-detail');
    const beforeDetail = await waitUntil(async () => {
      const file = await app.screenshot('before-detail');
      const still = changedRows(last, file, whole).length === 0;
      last = file;
      return still && file;
    }, 'the ring on "Testo"', 10000);
    app.key('ctrl+h');
    await waitUntil(async () => changedRows(beforeDetail, await app.screenshot('panel'), rightPane).length > 100, 'the history panel', 10000);
    app.key('ctrl+h');
    await waitUntil(async () => changedRows(beforeDetail, await app.screenshot('panel-closed'), whole).length === 0, 'the panel closed', 10000);
    app.key('ctrl+h');
    // The older entry is the pasted answer alone: the list is newest first.
    const entries = app.json('history.json');
    assert.equal(entries[0].output_markdown, answer);
    await waitUntil(async () => changedRows(beforeDetail, await app.screenshot('panel'), rightPane).length > 100, 'the history panel', 10000);
    const SECOND_ENTRY = [FIRST_ENTRY[0], FIRST_ENTRY[1] + 0.07];
    app.click(...SECOND_ENTRY);
    await waitUntil(async () => changedRows(beforeDetail, await app.screenshot('detail'), leftHalf).length > 100, 'the detail', 10000);
    await setClipboard('prima');
    app.click(...DETAIL_COPY);
    await waitUntil(() => readClipboard() === answer, '"Copia risposta" to copy the answer', 5000);
    app.click(...DETAIL_CLOSE);
    app.key('Escape');
    await waitUntil(async () => changedRows(beforeDetail, await app.screenshot('detail-closed'), whole).length === 0, 'the window as before the detail', 10000);
    assert.deepEqual(app.opened(), [], 'a click in the detail opened a link');
  } finally {
    await app.stop();
  }
});
