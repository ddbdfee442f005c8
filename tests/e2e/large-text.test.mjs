// The settings dialog at text scale 1.5 and 2 (GDK_DPI_SCALE, which the
// engine applies as a zoom of the whole page): every tab shows, and every
// field reached by Tab is seen whole where it is, however far the dialog's
// body has to scroll for it. A field is seen whole when the picture holds
// its focused frame: two accent lines of one width, its top and bottom
// borders, each with the focus ring's tint just outside it. Pictures of each
// step in build/screenshots/e2e/large-text-<scale>-NN-<step>.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil, changedRows } from './lib/app.mjs';

const ACCENT = [0x15, 0x97, 0xaa];
// The ring, `--accent-soft` over the dialog's white.
const RING = [227, 246, 248];

const near = (a, b, by) => a.every((v, k) => Math.abs(v - b[k]) <= by);

// The frames of focused fields in a region of a picture (window coordinates).
function focusedFrames(file, region, minLength) {
  const { x, y, width, height } = region;
  const buf = execFileSync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], { maxBuffer: 256 << 20 });
  const at = (px, py) => [...buf.subarray((py * width + px) * 3, (py * width + px) * 3 + 3)];
  // Runs of the accent along each row, long enough for a field's border.
  const runs = [];
  for (let row = 0; row < height; row++) {
    let start = -1;
    for (let col = 0; col <= width; col++) {
      const on = col < width && near(at(col, row), ACCENT, 40);
      if (on && start < 0) start = col;
      if (!on && start >= 0) {
        if (col - start >= minLength) runs.push({ row, x0: start, x1: col - 1 });
        start = -1;
      }
    }
  }
  // A line is a run over one to three rows; more is a filled button.
  const lines = [];
  for (const r of runs) {
    const last = lines.at(-1);
    if (last && r.row - last.y1 <= 1 && Math.abs(r.x0 - last.x0) <= 3 && Math.abs(r.x1 - last.x1) <= 3) last.y1 = r.row;
    else lines.push({ y0: r.row, y1: r.row, x0: r.x0, x1: r.x1 });
  }
  const thin = lines.filter((l) => l.y1 - l.y0 <= 3);
  const frames = [];
  for (const [i, top] of thin.entries()) {
    const bottom = thin.slice(i + 1).find((l) => Math.abs(top.x0 - l.x0) <= 3 && Math.abs(top.x1 - l.x1) <= 3);
    if (!bottom) continue;
    const mid = Math.round((top.x0 + top.x1) / 2);
    const ringed = top.y0 >= 2 && bottom.y1 + 2 < height && near(at(mid, top.y0 - 2), RING, 10) && near(at(mid, bottom.y1 + 2), RING, 10);
    // A border two rows thick at a zoom gives a shorter outer row (the
    // rounded corners): one frame.
    const same = frames.find((f) => Math.abs(f.top - (top.y0 + y)) <= 3 && Math.abs(f.bottom - (bottom.y1 + y)) <= 3);
    if (ringed && !same) frames.push({ top: top.y0 + y, bottom: bottom.y1 + y, left: top.x0 + x, right: top.x1 + x });
  }
  return frames;
}

// Each step: the keys pressed, the picture's name, and whether a field then
// has the focus. The dialog opens at the provider list (the custom
// provider's row); Shift+Tab from it reaches the tabs.
const STEPS = [
  { keys: ['ctrl+comma'], name: 'providers' },
  // The list, "Mostra nella schermata principale", the key.
  { keys: ['Tab', 'Tab'], name: 'key-focused', field: true },
  { keys: ['Tab', 'Tab'], name: 'model-focused', field: true },
  { keys: ['Tab', 'Tab'], name: 'endpoint-focused', field: true },
  { keys: ['Escape', 'ctrl+comma', 'shift+Tab', 'shift+Tab', 'Return'], name: 'categories' },
  // "Generale", the first category's name.
  { keys: ['Tab', 'Tab'], name: 'category-name-focused', field: true },
  { keys: ['Tab', 'Tab'], name: 'category-prompt-focused', field: true },
  { keys: ['Escape', 'ctrl+comma', 'shift+Tab', 'Return'], name: 'general' },
  { keys: ['Tab', 'Tab'], name: 'timeout-focused', field: true },
  { keys: ['Tab', 'Tab'], name: 'context-focused', field: true },
];

for (const scale of [1.5, 2]) {
  test(`the settings dialog at text scale ${scale}: every tab, every field seen whole when it has the focus`, async () => {
    const app = await launchApp({
      label: `large-text-${scale}`,
      settings: {
        providers: { custom: { enabled: true, model: 'e2e-model', base_url: 'http://127.0.0.1:9/v1', api_version: '' } },
        active_provider: 'custom',
      },
      steadyCaret: true,
      env: { GDK_DPI_SCALE: String(scale) },
    });
    try {
      const whole = { x: 0, y: 0, width: app.geometry.width, height: app.geometry.height };
      let last = await app.screenshot('main');
      const unseen = [];
      for (const step of STEPS) {
        const before = last;
        app.key(...step.keys);
        await waitUntil(async () => changedRows(before, await app.screenshot(`${step.name}-drawing`, { settleMs: 200 }), whole).length > 0, `${step.name} drawn`);
        last = await app.screenshot(step.name);
        if (!step.field) continue;
        const frames = focusedFrames(last, whole, Math.round(60 * scale)).filter((f) => f.bottom - f.top >= 12 * scale);
        if (frames.length !== 1) unseen.push(`${step.name}: ${frames.length} focused frames seen whole (${last})`);
      }
      app.key('Escape');
      assert.deepEqual(unseen, [], `at scale ${scale}`);
    } finally {
      await app.stop();
    }
  });
}
