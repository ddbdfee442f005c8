// An answer that marked needs minutes for (a list marker repeated a few
// thousand times nests that many lists, at a cost that grows with the square
// of the depth) or that overflows its stack: shown in "Anteprima" and in the
// history detail, it never holds the page; the window takes keys and clicks
// at once, and the answer is shown, as its raw text when it cannot be
// rendered in time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, waitUntil, changedRows } from './lib/app.mjs';

const OUTPUT_AREA = [0.75, 0.55];
const PREVIEW_TAB = [0.934, 0.136];
const SOURCE = [0.25, 0.45];
const SAVE = [0.917, 0.943];
const OLDER_ENTRY = [0.85, 0.32];
// Keys and clicks are answered within this time (the page has nothing else
// to do; a frozen page takes tens of seconds or minutes).
const ANSWERS_MS = 3000;

const ROWS = [
  { name: '3,000 markers', markers: 3000 },
  { name: '10,000 markers', markers: 10000 },
];

// Types `text` into the source and saves it by hand; resolves once the
// history holds the source, failing when that takes longer than ANSWERS_MS.
async function typeAndSave(app, text) {
  const began = Date.now();
  app.click(...SOURCE);
  app.type(text.slice(-3));
  app.click(...SAVE);
  await waitUntil(() => (app.json('history.json') || []).some((e) => e.input_text === text), `the source "${text}" saved`, ANSWERS_MS);
  return Date.now() - began;
}

for (const row of ROWS) {
  test(`an answer of ${row.name} never holds the window`, async () => {
    const app = await launchApp({ label: `slow-answer-${row.markers}`, steadyCaret: true });
    try {
      const { width, height } = app.geometry;
      const leftHalf = { x: 0, y: 0, width: Math.round(width / 2) - 10, height };
      const rightPane = { x: Math.round(width / 2) + 10, y: 0, width: Math.round(width / 2) - 10, height };
      app.click(...OUTPUT_AREA);
      await app.paste('- '.repeat(row.markers) + 'parola\n');
      await waitUntil(() => (app.json('history.json') || []).length === 1, 'the pasted answer in the history');
      const raw = await app.screenshot('raw');

      app.click(...PREVIEW_TAB);
      await typeAndSave(app, 'abc');
      // Ctrl+H shows the history panel, and again hides it.
      const beforePanel = await app.screenshot('before-panel');
      app.key('ctrl+h');
      const panel = await waitUntil(async () => {
        const file = await app.screenshot('panel');
        return changedRows(beforePanel, file, rightPane).length > 100 && file;
      }, 'Ctrl+H to show the panel', ANSWERS_MS);
      app.key('ctrl+h');
      await waitUntil(async () => changedRows(panel, await app.screenshot('no-panel'), rightPane).length > 100, 'Ctrl+H to hide the panel', ANSWERS_MS);
      // The answer is there: the pane shows more than the raw view's text.
      await waitUntil(async () => changedRows(raw, await app.screenshot('preview'), rightPane).length > 100, 'the answer in the preview', 20000);

      // The same answer in the history detail (the older entry).
      app.key('ctrl+h');
      const panelAgain = await waitUntil(async () => {
        const file = await app.screenshot('panel');
        return changedRows(beforePanel, file, rightPane).length > 100 && file;
      }, 'the panel', ANSWERS_MS);
      app.click(...OLDER_ENTRY);
      // The detail's backdrop dims the source pane.
      const detail = await waitUntil(async () => {
        const file = await app.screenshot('detail');
        return changedRows(panelAgain, file, leftHalf).length > 100 && file;
      }, 'the detail', ANSWERS_MS);
      app.key('Escape');
      app.key('Escape');
      await waitUntil(async () => changedRows(detail, await app.screenshot('closed'), leftHalf).length > 100, 'Escape to close the detail and the panel', ANSWERS_MS);
      await typeAndSave(app, 'abcdef');
      assert.ok(app.json('history.json').some((e) => e.output_markdown.startsWith('- - - ')));
    } finally {
      await app.stop();
    }
  });
}
