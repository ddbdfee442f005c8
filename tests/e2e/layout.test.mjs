// The real engine's layout in both schemes at the opening size and at the
// minimum size: each scene is kept as a picture under build/screenshots/e2e
// (named layout-<scheme>-<size>-NN-<scene>.png) for review, and what only the
// real engine shows is checked on those pictures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp, waitUntil, changedRows } from './lib/app.mjs';
import { startFakeProvider, customProviderSettings } from './lib/fake_provider.mjs';

const SIZES = [
  [1280, 820],
  [900, 620],
];

const history = [
  {
    id: 'e-1',
    created_at: '2026-03-02T10:15:00Z',
    title: '',
    category: 'Note',
    provider: 'manuale',
    model: '',
    input_text: '',
    sent_text: '',
    output_markdown: '# Senza titolo\n\nUna voce con il titolo vuoto.',
  },
  {
    id: 'e-2',
    created_at: '2026-03-03T09:00:00Z',
    title: 'Verbale della riunione di marzo',
    category: 'Verbale',
    provider: 'custom',
    model: 'e2e-model',
    input_text: 'Verbale',
    sent_text: 'Verbale',
    output_markdown: '# Verbale\n\n- punto uno\n- punto due',
  },
];

for (const dark of [false, true]) {
  for (const [width, height] of SIZES) {
    const scheme = dark ? 'dark' : 'light';
    test(`layout in the ${scheme} scheme at ${width}x${height}`, async () => {
      const provider = await startFakeProvider({ deltas: ['# Titolo\n\n', 'Testo ', 'riorganizzato.'], delayMs: 1500 });
      const app = await launchApp({
        label: `layout-${scheme}-${width}x${height}`,
        settings: customProviderSettings(provider),
        files: { 'history.json': history },
        dark,
      });
      try {
        if (width !== 1280 || height !== 820) await app.resize(width, height);
        const main = await app.screenshot('main');
        app.key('ctrl+comma');
        // The dialog's first frame can wait for the compositor's blur shader,
        // and a screen still meanwhile would pass for the settled dialog.
        const probe = path.join(os.tmpdir(), `layout-probe-${process.pid}.png`);
        await waitUntil(() => {
          execFileSync('import', ['-window', 'root', probe]);
          return changedRows(main, probe, app.geometry).length > app.geometry.height / 2;
        }, 'the settings dialog', 10000);
        fs.rmSync(probe, { force: true });
        await app.screenshot('settings');
        app.key('Escape');

        app.focusEditor();
        await app.paste('Appunti da riorganizzare per la prova della disposizione.');
        const idle = await app.screenshot('idle');
        app.key('ctrl+Return');
        await waitUntil(() => provider.requests().length === 1, 'the request');
        const running = await app.screenshot('running', { settleMs: 300 });
        await waitUntil(() => app.json('history.json')?.length === 3, 'the run in the history');
        await app.screenshot('done');
        provider.close();
        app.key('ctrl+Return');
        await app.screenshot('error-dialog');
        app.key('Return');
        const failed = await app.screenshot('error-status');

        const { width: w, height: h } = app.geometry;
        // Starting a run shows "Interrompi": in the left half only the action
        // bar may change (a wrapped bar shrank the source field and moved the
        // phrases box, some 250 rows).
        const moved = changedRows(idle, running, { x: 0, y: 0, width: Math.round(w / 2), height: h });
        assert.ok(moved.length < 60, `starting a run changed ${moved.length} rows of the source pane: ${moved[0]}…${moved.at(-1)}`);
        if (w > 1050) {
          // A three-line error status in place of the one-line busy status
          // changes only the status rows, not the output field below them.
          const pushed = changedRows(running, failed, { x: Math.round(w / 2), y: 60, width: Math.round(w / 2), height: h - 140 });
          assert.ok(pushed.length < 45, `the error status changed ${pushed.length} rows of the result pane: ${pushed[0]}…${pushed.at(-1)}`);
        }

        app.focusEditor();
        app.key('ctrl+a', 'Delete');
        app.key('ctrl+h');
        await app.screenshot('history');
        // The first card at the panel's top; with no source text a run
        // refuses with an error toast, which shows over the open dialog.
        const [hx, hy] = [w - 190, 57 + 16 + 125];
        execFileSync('xdotool', ['mousemove', '--sync', String(app.geometry.x + hx), String(app.geometry.y + hy)]);
        execFileSync('xdotool', ['click', '1']);
        app.key('ctrl+Return');
        await app.screenshot('toast-over-dialog');
      } finally {
        await app.stop();
        provider.close();
      }
    });
  }
}

// At rest and during a run, at each width from the minimum up: pictures of
// the window (layout-<scheme>-run-NN-idle-<width>.png, -run-<width>.png), at
// rest nothing but the 8 px gap after the format button and, from the opening
// width up, the shortcut hint on the format button's row; during a run
// nothing of the action bar reaching into the pane's right padding (a clipped
// "Anteprima invio" did), and nothing but "Interrompi" appearing in the
// hint's place. The phrases include unticked boxes, drawn in the scheme's
// colours.
const RUN_WIDTHS = [900, 1060, 1120, 1180, 1280, 1600];
const phrases = [
  { id: 'a', text: 'Rispondi in italiano.', enabled: true, position: 'head' },
  { id: 'b', text: 'Frase spenta', enabled: false, position: 'tail' },
  { id: 'c', text: 'Altra frase spenta', enabled: false, position: 'head' },
];

// How far apart the lightest and darkest pixels of a region (window
// coordinates) are, from 0 to 1: the engine's rendering leaves one-step
// differences in a plain area.
function spread(file, { x, y, width, height }) {
  const crop = [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-colorspace', 'gray'];
  return Number(execFileSync('convert', [...crop, '-format', '%[fx:maxima-minima]', 'info:'], { encoding: 'utf8' }));
}

// The colours of a region of a picture (window coordinates), row by row.
function pixels(file, { x, y, width, height }) {
  const text = execFileSync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'txt:-'], {
    encoding: 'utf8',
    maxBuffer: 256 << 20,
  });
  const rows = Array.from({ length: height }, () => []);
  for (const m of text.matchAll(/^(\d+),(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)/gm)) rows[Number(m[2])][Number(m[1])] = [Number(m[3]), Number(m[4]), Number(m[5])];
  return rows;
}

const near = (a, b, by = 24) => a.every((v, k) => Math.abs(v - b[k]) <= by);

// The format button's row in the source pane at rest: the middle of the band
// of rows its accent colour fills (a focused field's border is one row), and
// the gap from the button's right end to the next thing drawn on that row.
function formatButtonRow(file, pane, height, { accent, panel }) {
  const strip = pixels(file, { x: pane.left + 20, y: 0, width: 200, height });
  const filled = strip.map((row) => row.filter((p) => near(p, accent)).length >= 60);
  let band = null;
  for (let y = 0, start = -1; y <= filled.length; y++) {
    if (filled[y] && start < 0) start = y;
    if (!filled[y] && start >= 0) {
      if (y - start >= 20) band = { top: start, bottom: y };
      start = -1;
    }
  }
  assert.ok(band, 'the format button is not to be found');
  const y = Math.round((band.top + band.bottom) / 2);
  const [row] = pixels(file, { x: pane.left, y, width: pane.right - pane.left, height: 1 });
  let end = row.length - 1;
  while (end > 0 && !near(row[end], accent)) end -= 1;
  let next = end + 1;
  while (next < row.length && near(row[next], panel, 6)) next += 1;
  return { y, right: pane.left + end, gap: next - end - 1 };
}

for (const dark of [false, true]) {
  const scheme = dark ? 'dark' : 'light';
  const colours = dark ? { accent: [0x22, 0xb8, 0xcb], panel: [0x14, 0x22, 0x31] } : { accent: [0x15, 0x97, 0xaa], panel: [0xff, 0xff, 0xff] };
  test(`the source pane during a run in the ${scheme} scheme at widths ${RUN_WIDTHS.join(', ')}`, async () => {
    // The answer is held back for as long as the pictures take.
    const provider = await startFakeProvider({ deltas: ['# Titolo'], delayMs: 20000 });
    const app = await launchApp({
      label: `layout-${scheme}-run`,
      settings: customProviderSettings(provider),
      files: { 'phrases.json': phrases },
      dark,
    });
    try {
      app.focusEditor();
      await app.paste('Appunti da riorganizzare per la prova della disposizione.');
      for (const [i, width] of RUN_WIDTHS.entries()) {
        await app.resize(width, 820);
        const { height: h } = app.geometry;
        const left = { x: 0, y: 0, width: Math.round(width / 2), height: h };
        const idle = await app.screenshot(`idle-${width}`);
        const column = width > 1050 ? (width - 48) / 2 : width - 32;
        const pane = { left: 16, right: Math.round(16 + column) };
        const format = formatButtonRow(idle, pane, h, colours);
        assert.equal(format.gap, 8, `at ${width} px at rest the format button is followed by ${format.gap} px of nothing`);
        // Where the row holds it: from the opening width up, and in one column.
        if (width >= 1280 || width <= 1050) {
          // The key caps at the right end of the pane, level with the format button.
          const caps = spread(idle, { x: pane.right - 110, y: format.y - 8, width: 90, height: 16 });
          assert.ok(caps > 0.2, `at ${width} px at rest the shortcut hint is not on the format button's row (spread ${caps})`);
        }
        app.key('ctrl+Return');
        await waitUntil(() => provider.requests().length === i + 1, `the request at ${width} px`);
        const running = await app.screenshot(`run-${width}`, { settleMs: 1000 });
        // Only the action bar's rows (the dimmed format button, "Interrompi"
        // for the hint), and above them the blinking caret of the source field.
        const moved = changedRows(idle, running, left);
        const above = moved.filter((y) => y < format.y - 24);
        assert.ok(above.length < 25, `at ${width} px starting a run changed ${above.length} rows of the source pane above its action bar: ${above[0]}…${above.at(-1)}`);
        assert.ok(moved.length < 100, `at ${width} px starting a run changed ${moved.length} rows of the source pane: ${moved[0]}…${moved.at(-1)}`);
        if (width > 1050) {
          // The pane's right padding, clear of the source field's focus ring
          // and of the pane's rounded corners, holds the pane's colour alone.
          const column = (width - 48) / 2;
          const padding = { x: Math.round(16 + column - 12), y: 100, width: 6, height: h - 130 };
          const found = spread(running, padding);
          assert.ok(found < 0.02, `at ${width} px something reaches into the source pane's right padding (spread ${found})`);
        }
        app.key('Escape');
        await waitUntil(async () => changedRows(idle, await app.screenshot(`stopped-${width}`, { settleMs: 300 }), left).length < 25, `the run stopped at ${width} px`);
      }
    } finally {
      await app.stop();
      provider.close();
    }
  });
}
