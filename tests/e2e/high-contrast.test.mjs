// The real window under GTK's high-contrast themes, for which the engine
// reports `prefers-contrast: more` to the page: the main screen, the history
// panel and the settings dialog take the high-contrast set (their accent is
// the set's, the default accent is gone), kept as pictures for review in
// build/screenshots/e2e/high-contrast-<theme>-NN-<scene>.png. Under the
// default theme the page keeps its own accent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil, changedRows } from './lib/app.mjs';
import { countColour } from './lib/png.mjs';

const history = [
  {
    id: 'e-1',
    created_at: '2026-03-02T10:15:00Z',
    title: 'Verbale della riunione',
    category: 'Verbale',
    provider: 'manuale',
    model: '',
    input_text: 'Verbale',
    sent_text: 'Verbale',
    output_markdown: '# Verbale\n\n- punto uno',
  },
];
const phrases = [{ id: 'p', text: 'Rispondi in italiano.', enabled: true, position: 'head' }];

const DEFAULT_ACCENT = { light: [0x15, 0x97, 0xaa], dark: [0x22, 0xb8, 0xcb] };
const CONTRAST_ACCENT = { light: [0x00, 0x60, 0x6e], dark: [0x5f, 0xd8, 0xe6] };

// Rows: the GTK theme, whether GTK prefers the dark variant, and the set the
// page must show. HighContrastInverse alone does not make the engine report
// a dark preference.
const ROWS = [
  { theme: 'HighContrast', dark: false, set: 'contrast', scheme: 'light' },
  { theme: 'HighContrastInverse', dark: false, set: 'contrast', scheme: 'light' },
  { theme: 'HighContrastInverse', dark: true, set: 'contrast', scheme: 'dark' },
  { theme: 'Adwaita', dark: false, set: 'default', scheme: 'light' },
];

const histogram = (file) =>
  execFileSync('sh', ['-c', `convert '${file}' -crop 1280x820+0+0 -format %c histogram:info:-`], { encoding: 'utf8', maxBuffer: 64 << 20 });

for (const row of ROWS) {
  const name = `${row.theme}${row.dark ? '-dark' : ''}`;
  test(`under the ${name} theme the page shows its ${row.set === 'contrast' ? 'high-contrast' : 'default'} set (${row.scheme})`, async () => {
    const app = await launchApp({
      label: `high-contrast-${name}`,
      settings: {
        providers: { custom: { enabled: true, model: 'm', base_url: 'http://127.0.0.1:9/v1', api_version: '' } },
        active_provider: 'custom',
      },
      files: { 'history.json': history, 'phrases.json': phrases },
      dark: row.dark,
      env: { GTK_THEME: row.theme },
    });
    try {
      const want = row.set === 'contrast' ? CONTRAST_ACCENT[row.scheme] : DEFAULT_ACCENT[row.scheme];
      const gone = row.set === 'contrast' ? DEFAULT_ACCENT[row.scheme] : CONTRAST_ACCENT[row.scheme];
      const found = [];
      const main = await app.screenshot('main');
      found.push(['main', histogram(main)]);
      app.key('ctrl+h');
      await waitUntil(async () => changedRows(main, await app.screenshot('history-opening', { settleMs: 300 }), app.geometry).length > 100, 'the history panel');
      found.push(['history', histogram(await app.screenshot('history'))]);
      app.key('Escape', 'ctrl+comma');
      await waitUntil(async () => changedRows(main, await app.screenshot('settings-opening', { settleMs: 300 }), app.geometry).length > app.geometry.height / 2, 'the settings dialog');
      found.push(['settings', histogram(await app.screenshot('settings'))]);
      app.key('Escape');
      // The format button, the switches' "on" halves, "Salva": hundreds of
      // pixels of the accent on every screen.
      for (const [scene, colours] of found) {
        const accent = countColour(colours, want);
        const other = countColour(colours, gone);
        assert.ok(accent > 500, `${name}, ${scene}: ${accent} pixels of the accent rgb(${want})`);
        assert.ok(other < 20, `${name}, ${scene}: ${other} pixels of the other set's accent rgb(${gone})`);
      }
    } finally {
      await app.stop();
    }
  });
}
