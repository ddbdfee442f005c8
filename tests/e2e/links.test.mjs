// Links in a rendered answer, in the preview and in the history detail, in
// the real window: every click that opens a link (the main button, alone or
// with Ctrl or Shift, and the middle button) hands the address to the
// system's opener as the browser would write it (accents and blanks
// escaped), whether the answer wrote the link in Markdown or as raw HTML;
// and the engine itself never connects to the link's host, neither on the
// hover, the press nor the click. Each link points at a witness server of its
// own on the loopback host, which the opener's scope admits over http.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil } from './lib/app.mjs';
import { startFakeProvider, startWitnessServer, customProviderSettings } from './lib/fake_provider.mjs';
import { openAccessibility } from './lib/atspi.mjs';

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10000 });

// name: the link's text; written: how the answer writes it for an origin;
// opened: what the opener must receive for that origin.
const LINKS = [
  { name: 'Markdown con accento', written: (o) => `[Markdown con accento](${o}/md/Città)`, opened: (o) => `${o}/md/Citt%C3%A0` },
  { name: 'Markdown con spazio', written: (o) => `[Markdown con spazio](<${o}/md/a b>)`, opened: (o) => `${o}/md/a%20b` },
  { name: 'Grezzo con accento', written: (o) => `<a href="${o}/wiki/Città">Grezzo con accento</a>`, opened: (o) => `${o}/wiki/Citt%C3%A0` },
  { name: 'Grezzo con spazio', written: (o) => `<a href="${o}/a b">Grezzo con spazio</a>`, opened: (o) => `${o}/a%20b` },
];

const CLICKS = [
  { name: 'left', press: () => xdotool('click', '1') },
  { name: 'middle', press: () => xdotool('click', '2') },
  { name: 'ctrl', press: () => xdotool('keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl') },
  { name: 'shift', press: () => xdotool('keydown', 'shift', 'click', '1', 'keyup', 'shift') },
];

let witnesses;
let provider;
let app;
let a11y;

before(async () => {
  witnesses = await Promise.all(LINKS.map(() => startWitnessServer()));
  const answer = ['# Collegamenti', ...LINKS.map((l, i) => l.written(witnesses[i].origin))].join('\n\n') + '\n';
  provider = await startFakeProvider({ deltas: [answer] });
  app = await launchApp({ label: 'links', settings: customProviderSettings(provider) });
  a11y = await openAccessibility(app.child.pid);
});

after(async () => {
  await a11y?.close();
  await app?.stop();
  provider?.close();
  await Promise.all((witnesses ?? []).map((w) => w.close()));
});

// The objects of `role` on the screen now, with a place of their own.
async function shown(role) {
  const found = await a11y.find({ role, showing: true });
  return found.filter((o) => o.extents && o.extents[2] > 0 && o.extents[3] > 0);
}

// Waits until the shown objects of `role` that `pick` chooses are there, and returns them.
function waitForShown(role, pick, what) {
  return waitUntil(async () => {
    const found = pick(await shown(role));
    return found && found.length > 0 && found;
  }, what, 20000);
}

const shownLinks = (links) => LINKS.every((l) => links.some((o) => o.name === l.name)) && links;

// The screen point in the middle of an object's left part, where a line of
// text, such as a link wrapped over two lines, surely begins.
function pointOf(object) {
  const [x, y, width, height] = object.extents;
  return [x + Math.min(8, Math.floor(width / 2)), y + Math.floor(height / 2)];
}

// xdotool's --sync waits for the pointer to move, so never returns when it
// is already there.
function pointAt(object) {
  const [x, y] = pointOf(object);
  const [, px, py] = /x:(\d+) y:(\d+)/.exec(xdotool('getmouselocation'));
  if (Number(px) !== x || Number(py) !== y) xdotool('mousemove', '--sync', String(x), String(y));
}

async function clickTab(name) {
  const [tab] = await waitForShown('page tab', (tabs) => tabs.filter((o) => o.name === name), `the tab ${name}`);
  pointAt(tab);
  xdotool('click', '1');
}

// Clicks each link in each way where the tree shows it now. For each click:
// what the opener received, once it has received something (or after a
// bound, for a click that opens nothing), and how often the engine connected
// to the link's host meanwhile.
async function clickEveryLink(where) {
  const links = await waitForShown('link', shownLinks, `the rendered links in the ${where}`);
  const seen = [];
  for (const [i, link] of LINKS.entries()) {
    const target = links.find((o) => o.name === link.name);
    for (const click of CLICKS) {
      const opened = app.opened().length;
      const connections = witnesses[i].connections();
      pointAt(target);
      click.press();
      await waitUntil(() => app.opened().length > opened, 'the opener', 5000).catch(() => {});
      seen.push({
        click: `${where}: ${click.name} on "${link.name}"`,
        opened: app.opened().slice(opened),
        connections: witnesses[i].connections() - connections,
      });
    }
  }
  await app.screenshot(`clicked-in-${where.replace(/ /g, '-')}`);
  return seen;
}

const expected = (where) =>
  LINKS.flatMap((link, i) =>
    CLICKS.map((click) => ({
      click: `${where}: ${click.name} on "${link.name}"`,
      opened: [link.opened(witnesses[i].origin)],
      connections: 0,
    })),
  );

test('every opening click on a rendered link opens its address in the browser, and nothing connects', async () => {
  app.focusEditor();
  await app.paste('Raccogli i collegamenti.');
  app.key('ctrl+Return');
  await waitUntil(() => app.json('history.json')?.length === 1, 'the answer in the history');

  await clickTab('Anteprima');
  const inPreview = await clickEveryLink('preview');

  // Back to the source view, so that only the history detail shows the links.
  await clickTab('Testo');
  await waitUntil(async () => (await shown('link')).length === 0, 'the preview to go');
  app.key('ctrl+h');
  // From the search field: "Esporta tutto", "Svuota", then the newest entry.
  app.key('Tab', 'Tab', 'Tab', 'Return');
  const inDetail = await clickEveryLink('history detail');
  app.key('Escape');

  const wanted = [...expected('preview'), ...expected('history detail')];
  const wrong = [...inPreview, ...inDetail]
    .map((row, i) => ({ ...row, wanted: wanted[i].opened }))
    .filter((row) => row.connections !== 0 || JSON.stringify(row.opened) !== JSON.stringify(row.wanted));
  assert.deepEqual(wrong, [], 'clicks that did not open their link alone, or connected');
  for (const [i, w] of witnesses.entries()) {
    assert.equal(w.connections(), 0, `the engine connected to the host of "${LINKS[i].name}"`);
    assert.deepEqual(w.hits, []);
  }
});
