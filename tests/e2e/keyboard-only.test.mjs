// The application by keyboard alone, in the real window, with xdotool keys
// only: the settings dialog keeps Tab and the typed keys inside it and gives
// the focus back, a provider is chosen in the list and set up, history
// entries open, and every Tab stop shows a focus ring. For the rings Tab
// walks the stops, the window captured at each once the engine has drawn
// the move; a stop's ring is what differs from both its neighbours. Each
// walk leaves one picture, build/screenshots/e2e/keyboard-only-rings-<walk>.png,
// with the focused (above) and unfocused (below) crop of every stop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchApp, waitUntil, setClipboard, shotDir, readClipboard } from './lib/app.mjs';
import { startFakeProvider, customProviderSettings } from './lib/fake_provider.mjs';

let app;
let provider;

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

const entry = (id, created_at, title, input, output) => ({
  id,
  created_at,
  title,
  category: 'Appunti',
  provider: 'manuale',
  model: '',
  input_text: input,
  sent_text: '',
  output_markdown: output,
});

// Stored oldest first; the panel lists the newest first.
const HISTORY = [
  entry('e-1', '2026-03-01T09:00:00Z', 'Voce vecchia', 'sorgente della voce vecchia', 'risposta della voce vecchia'),
  entry('e-2', '2026-03-02T09:00:00Z', 'Voce nuova', 'sorgente della voce nuova', 'risposta della voce nuova'),
];
const PHRASES = [{ id: 'p-1', text: 'Frase in coda', enabled: true, position: 'tail' }];

before(async () => {
  provider = await startFakeProvider({ deltas: ['# Fatto\n'] });
  app = await launchApp({
    label: 'keyboard-only',
    settings: customProviderSettings(provider),
    files: { 'history.json': HISTORY, 'phrases.json': PHRASES },
    steadyCaret: true,
  });
  // The pointer rests outside the window: no hover shows on the page, and
  // the window loses the keyboard focus when it is given to the root window
  // (with the pointer inside, GTK counts the window as focused still).
  const [width, height] = xdotool('getdisplaygeometry').split(' ').map(Number);
  xdotool('mousemove', '--sync', String(width - 2), String(height - 2));
});

after(async () => {
  await app?.stop();
  provider?.close();
});

// The whole source text, as the clipboard gets it: the focus must be in it.
async function copiedSource(expected) {
  await setClipboard('-');
  app.key('ctrl+a', 'ctrl+c');
  return waitUntil(() => readClipboard() !== '-' && readClipboard(), 'the copied source text', 5000).then((text) => {
    if (expected !== undefined && text !== expected) {
      // A copy may land before the last key's text: wait for it once more.
      return waitUntil(() => {
        app.key('ctrl+a', 'ctrl+c');
        return readClipboard() === expected && expected;
      }, `the source to read ${JSON.stringify(expected)} (it reads ${JSON.stringify(text)})`, 5000).catch(() => text);
    }
    return text;
  });
}


// The mask of the pixels that differ between two pictures.
function changeMask(a, b, mask) {
  execFileSync('sh', ['-c', `compare -fuzz 3% -highlight-color white -lowlight-color black -compose src '${a}' '${b}' '${mask}' 2>/dev/null; true`]);
  return mask;
}

// How many pixels both masks mark, and the box around them.
function commonChange(m1, m2) {
  const out = execFileSync(
    'sh',
    ['-c', `convert '${m1}' '${m2}' -compose darken -composite -colorspace gray -threshold 50% -format '%[fx:round(mean*w*h)] ' -write info: -trim -format '%w %h %X %Y' info:`],
    { encoding: 'utf8' },
  )
    .trim()
    .split(/\s+/)
    .map(Number);
  const [pixels, width, height, x, y] = out;
  return { pixels, box: pixels > 0 ? { width, height, x, y } : null };
}

const walkDir = path.join(shotDir, 'keyboard-only-walks');

// The window's picture once the engine has drawn what the last key changed:
// it differs from `before` (the picture before that key), when one is
// given, and it has stopped changing. A
// capture that still matches `before` is the engine not yet having drawn
// the key, however long it takes: a walk's pictures are all of a moved
// focus. Raw pictures: a walk takes dozens.
const SETTLED_MS = 250; // a ring fades in over 0.15 s
async function grab(file, before) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const capture = () => {
    execFileSync('import', ['-window', app.window, '-depth', '8', file]);
    return fs.readFileSync(file);
  };
  if (before !== undefined) {
    // A stop that shows no change at all is for the ring check to report:
    // past the bound the walk goes on with the picture as it is.
    await waitUntil(() => capture() && !sameScreen(file, before), 'the key drawn', 10000).catch(() => {});
  }
  // Settled once the picture has stayed the same for longer than a ring's
  // fade-in: on two busy cores the engine may stall mid-fade, and two quick
  // captures then agree on a half-drawn ring; the next key's picture differed
  // from it by the fade's end alone, before the key was drawn.
  let last = capture();
  let since = Date.now();
  await waitUntil(() => {
    const now = capture();
    if (!now.equals(last)) {
      last = now;
      since = Date.now();
      return false;
    }
    return Date.now() - since >= SETTLED_MS;
  }, 'the window to settle', 10000).catch(() => {});
  return file;
}

// Presses each key in turn, waiting until the engine has drawn it; the
// picture after the last.
async function pressDrawn(file, ...keys) {
  let picture = await grab(file);
  const before = file.replace(/\.ppm$/, '-before.ppm');
  for (const key of keys) {
    fs.copyFileSync(picture, before);
    app.key(key);
    picture = await grab(file, before);
  }
  return picture;
}

// The same stop again: a repaint may shade a few edge pixels otherwise
// (seen: 4), the smallest ring changes hundreds.
const sameScreen = (a, b) =>
  Number(execFileSync('sh', ['-c', `compare -metric AE -fuzz 3% '${a}' '${b}' null: 2>&1; true`], { encoding: 'utf8' }).trim()) < 50;

// Walks Tab stops, one picture at each, from where the keys `start` bring
// the focus, each drawn before the next is pressed. A stop's ring is what changes both
// when the focus comes to it and when it leaves it: pixels that differ from
// the stop before and from the stop after (the neighbours' own rings change
// in one of the two only). Without `count` the walk goes on until it is back
// at its first stop and each stop's neighbours are taken round the circle;
// with it, `count` stops follow the first and the first and last serve as
// neighbours only. Writes the walk's picture: each stop's crop around its
// ring, focused (above) and as the stop before showed it (below).
// `act`, when given, runs after the keys (a click): the first picture is
// the window once it has drawn what that changed.
async function ringWalk(walk, { start = [], act, count } = {}) {
  const dir = path.join(walkDir, walk);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const first = path.join(dir, 'f00.ppm');
  await pressDrawn(first, ...start);
  if (act) {
    const before = path.join(dir, 'f00-before.ppm');
    fs.copyFileSync(first, before);
    act();
    await grab(first, before);
  }
  const pictures = [first];
  for (let k = 1; count === undefined ? k <= 60 : k <= count; k++) {
    app.key('Tab');
    const file = await grab(path.join(dir, `f${String(k).padStart(2, '0')}.ppm`), pictures[k - 1]);
    if (count === undefined && sameScreen(file, pictures[0])) break;
    // The first picture may have caught a frame the engine had not finished
    // (seen on two busy cores: the field behind the dialog still ringed), so
    // it never comes again. Coming to the second stop again tells the walk
    // has gone round all the same, and the stop before it is the first one
    // as drawn.
    if (count === undefined && k > 2 && sameScreen(file, pictures[1])) {
      pictures[0] = pictures.pop();
      break;
    }
    pictures.push(file);
    if (count === undefined && k === 60) throw new Error(`${walk}: the walk did not come round in 60 stops`);
  }
  const n = pictures.length;
  const cyclic = count === undefined;
  const masks = pictures.map((p, i) => (cyclic || i + 1 < n ? changeMask(p, pictures[(i + 1) % n], path.join(dir, `m${i}.png`)) : null));
  const stops = [];
  for (let i = cyclic ? 0 : 1; i < (cyclic ? n : n - 1); i++) {
    const change = commonChange(masks[(i - 1 + n) % n], masks[i]);
    const { x, y, width, height } = change.box ?? { x: 0, y: 0, width: 1, height: 1 };
    const crop = `${width + 24}x${height + 24}+${Math.max(0, x - 12)}+${Math.max(0, y - 12)}`;
    const pair = path.join(dir, `stop${String(i).padStart(2, '0')}.png`);
    const before = pictures[(i - 1 + n) % n];
    execFileSync('convert', ['(', pictures[i], '-crop', crop, '+repage', ')', '(', before, '-crop', crop, '+repage', ')', '-append', pair]);
    stops.push({ stop: stops.length + 1, ...change, pair });
  }
  const picture = path.join(shotDir, `keyboard-only-rings-${walk}.png`);
  const labelled = stops.flatMap((s) => ['-label', `${s.stop}: ${s.pixels} px`, s.pair]);
  execFileSync('montage', ['-font', 'DejaVu-Sans', ...labelled, '-tile', '8x', '-geometry', '+6+6', '-background', '#808080', picture]);
  for (const f of fs.readdirSync(dir)) if (!f.startsWith('stop')) fs.rmSync(path.join(dir, f));
  console.log(`${walk}: ${stops.length} stops, ring pixels ${stops.map((s) => s.pixels).join(' ')}`);
  return stops;
}

function assertRings(walk, stops) {
  const bare = stops.filter((s) => s.pixels === 0).map((s) => s.stop);
  assert.deepEqual(bare, [], `${walk}: stops without a ring: ${bare.join(', ')} (see keyboard-only-rings-${walk}.png)`);
  // A text field's caret alone is a line a pixel or two wide: a ring is wider.
  const thin = stops.filter((s) => s.box.width < 4 || s.box.height < 4).map((s) => s.stop);
  assert.deepEqual(thin, [], `${walk}: stops showing only a caret: ${thin.join(', ')}`);
}

test('settings dialog: Tab and Shift+Tab stay inside, typed keys never reach the source, Escape gives the focus back', async () => {
  const storedSettings = fs.readFileSync(app.file('settings.json'), 'utf8');
  // Start-up puts the focus into the source. The dialog's shortcut waits
  // until the page has drawn the key: a page far behind loses keys at
  // start-up (a fault of its own, not this test's).
  const idle = await grab(path.join(walkDir, 'trap-idle.ppm'));
  app.type('a');
  const closed = await waitUntil(async () => {
    const now = await grab(path.join(walkDir, 'trap-typed.ppm'));
    return !sameScreen(idle, now) && now;
  }, 'the key drawn');
  app.key('ctrl+comma');
  await waitUntil(async () => !sameScreen(closed, await grab(path.join(walkDir, 'trap-open.ppm'))), 'the dialog');
  // Far more presses than the dialog has stops, typing at every one (in one
  // xdotool run: sixty of them one by one took half a minute under load).
  for (const key of ['Tab', 'shift+Tab']) {
    app.key(...Array.from({ length: 30 }, () => [key, 'x']).flat());
  }
  await app.screenshot('settings-trap-walked');
  app.key('Escape');
  app.type('b');
  assert.equal(await copiedSource('ab'), 'ab', 'keys reached the source behind the dialog, or the focus did not come back');
  assert.equal(fs.readFileSync(app.file('settings.json'), 'utf8'), storedSettings);
});

test('a provider is chosen in the list and set up by keyboard, then used', async () => {
  app.key('ctrl+comma');
  // The list holds the focus at the provider of the main screen (the custom
  // one): Home, arrows and End, then into its form.
  app.key('Home', 'Down', 'Down', 'Up', 'End', 'Down', 'Up', 'Down');
  await app.screenshot('provider-chosen');
  // The custom provider's form: shown on the main screen, key, its toggle,
  // the model, "Carica modelli", the endpoint.
  app.key('Tab', 'Tab', 'ctrl+a');
  await app.paste('chiave-e2e');
  app.key('Tab', 'Tab', 'ctrl+a');
  await app.paste('modello-scelto');
  app.key('Tab', 'Tab', 'ctrl+a');
  await app.paste(provider.baseUrl);
  await app.screenshot('provider-set-up');
  // From the endpoint ("★ AI predefinita" is disabled: it is the default
  // already): "Annulla", "Salva".
  app.key('Tab', 'Tab', 'Return');
  const saved = await waitUntil(() => {
    const s = app.json('settings.json');
    return s?.providers?.custom?.model === 'modello-scelto' && s;
  }, 'the saved settings');
  assert.equal(saved.providers.custom.enabled, true);
  assert.equal(saved.providers.custom.base_url, provider.baseUrl);
  assert.equal(saved.active_provider, 'custom');
  // Back in the source: a run goes out with the model chosen.
  app.key('ctrl+a');
  await app.paste('Testo da formattare');
  app.key('ctrl+Return');
  const request = await waitUntil(() => provider.requests()[0], 'the run');
  assert.equal(JSON.parse(request.body).model, 'modello-scelto');
  assert.equal(request.headers.authorization, 'Bearer chiave-e2e');
  await waitUntil(() => app.json('history.json')?.length === HISTORY.length + 1, 'the run in the history');
  await app.screenshot('provider-used');
});

test('history entries open by keyboard: Enter loads one into the editor, Space copies another', async () => {
  // The run above saved a third entry, now the newest: the fixture's two
  // come second and third.
  app.key('ctrl+h');
  // The search field, "Esporta tutto", "Svuota", the run's entry and its
  // delete button, then "Voce nuova".
  app.key('Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Return');
  await app.screenshot('entry-opened');
  // From the detail's first stop back round to "Carica nell'editor".
  app.key('shift+Tab', 'Return');
  assert.equal(await copiedSource('sorgente della voce nuova'), 'sorgente della voce nuova');

  app.key('ctrl+h');
  app.key('Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'space');
  await app.screenshot('second-entry-opened');
  // "✕", "Esporta questa voce", "Copia risposta".
  await setClipboard('-');
  app.key('Tab', 'Tab', 'Return');
  await waitUntil(() => readClipboard() === 'risposta della voce vecchia', 'the answer of the older entry on the clipboard', 5000);
  await waitUntil(() => toastShows(), 'the copy\'s toast', 10000);
  app.key('Escape', 'Escape', 'ctrl+End');
  app.type('!');
  assert.equal(await copiedSource('sorgente della voce nuova!'), 'sorgente della voce nuova!');
});

// Whether a toast shows: a point inside its bottom padding (22 px above the
// window's bottom edge, centred) is its navy.
function toastShows() {
  const { width, height } = app.geometry;
  const colour = execFileSync(
    'sh',
    ['-c', `import -window '${app.window}' -crop 1x1+${Math.round(width / 2)}+${height - 25} -depth 8 txt:- | tail -1`],
    { encoding: 'utf8' },
  );
  return /\(\s*20,\s*48,\s*79/.test(colour);
}

// A toast of an earlier step is gone. A step that makes one waits until it
// shows: a slow engine draws it after the step's own effect (the clipboard
// already holds the copy), and a look before then would find no toast.
async function toastGone() {
  await waitUntil(() => !toastShows(), 'the toast to go', 10000);
}

test('every Tab stop shows its ring: main screen, settings dialog, history panel', async () => {
  // Start-up's stop, the source text (emptied), and round the page from there.
  app.key('ctrl+a');
  await toastGone();
  const main = await ringWalk('main', { start: ['BackSpace'] });
  assert.ok(main.length >= 20, `only ${main.length} stops on the main screen`);

  const settings = await ringWalk('settings', { start: ['ctrl+comma'] });
  assert.ok(settings.length >= 8, `only ${settings.length} stops in the settings dialog`);
  app.key('Escape');

  // The panel's stops, from its close button: before it in the page's walk
  // "Copia per un'altra AI" (the stops right of it lie under the panel),
  // after them "Storico" at the top, the neighbours.
  const history = await ringWalk('history', { start: ['ctrl+h', 'shift+Tab', 'shift+Tab'], count: 11 });
  app.key('Escape');

  assertRings('main', main);
  assertRings('settings', settings);
  assertRings('history', history);
});

// A click at a point of the window, the pointer then put back outside it
// (no hover in the pictures; moving it presses nothing).
function clickAt(x, y) {
  xdotool('mousemove', '--sync', String(app.geometry.x + x), String(app.geometry.y + y));
  xdotool('click', '1');
  const [width, height] = xdotool('getdisplaygeometry').split(' ').map(Number);
  xdotool('mousemove', '--sync', String(width - 2), String(height - 2));
}

// Points of the window at its opening size: "Storico" and "Impostazioni" in
// the top bar, the source text.
const STORICO = [1075, 33];
const IMPOSTAZIONI = [1200, 33];
const SOURCE = [320, 400];

// The focus that a click gives hides the engine's ring from every focus a
// script moves after it (until the engine moves one itself): the page moves
// it into a dialog or the panel that opens, and at Tab wherever it keeps Tab
// to its own walk (the panel shown, a dialog's ends).
test('after a click too every Tab stop shows its ring: the history panel and the settings dialog opened by a click, a walk from a clicked field', async () => {
  // The source text clicked, then "Storico": the focus is in the panel's
  // search field; from there "Esporta tutto", "Svuota" and the cards with
  // their delete buttons.
  const clickedPanel = await ringWalk('history-clicked', { act: () => [SOURCE, STORICO].forEach((p) => clickAt(...p)), count: 8 });
  app.key('Escape');

  // The source text clicked, then "Impostazioni": the focus is on the
  // provider list; round the dialog from there.
  const clickedDialog = await ringWalk('settings-clicked', { act: () => [SOURCE, IMPOSTAZIONI].forEach((p) => clickAt(...p)) });
  app.key('Escape');

  // The panel opened by keys, then the source text clicked beside it: the
  // page's walk, which passes the stops under the panel.
  const fromField = await ringWalk('field-clicked', { start: ['ctrl+h'], act: () => clickAt(...SOURCE), count: 8 });
  app.key('Escape');

  assertRings('history-clicked', clickedPanel);
  assert.ok(clickedDialog.length >= 8, `only ${clickedDialog.length} stops in the settings dialog opened by a click`);
  assertRings('settings-clicked', clickedDialog);
  assertRings('field-clicked', fromField);
});
