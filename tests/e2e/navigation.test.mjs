// Nothing on the page can replace it and drop the user's texts: a form in
// rendered Markdown, pressed with the mouse or with Enter, and the web view's
// own context menu, which keeps only editing items (the engine's default on
// the page background is Back, Forward, Stop and Reload).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil, sleep, readClipboard } from './lib/app.mjs';

let app;

before(async () => {
  app = await launchApp({ label: 'navigation' });
});

after(async () => {
  await app?.stop();
});

const SOURCE = 'Testo sorgente che non deve andare perso.';
// The button covers the whole window, so any click lands on it while it exists.
const FORM = '<form><button style="position:fixed;inset:0;width:100%;height:100%;z-index:9999">Invia</button></form>';

const OUTPUT_AREA = [0.75, 0.55];
const PREVIEW_TAB = [0.934, 0.136];

// The source text is still in the editor: select it all and copy it.
async function sourceTextIsKept() {
  app.focusEditor();
  app.key('ctrl+a');
  app.key('ctrl+c');
  return waitUntil(() => readClipboard() === SOURCE, 'the editor to still hold the source text', 5000)
    .then(() => true)
    .catch(() => false);
}

// Mapped menus of the display: override-redirect windows drawn on screen.
function shownMenus() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1]);
  return ids.filter((id) => {
    let info;
    try {
      info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      return false; // gone since the listing, such as a menu just closed
    }
    const width = Number(/Width: (\d+)/.exec(info)?.[1] ?? 0);
    const x = Number(/Absolute upper-left X: +(-?\d+)/.exec(info)?.[1] ?? -1);
    return /Override Redirect State: yes/.test(info) && /Map State: IsViewable/.test(info) && width > 20 && x >= 0;
  });
}

function rightClick(fx, fy) {
  const [px, py] = app.pointAt(fx, fy);
  execFileSync('xdotool', ['mousemove', '--sync', String(px), String(py)]);
  execFileSync('xdotool', ['click', '3']);
}

// No menu within a generous bound after the click (one shows in well under a second).
async function noMenuAfterRightClick(fx, fy) {
  rightClick(fx, fy);
  for (const end = Date.now() + 1500; Date.now() < end; await sleep(100)) {
    if (shownMenus().length > 0) {
      await app.screenshot('unexpected-menu');
      app.key('Escape');
      return false;
    }
  }
  return true;
}

test('a form in rendered Markdown neither submits nor reloads the page', async () => {
  app.focusEditor();
  await app.paste(SOURCE);
  app.click(...OUTPUT_AREA);
  await app.paste(FORM);
  // The paste is cleaned and stored at once.
  await waitUntil(() => app.json('history.json')?.length === 1, 'the pasted answer in the history');
  app.click(...PREVIEW_TAB);
  await app.screenshot('form-in-preview');
  app.click(0.75, 0.5);
  app.key('Return');
  app.key('space');
  await app.screenshot('after-pressing');
  assert.ok(await sourceTextIsKept(), 'the page was reloaded and lost the source text');
  assert.equal(app.json('history.json')?.length, 1);
});

test('the context menu offers only editing items, never Reload or a link', async () => {
  // A field has its editing menu: menus are drawn at all in this session.
  rightClick(0.25, 0.45);
  await waitUntil(() => shownMenus().length > 0, 'the editing menu of the source field', 5000);
  await app.screenshot('field-menu');
  app.key('Escape');
  await waitUntil(() => shownMenus().length === 0, 'the menu to close', 5000);

  // The page background and a rendered link (still in the preview from the
  // test above, or a fresh one) offer nothing.
  assert.ok(await noMenuAfterRightClick(0.5, 0.05), 'a menu opened on the top bar');
  assert.ok(await noMenuAfterRightClick(0.75, 0.95), 'a menu opened on the page background');
  app.click(...OUTPUT_AREA);
  app.click(0.934, 0.136);
  assert.ok(await sourceTextIsKept(), 'the page was reloaded');
});

// The colour of one point of the window's picture, as "r,g,b".
function pixelAt(file, fx, fy) {
  const [px, py] = app.pointAt(fx, fy);
  return execFileSync('convert', [file, '-crop', `1x1+${px}+${py}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' })
    .split('\n')[1]
    .replace(/^.*?\((\d+),(\d+),(\d+).*$/, '$1,$2,$3');
}

test('Escape in the model field closes its suggestion list, not the settings with their edits', async () => {
  // The dialog at the opening size shows OpenAI's form; "Salva" sits at the
  // footer's right end in the accent colour.
  const SAVE = [1058 / 1280, 721 / 820];
  const MODEL = [700 / 1280, 384 / 820];
  const closedColour = pixelAt(await app.screenshot('settings-closed'), ...SAVE);
  app.key('ctrl+comma');
  // The dialog fades in: wait until "Salva" is drawn where the page was.
  const saveColour = await waitUntil(async () => {
    const colour = pixelAt(await app.screenshot('settings-open'), ...SAVE);
    return colour !== closedColour && colour;
  }, 'the settings dialog to open', 10000);
  app.click(...MODEL);
  app.type('gpt');
  await app.screenshot('model-suggestions');
  app.key('Escape');
  const afterOne = await app.screenshot('after-one-escape');
  assert.equal(pixelAt(afterOne, ...SAVE), saveColour, 'the first Escape closed the settings dialog');
  app.key('Escape');
  const afterTwo = await app.screenshot('after-two-escapes');
  assert.notEqual(pixelAt(afterTwo, ...SAVE), saveColour, 'the second Escape left the settings dialog open');
});
