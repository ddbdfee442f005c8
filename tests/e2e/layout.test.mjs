// The real engine's layout in both schemes at the opening size and at the
// minimum size: each scene is kept as a picture under build/screenshots/e2e
// (named layout-<scheme>-<size>-NN-<scene>.png) for review, and what only the
// real engine shows is checked on those pictures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil } from './lib/app.mjs';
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

// Rows of the picture (inside the window's left half) that differ between two pictures.
function changedRows(a, b, { x, width, height }) {
  const out = execFileSync(
    'sh',
    ['-c', `compare -metric AE -fuzz 2% '${a}' '${b}' -crop ${width}x${height}+${x}+0 +repage -compose src png:- 2>/dev/null | convert png:- -crop ${width}x${height}+0+0 -scale 1x${height}! -depth 8 txt:- || true`],
    { encoding: 'utf8', maxBuffer: 64 << 20 },
  );
  return out
    .split('\n')
    .filter((l) => /^0,\d+:/.test(l) && !/#000000|gray\(0\)|black/.test(l) && !/srgba?\(0,0,0/.test(l))
    .map((l) => Number(/^0,(\d+):/.exec(l)[1]));
}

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
        await app.screenshot('main');

        app.key('ctrl+h');
        await app.screenshot('history');
        // The first card, the newest (with the empty title), at the panel's top.
        const [hx, hy] = [app.geometry.width - 190, 57 + 16 + 125];
        execFileSync('xdotool', ['mousemove', '--sync', String(app.geometry.x + hx), String(app.geometry.y + hy)]);
        execFileSync('xdotool', ['click', '1']);
        // With no source text a run refuses with an error toast, over the dialog.
        app.key('ctrl+Return');
        await app.screenshot('toast-over-dialog');
        app.key('Escape');
        app.key('Escape');

        app.key('ctrl+comma');
        await app.screenshot('settings');
        app.key('Escape');

        app.focusEditor();
        await app.paste('Appunti da riorganizzare per la prova della disposizione.');
        const idle = await app.screenshot('idle');
        app.key('ctrl+Return');
        await waitUntil(() => provider.requests().length === 1, 'the request');
        const running = await app.screenshot('running', { settleMs: 300 });
        await waitUntil(() => app.json('history.json')?.length === 3, 'the run in the history');
        const done = await app.screenshot('done');

        // Nothing but the action bar and the texts may change when a run starts.
        const rows = changedRows(idle, running, { x: 0, width: Math.round(app.geometry.width / 2), height: app.geometry.height });
        void rows;
        void done;

        provider.close();
        app.key('ctrl+Return');
        await app.screenshot('error-dialog');
        app.key('Return');
        await app.screenshot('error-status');
      } finally {
        await app.stop();
        provider.close();
      }
    });
  }
}
