// The page's policy in the real window, driven by an answer of the provider:
// rendered Markdown must not load an image from a loopback server nor run an
// inline handler, and shows an image given as a data address; a link to plain
// http on another host does not open, while an https link and a plain http
// link to the loopback host are handed to the system's opener.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil } from './lib/app.mjs';
import { startFakeProvider, startWitnessServer, customProviderSettings } from './lib/fake_provider.mjs';
import { solidPng, countColour } from './lib/png.mjs';

const DATA_COLOUR = [0, 200, 83];
const HANDLER_COLOUR = [255, 0, 255];

let provider;
let witness;
let app;

before(async () => {
  witness = await startWitnessServer();
  // One piece, long enough after the request to switch to the rendered view.
  provider = await startFakeProvider({ deltas: [markdown(witness.origin)], delayMs: 1500 });
  app = await launchApp({
    label: 'policy',
    settings: customProviderSettings(provider),
  });
});

after(async () => {
  await app?.stop();
  provider?.close();
  await witness?.close();
});

const histogram = (file) => execFileSync('convert', [file, '-format', '%c', 'histogram:info:-'], { encoding: 'utf8', maxBuffer: 64 << 20 });

// Three links fixed at the bottom of the rendered view (which holds whatever
// an answer fixes or positions), so a click at a known point hits each.
const band = (left, colour) =>
  `position:fixed;left:${left}%;bottom:0;width:33%;height:120px;z-index:9999;background:${colour};display:block`;
const LINKS = {
  plain: 'http://example.com/e2e-plain',
  https: 'https://example.org/e2e-https',
};

const markdown = (origin) => {
  const png = solidPng(80, 80, DATA_COLOUR).toString('base64');
  const handler = `document.body.style.background='rgb(${HANDLER_COLOUR.join(',')})'`;
  return [
    '# Politica della pagina',
    '',
    `![remota](${origin}/markdown-image.png)`,
    '',
    `![dati](data:image/png;base64,${png})`,
    '',
    `<img src="${origin}/html-image.png" onerror="${handler}">`,
    `<img src="data:image/png;base64,rotta" onerror="${handler}">`,
    '',
    `<a href="${LINKS.plain}" style="${band(0, '#2030c0')}">http altrove</a>`,
    `<a href="${LINKS.https}" style="${band(33, '#20a0c0')}">https</a>`,
    `<a href="${origin}/e2e-loopback-link" style="${band(66, '#c0a020')}">loopback</a>`,
    '',
  ].join('\n');
};

test('rendered Markdown loads no outside image, runs no handler, and links follow the opener scope', async () => {
  const loopbackLink = `${witness.origin}/e2e-loopback-link`;
  app.focusEditor();
  app.type('Controlla la politica della pagina.');
  app.key('ctrl+Return');
  await waitUntil(() => provider.requests().length === 1, 'the request');
  // Before the answer comes, switch to the rendered view: from the output
  // area, the tab before it is "Anteprima".
  app.click(0.75, 0.55);
  app.key('shift+Tab');
  app.key('space');
  await waitUntil(() => app.json('history.json')?.length === 1, 'the stored answer');
  const shot = await waitUntil(async () => {
    const file = await app.screenshot('rendered');
    return countColour(histogram(file), DATA_COLOUR) >= 80 * 80 * 0.9 && file;
  }, 'the data image in the rendered view', 10000);
  assert.equal(countColour(histogram(shot), HANDLER_COLOUR), 0, 'an inline handler ran');
  assert.deepEqual(witness.hits, [], 'the page asked a loopback server for an image');

  // The rendered view spans these fractions of the window's width, and its
  // lowest 120 px end at this fraction of its height.
  const VIEW_LEFT = 0.52;
  const VIEW_RIGHT = 0.97;
  const BANDS_Y = 0.84;
  const clickBand = (fraction) => {
    const { x, y, width, height } = app.geometry;
    const px = x + (VIEW_LEFT + fraction * (VIEW_RIGHT - VIEW_LEFT)) * width;
    execFileSync('xdotool', ['mousemove', '--sync', String(Math.round(px)), String(Math.round(y + BANDS_Y * height))]);
    execFileSync('xdotool', ['click', '1']);
  };
  clickBand(0.16);
  clickBand(0.5);
  await waitUntil(() => app.opened().includes(LINKS.https), 'the https link to reach the opener');
  clickBand(0.83);
  await waitUntil(() => app.opened().includes(loopbackLink), 'the loopback link to reach the opener');
  await app.screenshot('links-clicked');
  // Clicks are handled in order, so the refused link would be there by now.
  assert.deepEqual(app.opened().sort(), [LINKS.https, loopbackLink].sort());
  // The browser draws and types as the user set it, not as the app set itself.
  const inherited = app.openedEnvironment().filter((name) => ['WEBKIT_SKIA_ENABLE_CPU_RENDERING', 'IBUS_DISABLE_SNOOPER'].includes(name));
  assert.deepEqual(inherited, [], 'the opened program inherited what the app set for itself');
  assert.ok(app.openedEnvironment().includes('HOME'), 'the opened program lost the user environment');
  assert.deepEqual(witness.hits, [], 'the page itself followed a link');
});
