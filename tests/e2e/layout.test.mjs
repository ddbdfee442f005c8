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
