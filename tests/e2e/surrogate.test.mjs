// A text pasted into the output pane whose emoji straddles the 70th UTF-16
// unit: the history title is cut inside the surrogate pair, and the half pair
// that the page's JSON carries is stored as U+FFFD, both by the silent save
// after the paste and by the "Salva nello storico" button, without an error.
// An answer whose emoji the provider sends as two halves in two deltas ("\ud83d"
// at the end of one, "\ude00" at the start of the next) is shown and stored
// with the emoji whole.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil, readClipboard } from './lib/app.mjs';
import { countColour } from './lib/png.mjs';
import { customProviderSettings, startFakeProvider } from './lib/fake_provider.mjs';

const TEXT = 'A'.repeat(69) + '😀' + ' coda';
const TITLE = 'A'.repeat(69) + '\uFFFD';
// The error toast's background, light and dark.
const DANGER = [
  [0xd6, 0x45, 0x45],
  [0xff, 0x72, 0x72],
];

const SPLIT_DELTAS = ['Riunione: ', { json: '"Ciao \\ud83d"' }, { json: '"\\ude00 mondo"' }, ', fine.'];
const JOINED = 'Riunione: Ciao 😀 mondo, fine.';

let provider;
let app;

before(async () => {
  provider = await startFakeProvider({ deltas: SPLIT_DELTAS, delayMs: 50 });
  app = await launchApp({ label: 'surrogate', settings: customProviderSettings(provider) });
});

after(async () => {
  await app?.stop();
  provider?.close();
});

const histogram = (file) => execFileSync('convert', [file, '-format', '%c', 'histogram:info:-'], { encoding: 'utf8', maxBuffer: 64 << 20 });
const dangerPixels = (file) => DANGER.reduce((sum, colour) => sum + countColour(histogram(file), colour), 0);

test('an emoji cut in half by the title is stored as U+FFFD and no error is shown', async () => {
  const baseline = dangerPixels(await app.screenshot('started'));

  // The output pane, then the paste: the page saves it to the history at once.
  app.click(0.75, 0.55);
  await app.paste(TEXT);
  const pasted = await waitUntil(() => app.json('history.json')?.length === 1 && app.json('history.json'), 'the saved paste');
  const afterPaste = await app.screenshot('pasted');

  // "Salva nello storico", at the right end of the output pane's action bar.
  app.click(0.955, 0.955);
  const history = await waitUntil(() => app.json('history.json')?.length === 2 && app.json('history.json'), 'the second entry');
  const afterSave = await app.screenshot('saved');

  assert.equal(pasted[0].title, TITLE);
  for (const entry of history) {
    assert.equal(entry.title, TITLE);
    assert.equal(entry.output_markdown, TEXT);
    assert.equal(entry.input_text, '');
    assert.equal(entry.provider, 'manuale');
  }
  // An error toast is a solid block of its colour; the success toast is not.
  assert.ok(dangerPixels(afterPaste) < baseline + 500, 'an error toast after the paste');
  assert.ok(dangerPixels(afterSave) < baseline + 500, 'an error toast after the save');
});

test('an emoji sent as two halves in two deltas is shown and stored whole', async () => {
  app.focusEditor();
  await app.paste('Appunti della riunione');
  app.key('ctrl+Return');
  const entry = await waitUntil(() => app.json('history.json')?.find((e) => e.provider === 'custom'), 'the answer in the history');
  await app.screenshot('joined-emoji');
  assert.equal(entry.output_markdown, JOINED);

  // What the output pane holds, copied out of it whole; the page ends the
  // answer it shows with a line break.
  app.click(0.75, 0.55);
  app.key('ctrl+a', 'ctrl+c');
  const pane = () => readClipboard().replace(/\n$/, '');
  await waitUntil(() => pane() === JOINED, `the pane to hold "${JOINED}"`, 5000).catch(() => {});
  assert.equal(pane(), JOINED);
});
