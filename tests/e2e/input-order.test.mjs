// Whatever a person does right after typing acts as it would on an idle page:
// keys typed into the long source, then at once a click, a drag, a wheel turn
// or a right-click on the Markdown pane. Each row runs twice: once with the
// typing before the pointer action and once without it (the control); the
// pane must come out the same both times, and the source must hold every key
// typed, once, at its end. The source holds hundreds of kilobytes, so the
// page is still handling the keys when the pointer acts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { launchApp, waitUntil, setClipboard, bindKeyNames, keyRepeat } from './lib/app.mjs';

let app;
let unbindKeys;

before(async () => {
  app = await launchApp({ label: 'input-order', files: { 'phrases.json': [] } });
  unbindKeys = bindKeyNames(['dead_acute', 'Multi_key']);
  keyRepeat(false);
});

after(async () => {
  if (unbindKeys) {
    keyRepeat(true);
    unbindKeys();
  }
  await app?.stop();
});

// Points of the default 1280×820 window, as fractions: the source's text
// area, two points on the Markdown pane (a drag goes from the first to the
// second) and "Salva nello storico".
const SOURCE = [0.25, 0.5];
const PANE = [0.75, 0.45];
const PANE_LOW = [0.62, 0.7];
const PANE_WORD = [0.545, 0.45];
const SAVE = [1174 / 1280, 773 / 820];

const PANE_TEXT = Array.from({ length: 90 }, (_, i) => `riga ${String(i + 1).padStart(3, '0')}`).join('\n');

function sourceText(bytes) {
  const line = 'testo sorgente di prova, abbastanza lungo da pesare\n';
  return line.repeat(Math.ceil(bytes / line.length)).trimEnd();
}

const at = (point) => app.pointAt(...point).map(String);
const sh = (script) => execFileSync('sh', ['-c', script], { encoding: 'utf8' });

// A window the application shows over its own, such as a context menu.
function popupShown(before) {
  const ids = sh(`xdotool search --onlyvisible --pid ${app.child.pid} || true`).split('\n').filter(Boolean);
  return ids.some((id) => !before.includes(id));
}

// Saves with "Salva nello storico" and returns the entry. The click is taken
// only after every key before it, so it also marks the page as caught up.
async function save() {
  const saved = app.json('history.json')?.length ?? 0;
  app.click(...SAVE);
  const history = await waitUntil(() => {
    const h = app.json('history.json');
    return h && h.length > saved && h;
  }, 'the saved entry', 60000);
  return history.at(-1);
}

// Fills both fields, leaves the caret at the end of the source and the pane
// scrolled to its end, rests the pointer on the pane, then runs `typing`
// (xdotool arguments, or none for the control) and `act` in one shell, so
// nothing of the test's own runs in between, and saves. Returns the saved
// entry and what the clipboard held then.
async function play(row, typing) {
  fs.rmSync(app.file('history.json'), { force: true });
  await setClipboard(sourceText(row.sourceBytes));
  app.click(...SOURCE);
  app.key('ctrl+a', 'ctrl+v');
  await save();
  await setClipboard(PANE_TEXT);
  app.click(...PANE);
  app.key('ctrl+a', 'ctrl+v', 'ctrl+End');
  if (row.first) sh(row.first);
  await save();
  app.click(...SOURCE);
  app.key('ctrl+End');
  const [px, py] = at(PANE);
  execFileSync('xdotool', ['mousemove', '--sync', px, py]);
  const windows = sh(`xdotool search --onlyvisible --pid ${app.child.pid} || true`).split('\n').filter(Boolean);
  if (typing && row.settle) {
    // The page first takes every key, however long that takes; only then the pointer acts.
    sh(typing);
    await app.screenshot('caught-up', { settleMs: 20000 });
    sh(row.act(at));
  } else {
    sh((typing ? `${typing} && ` : '') + row.act(at));
  }
  if (row.menu) {
    await waitUntil(() => popupShown(windows), 'the context menu');
    app.key('Escape');
    await waitUntil(() => !popupShown(windows), 'the context menu to close');
    sh(row.menu);
  }
  const entry = await save();
  return { entry, clipboard: sh('xclip -selection clipboard -out || true') };
}

const typed = (keys, gapMs = 15) => `xdotool type --delay ${gapMs} '${keys}'`;
const click = ([x, y]) => `xdotool mousemove ${x} ${y} click 1`;
const marker = "xdotool type --delay 20 'QQ'";

// Five dead-key and Compose sequences in the pane before anything else: each
// ends in a keydown more than there were key presses.
const COMPOSED =
  `xdotool key --delay 40 ${'dead_acute e '.repeat(3)}Multi_key apostrophe e Multi_key apostrophe e && ` +
  "xdotool type --delay 20 ' fine'";
const CAPITALS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZABCD';

const rows = [
  { name: 'plain typing, then a click', sourceBytes: 300e3, typing: typed('asdfg'), tail: 'asdfg',
    act: (p) => `${click(p(PANE))} && ${marker}` },
  { name: 'dead keys and Compose in another field first', sourceBytes: 300e3, first: COMPOSED,
    typing: typed('asdfg'), tail: 'asdfg', act: (p) => `${click(p(PANE))} && ${marker}` },
  { name: 'modifier-only presses', sourceBytes: 300e3,
    typing: `${typed('as')} && xdotool key --delay 15 shift ctrl alt && ${typed('dfg')}`, tail: 'asdfg',
    act: (p) => `${click(p(PANE))} && ${marker}` },
  // The only row that holds a key long enough for the X server to repeat it.
  { name: 'key repeat from a held key', sourceBytes: 300e3,
    typing: 'xset r on && xdotool keydown x && sleep 0.7 && xdotool keyup x && xset r off', tail: /^x{3,}$/,
    act: (p) => `${click(p(PANE))} && ${marker}` },
  { name: 'unhandled keys that come back, many events apart', sourceBytes: 1e6, typing: typed(CAPITALS, 50),
    settle: true, tail: CAPITALS, act: (p) => `${click(p(PANE))} && ${marker}` },
  { name: 'Escape among the keys', sourceBytes: 300e3,
    typing: `${typed('as')} && xdotool key Escape && ${typed('dfg')}`, tail: 'asdfg',
    act: (p) => `${click(p(PANE))} && ${marker}` },
  { name: 'typing into a 1 MB source', sourceBytes: 1e6, typing: typed('asdfg'), tail: 'asdfg',
    act: (p) => `${click(p(PANE))} && ${marker}` },
  { name: 'a drag across the pane, then a copy', sourceBytes: 300e3, typing: typed('asdfg'), tail: 'asdfg',
    act: (p) => {
      const [[ax, ay], [bx, by]] = [p(PANE), p(PANE_LOW)];
      const steps = [1, 2, 3, 4, 5].map((i) => `mousemove ${Math.round(ax + ((bx - ax) * i) / 5)} ${Math.round(ay + ((by - ay) * i) / 5)}`);
      return `xdotool mousedown 1 ${steps.join(' ')} mouseup 1 && xdotool key ctrl+c`;
    } },
  { name: 'a wheel turn right after a click on the scrolled pane', sourceBytes: 300e3, typing: typed('asdfg'),
    tail: 'asdfg', act: (p) => `${click(p(PANE))} && xdotool click --repeat 5 --delay 8 4 && ${marker}` },
  // The engine counts a double or triple click from the presses it is given.
  { name: 'a double-click on a word, then a copy', sourceBytes: 1e6, typing: typed('asdfg'), tail: 'asdfg',
    clip: /^\S+$/, act: (p) => `xdotool mousemove ${p(PANE_WORD).join(' ')} click --repeat 2 --delay 60 1 && xdotool key ctrl+c` },
  { name: 'a triple-click on a line, then a copy', sourceBytes: 1e6, typing: typed('asdfg'), tail: 'asdfg',
    clip: /^riga \d{3}\n?$/,
    act: (p) => `xdotool mousemove ${p(PANE_WORD).join(' ')} click --repeat 3 --delay 60 1 && xdotool key ctrl+c` },
  { name: 'a right-click', sourceBytes: 300e3, typing: typed('asdfg'), tail: 'asdfg',
    act: (p) => `xdotool mousemove ${p(PANE).join(' ')} click 3`, menu: marker },
];

const only = process.env.ROWS ? new RegExp(process.env.ROWS) : null;
// Where two texts part, with a little of each around it; empty when equal.
function around(actual, expected) {
  if (actual === expected) return '';
  let i = 0;
  while (actual[i] === expected[i]) i += 1;
  const cut = (t) => JSON.stringify(t.slice(Math.max(0, i - 30), i + 30));
  return `at ${i}: ${cut(actual)} where the control has ${cut(expected)}`;
}

for (const row of rows.filter((r) => !only || only.test(r.name))) {
  test(row.name, async () => {
    const control = await play(row, null);
    const { entry, clipboard } = await play(row, row.typing);
    const base = sourceText(row.sourceBytes);
    assert.ok(entry.input_text.startsWith(base), 'the source lost its own text');
    const tail = entry.input_text.slice(base.length);
    if (row.tail instanceof RegExp) assert.match(tail, row.tail);
    else assert.equal(tail, row.tail);
    assert.equal(around(entry.output_markdown, control.entry.output_markdown), '', 'the pane differs from the control');
    if (row.clip) assert.match(control.clipboard, row.clip, 'what the control copied');
    assert.equal(clipboard, control.clipboard, 'the clipboard differs from the control');
  });
}
