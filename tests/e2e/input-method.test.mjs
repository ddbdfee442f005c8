// Text composed through an input method acts like typed keys when a click
// comes at once: ibus answers a key press only after its engine has, and the
// text then reaches the page by a path of its own, while the page is still
// busy with a source of hundreds of kilobytes. Each row runs twice: with the
// click made at once, and with the same steps done slowly (the control,
// clicking once the screen is still). The daemon is the test's own, on the
// test session's bus; the application gets GTK's ibus module only here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil, setClipboard } from './lib/app.mjs';
import { startIbus } from './lib/ibus.mjs';
import { capture, untilStill } from '../../bench/lib/bench.mjs';

const ibus = await startIbus();
const skip = ibus ? false : 'ibus is not installed (scripts/install-deps.sh installs ibus, ibus-gtk3 and the engines)';
let app;

before(async () => {
  if (skip) return;
  app = await launchApp({
    label: 'input-method',
    inputMethod: 'ibus',
    env: ibus.env,
    files: { 'phrases.json': [{ id: 'p1', text: 'Frase di prova', enabled: true, position: 'tail' }] },
  });
});

after(async () => {
  await app?.stop();
  await ibus?.stop();
});

// Points of the default 1280×820 window, as fractions: the source's text
// area, "Salva nello storico", the phrase's "In testa" and "In coda".
const SOURCE = [0.25, 0.5];
const SAVE = [1174 / 1280, 773 / 820];
const HEAD = [461 / 1280, 673 / 820];
const TAIL = [527 / 1280, 673 / 820];
// Screen rectangles (window pixels): the source's counter of characters and
// words, which the page rewrites at each change of the text, and the phrase's
// switch.
const COUNTER = { x: 430, y: 230, width: 185, height: 18 };
const SWITCH = { x: 428, y: 661, width: 136, height: 26 };

const BASE = 'testo sorgente di prova, abbastanza lungo da pesare\n'.repeat(Math.ceil(300e3 / 52)).trimEnd();
const at = (point) => app.pointAt(...point).map(String);
const sh = (script) => execFileSync('sh', ['-c', script], { encoding: 'utf8' });
const typed = (keys) => `xdotool type --delay 15 '${keys}'`;
const click = (point) => `xdotool mousemove ${at(point).join(' ')} click 1`;
const onScreen = ({ x, y, width, height }) => ({ x: app.geometry.x + x, y: app.geometry.y + y, width, height });

// Saves with "Salva nello storico" and returns the entry.
async function save() {
  const saved = app.json('history.json')?.length ?? 0;
  app.click(...SAVE);
  const history = await waitUntil(() => {
    const h = app.json('history.json');
    return h && h.length > saved && h;
  }, 'the saved entry', 60000);
  return history.at(-1).input_text;
}

const position = () => app.json('phrases.json')?.find((p) => p.id === 'p1')?.position;

// The source back to its long text, the caret at its end, the phrase at the
// tail, and `engine` composing in the source. Each step waits for the screen
// to settle: ibus has the keys for a moment before the view sees them, and a
// click made meanwhile would go first.
async function reset(engine) {
  await setClipboard(BASE);
  app.click(...SOURCE);
  app.key('ctrl+a', 'ctrl+v');
  await app.screenshot('pasted', { settleMs: 20000 });
  await save();
  if (position() !== 'tail') {
    app.click(...TAIL);
    await waitUntil(() => position() === 'tail', 'the phrase at the tail');
  }
  app.click(...SOURCE);
  app.key('ctrl+End');
  await ibus.engine(engine);
  await app.screenshot('ready', { settleMs: 20000 });
}

// Runs `keys` then `act` at once, or (`slowly`) once the screen is still.
async function play(keys, act, slowly) {
  if (slowly) {
    sh(keys);
    await app.screenshot('composed', { settleMs: 20000 });
    sh(act);
  } else {
    sh(`${keys} && ${act}`);
  }
}

// The text that follows the long source in `text`.
function tail(text) {
  let i = 0;
  while (i < BASE.length && text[i] === BASE[i]) i += 1;
  assert.equal(i, BASE.length, `the source lost its own text at ${i} of ${BASE.length}: ${JSON.stringify(text.slice(Math.max(0, i - 20), i + 40))}`);
  return text.slice(BASE.length);
}

for (const slowly of [true, false]) {
  const how = slowly ? 'slowly (control)' : 'at once';
  test(`Telex in a 300 KB source, then ${how} "Salva nello storico"`, { skip }, async () => {
    await reset('m17n:vi:telex');
    const saved = app.json('history.json').length;
    await play(typed('tieengs vieetj'), click(SAVE), slowly);
    await waitUntil(() => app.json('history.json').length > saved, 'the saved entry', 60000);
    assert.equal(tail(app.json('history.json').at(-1).input_text), 'tiếng việt', 'the saved entry');
    assert.equal(tail(await save()), 'tiếng việt', 'the source');
  });

  test(`Cangjie in a 300 KB source, then ${how} "In testa"`, { skip }, async () => {
    await reset('table:cangjie5');
    const counter = onScreen(COUNTER);
    const toggle = onScreen(SWITCH);
    const [counterBefore, switchBefore] = [(await capture(counter)).hash, (await capture(toggle)).hash];
    const t0 = Date.now();
    const watched = Promise.all([
      untilStill(counter, t0, { before: counterBefore, stillMs: 3000, limitMs: 60000 }),
      untilStill(toggle, t0, { before: switchBefore, stillMs: 3000, limitMs: 60000 }),
    ]);
    await play(typed('ab a b '), click(HEAD), slowly);
    const [text, moved] = await watched;
    await waitUntil(() => position() === 'head', 'the phrase at the head');
    // The counter shows its last value no later than the switch its first
    // change. Both may be drawn in one frame, which each watcher grabs up to
    // a period of its own later (a period a watcher ended in haste may not
    // have told): seen on two busy cores, 4 ms apart. A click that overtakes
    // the text moves the switch hundreds of milliseconds early.
    const FRAME_MS = 17;
    const slack = (text.periodMs || 0) + (moved.periodMs || 0) + FRAME_MS;
    assert.ok(text.ms <= moved.firstMs + slack, `the counter settled ${text.ms} ms after the start, the switch moved at ${moved.firstMs} ms`);
    assert.equal(tail(await save()), '明日月', 'the source');
  });
}
