// A key that draws the focused list again leaves the focus in the list, in
// the real window, with xdotool keys only: blank standing phrases deleted one
// after the other with Space on their ✕ (a blank phrase goes without a
// question), the focus going on to the next row's ✕ and, after the last
// row, to the one before, whose ✕ then asks about its phrase.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { launchApp, waitUntil, shotDir, visibleWindowsOf } from './lib/app.mjs';

let app;

const PHRASES = [
  { id: 'p-1', text: 'Frase in coda', enabled: true, position: 'tail' },
  { id: 'p-2', text: '', enabled: false, position: 'tail' },
  { id: 'p-3', text: '  ', enabled: false, position: 'head' },
];

before(async () => {
  app = await launchApp({ label: 'keyboard-redraw', files: { 'phrases.json': PHRASES }, steadyCaret: true });
});

after(async () => {
  await app?.stop();
});

const picture = (name) => {
  const file = path.join(shotDir, `keyboard-redraw-${name}.png`);
  execFileSync('import', ['-window', app.window, file]);
  return file;
};
const differ = (a, b) =>
  Number(execFileSync('sh', ['-c', `compare -metric AE -fuzz 3% '${a}' '${b}' null: 2>&1; true`], { encoding: 'utf8' }).trim()) > 50;

const storedIds = () => (app.json('phrases.json') || []).map((p) => p.id).join(' ');

test('deleting phrases by keyboard: the focus goes on to the next row, then to the one before', async () => {
  // Start-up's focus is in the source text; the first Tab, once drawn, shows
  // that the page takes keys.
  const idle = picture('idle');
  app.key('Tab');
  await waitUntil(() => differ(idle, picture('first-tab')), 'the first Tab drawn');
  // The phrases' summary has it; then the first row's check box, text,
  // "In testa", "In coda" and ✕, and the second row's five.
  app.key(...Array.from({ length: 10 }, () => 'Tab'));
  app.key('space');
  await waitUntil(() => storedIds() === 'p-1 p-3', 'the second phrase deleted');
  // The focus is now on the ✕ of the row that took the deleted one's place.
  app.key('space');
  await waitUntil(() => storedIds() === 'p-1', 'the third phrase deleted', 5000).catch(() => {});
  assert.equal(storedIds(), 'p-1', 'the second Space deleted nothing: the focus was lost with the row');
  // After the last row, the one before: its ✕ asks about its phrase.
  app.key('space');
  const dialog = await waitUntil(() => visibleWindowsOf(app).find((id) => id !== app.window), 'the question about the first phrase', 5000);
  execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
  app.key('Escape');
  await waitUntil(() => !visibleWindowsOf(app).includes(dialog), 'the question to close');
  assert.equal(storedIds(), 'p-1');
});
