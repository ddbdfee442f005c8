// Pictures of the real application's look, to compare two builds pixel by
// pixel: the main screen, the history panel and the settings dialog, in the
// light and the dark scheme (GTK_THEME=Adwaita:dark makes the engine report a
// dark preference to the page), with the same records every time.
//
//   node bench/look_shots.mjs --out DIR [--app PATH]     takes the pictures
//   node bench/look_shots.mjs --compare DIR_A DIR_B      compares two sets
//
// A picture is taken once two captures of the window agree, so transitions
// and the panel's slide-in are over; the text caret blinks, so a focused
// field may differ by its caret (a few dozen pixels). The comparison counts
// pixels farther apart than 2% (ImageMagick `compare -metric AE -fuzz 2%`)
// and writes a picture of the differences beside DIR_B.
//
// Needs a display and a session bus: without them it re-runs itself under
// scripts/test-session.sh. Not part of the test run.
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 && args[at + 1] ? args[at + 1] : null;
};
if (option('--app')) process.env.VELLORA_APP = path.resolve(option('--app'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const entry = (i) => ({
  id: `00000000-0000-4000-8000-00000000000${i}`,
  created_at: `2026-03-0${i}T10:1${i}:00Z`,
  category: 'Appunti',
  provider: 'custom',
  model: 'bench-model',
  input_text: `Appunti della riunione numero ${i}: budget, rilascio e demo.`,
  sent_text: `Appunti della riunione numero ${i}: budget, rilascio e demo.`,
  output_markdown: `# Riunione ${i}\n\n- Budget approvato\n- Rilascio a marzo`,
  title: `Riunione ${i}`,
});

// Once the window has changed from `before` (a hash the previous capture
// returned): a dialog's first frame may wait for the compositor's shaders,
// and an unchanged window would pass for a settled one meanwhile.
async function capture(window, file, before = null) {
  const grab = () => {
    execFileSync('import', ['-window', window, file]);
    return execFileSync('identify', ['-format', '%#', file], { encoding: 'utf8' });
  };
  let last = grab();
  for (let i = 0; i < 50 && last === before; i++) {
    await sleep(200);
    last = grab();
  }
  for (let i = 0; i < 30; i++) {
    await sleep(200);
    const next = grab();
    if (next === last) return last;
    last = next;
  }
  return last;
}

async function shoot(out) {
  const { launchApp } = await import('../tests/e2e/lib/app.mjs');
  fs.mkdirSync(out, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    if (scheme === 'dark') process.env.GTK_THEME = 'Adwaita:dark';
    else delete process.env.GTK_THEME;
    const app = await launchApp({
      label: `look-${scheme}`,
      settings: {
        providers: { custom: { enabled: true, model: 'bench-model', base_url: 'http://127.0.0.1:9/v1', api_version: '' } },
        active_provider: 'custom',
      },
      files: { 'history.json': [1, 2, 3, 4].map(entry) },
    });
    try {
      const main = await capture(app.window, path.join(out, `${scheme}-main.png`));
      app.key('ctrl+h');
      await sleep(400);
      await capture(app.window, path.join(out, `${scheme}-history.png`), main);
      app.key('Escape');
      await sleep(300);
      app.key('ctrl+comma');
      await sleep(400);
      await capture(app.window, path.join(out, `${scheme}-settings.png`), main);
    } finally {
      await app.stop();
    }
  }
  delete process.env.GTK_THEME;
  console.log(`pictures in ${out}`);
}

function compare(a, b) {
  const diffs = path.join(b, 'diff');
  fs.mkdirSync(diffs, { recursive: true });
  for (const name of fs.readdirSync(a).filter((f) => f.endsWith('.png')).sort()) {
    const other = path.join(b, name);
    if (!fs.existsSync(other)) {
      console.log(`${name}: missing in ${b}`);
      continue;
    }
    const r = spawnSync('compare', ['-metric', 'AE', '-fuzz', '2%', path.join(a, name), other, path.join(diffs, name)], {
      encoding: 'utf8',
    });
    console.log(`${name}: ${r.stderr.trim()} pixels differ`);
  }
}

if (option('--compare')) {
  compare(path.resolve(option('--compare')), path.resolve(args[args.indexOf('--compare') + 2]));
} else if (!process.env.VELLORA_TEST_SESSION) {
  const child = spawn(path.join(root, 'scripts/test-session.sh'), [process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
  });
  child.on('exit', (code) => process.exit(code ?? 1));
} else {
  if (!option('--out')) throw new Error('--out DIR is required');
  await shoot(path.resolve(option('--out')));
}
