// Starts the real application under the test session's X display with a
// fresh data folder, and drives it as a user would: xdotool for keys and
// clicks, ImageMagick for screenshots (kept under build/screenshots/e2e/).
// Links the application hands to the system are caught by a stand-in
// handler that records each address: an `xdg-open` first on PATH and a
// default handler for http and https registered in the fresh XDG folders.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const appPath = process.env.VELLORA_APP || path.join(repoRoot, 'build/release/vellora');
export const shotDir = path.join(repoRoot, 'build/screenshots/e2e');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `test` until it gives a truthy value, which it returns.
export async function waitUntil(test, what, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return undefined;
  }
}

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// xclip stays in the background to serve the selection until another owner
// takes it; it is started detached so a test never waits on it.
// What the clipboard holds now; empty when nothing owns it.
export function readClipboard() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-out'], { encoding: 'utf8', timeout: 2000 });
  } catch {
    return '';
  }
}

export async function setClipboard(text) {
  const xclip = spawn('xclip', ['-selection', 'clipboard', '-in', '-quiet'], { stdio: ['pipe', 'ignore', 'ignore'], detached: true });
  xclip.unref();
  xclip.stdin.end(text);
  await waitUntil(() => readClipboard() === text, 'the clipboard to hold the text', 5000);
}

// xdotool presses a key name the keyboard map lacks (a dead key, the compose
// key) by binding it to a spare key code for that one press and unbinding it
// right after; an application busy at that moment reads the map only after
// the unbinding and gets a key with no name, so the press is lost. Gives each
// of `names` (X key names) a key code of its own in the display's map, and
// returns a function that takes them away again. Bind while the application
// keeps the display open: an X server left with no client starts afresh.
export function bindKeyNames(names) {
  const spare = [...execFileSync('xmodmap', ['-pke'], { encoding: 'utf8' }).matchAll(/^keycode\s+(\d+) =\s*$/gm)].map((m) => m[1]);
  if (spare.length < names.length) throw new Error('no spare key codes in the keyboard map');
  const codes = spare.slice(-names.length);
  const map = (entries) => execFileSync('xmodmap', entries.flatMap((e) => ['-e', e]));
  map(names.map((name, i) => `keycode ${codes[i]} = ${name}`));
  return () => map(codes.map((code) => `keycode ${code} =`));
}

// The X server repeats a key held longer than its repeat delay. A test that
// types at a pace runs xdotool beside a busy page on few cores, and xdotool
// may then be kept from its release long enough for a repeat no one typed.
// Turns the repeat off (or on again), for the tests' keys to stay as typed;
// like the key map, it holds while the application keeps the display open.
export function keyRepeat(on) {
  execFileSync('xset', ['r', on ? 'on' : 'off']);
}

// Rows of a region (window coordinates) that differ between two pictures.
// The application's windows on screen: its main window and any native
// dialog it has open.
export function visibleWindowsOf(app) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.child.pid)], { encoding: 'utf8' })
      .trim()
      .split('\n');
  } catch {
    return [];
  }
}

export function changedRows(a, b, { x, y, width, height }) {
  const mask = execFileSync(
    'sh',
    ['-c', `compare -fuzz 3% -highlight-color white -lowlight-color black -compose src '${a}' '${b}' png:- 2>/dev/null; true`],
    { maxBuffer: 256 << 20 },
  );
  const rows = execFileSync(
    'convert',
    ['png:-', '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-colorspace', 'gray', '-scale', `1x${height}!`, '-depth', '8', 'txt:-'],
    { input: mask, encoding: 'utf8', maxBuffer: 64 << 20 },
  );
  return rows
    .split('\n')
    .map((l) => /^0,(\d+):.*?gray\((\d+(?:\.\d+)?)%?\)/.exec(l) || /^0,(\d+):\s*\((\d+)/.exec(l))
    .filter((m) => m && Number(m[2]) > 0)
    .map((m) => Number(m[1]) + y);
}

function installOpenerStandIn(root) {
  const bin = path.join(root, 'bin');
  const log = path.join(root, 'opened.txt');
  const environment = path.join(root, 'opened-environment.txt');
  fs.mkdirSync(bin, { recursive: true });
  const recorder = path.join(bin, 'xdg-open');
  fs.writeFileSync(recorder, `#!/bin/sh\nenv > '${environment}'\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(root, 'data/applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, 'vellora-e2e-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E opener\nExec=${recorder} %u\nNoDisplay=true\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
  );
  fs.mkdirSync(path.join(root, 'config'), { recursive: true });
  fs.writeFileSync(
    path.join(root, 'config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=vellora-e2e-opener.desktop\n' +
      'x-scheme-handler/https=vellora-e2e-opener.desktop\n',
  );
  return { bin, log, environment };
}

// `files` maps record file names to contents written before the start;
// `reuse` is the `root` of an earlier, stopped start whose folders are taken
// over as they are (a restart); `dark` makes GTK, and so the page, prefer the
// dark scheme (no settings portal runs in the test session); `steadyCaret`
// turns the caret's blinking off, for pictures that must agree; `inputMethod`
// names GTK's input-method module (the plain one unless given); `env` holds
// variables given to the application on top of the test's own (a variable
// set to undefined is removed); `wayland` is the test session's Wayland
// compositor (lib/wayland.mjs) to run the application on instead of the X
// display, where `key`, `type` and `click` drive it through the compositor.
// An xdotool key name ("ctrl+a", "Return") as wtype's arguments.
function waylandKey(name) {
  const parts = name.split('+');
  const key = parts.pop();
  const mods = parts.map((m) => ({ ctrl: 'ctrl', shift: 'shift', alt: 'alt', super: 'logo' })[m.toLowerCase()]);
  const press = key.length === 1 ? `'${key}'` : `-k ${key}`;
  return [...mods.map((m) => `-M ${m}`), press, ...mods.map((m) => `-m ${m}`)].join(' ');
}

export async function launchApp({
  settings,
  files = {},
  label,
  reuse,
  dark = false,
  steadyCaret = false,
  inputMethod = 'gtk-im-context-simple',
  env: extraEnv = {},
  wayland,
}) {
  if (!fs.existsSync(appPath)) throw new Error(`no application at ${appPath}: build it first (make build)`);
  fs.mkdirSync(shotDir, { recursive: true });
  const root = reuse ?? fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-e2e-'));
  const dataDir = path.join(root, 'data/com.quintfold.vellora');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.mkdirSync(path.join(root, 'cache'), { recursive: true });
  if (settings !== undefined) fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify(settings, null, 2));
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(dataDir, name), JSON.stringify(content));
  const opener = installOpenerStandIn(root);
  if (dark || steadyCaret) {
    fs.mkdirSync(path.join(root, 'config/gtk-3.0'), { recursive: true });
    const lines = [dark && 'gtk-application-prefer-dark-theme=1', steadyCaret && 'gtk-cursor-blink=0'].filter(Boolean);
    fs.writeFileSync(path.join(root, 'config/gtk-3.0/settings.ini'), `[Settings]\n${lines.join('\n')}\n`);
  }
  const env = {
    ...process.env,
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    PATH: `${opener.bin}:${process.env.PATH}`,
    BROWSER: path.join(opener.bin, 'xdg-open'),
    GTK_IM_MODULE: inputMethod,
  };
  for (const v of ['http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) delete env[v];
  for (const [name, value] of Object.entries({ ...(wayland?.env ?? {}), ...extraEnv })) {
    if (value === undefined) delete env[name];
    else env[name] = value;
  }
  const startedAt = Date.now();
  const child = spawn(appPath, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  let step = 0;

  const app = {
    root,
    dataDir,
    child,
    output: () => output,
    file: (name) => path.join(dataDir, name),
    json: (name) => readJson(path.join(dataDir, name)),
    opened: () => (fs.existsSync(opener.log) ? fs.readFileSync(opener.log, 'utf8').split('\n').filter(Boolean) : []),
    // The names in the environment the last program opened for a link had.
    openedEnvironment: () => fs.readFileSync(opener.environment, 'utf8').split('\n').map((l) => l.split('=')[0]).filter(Boolean),
    window: null,
    geometry: null,

    // The screen shows the web view's frames a little after the page has
    // changed, so a step's picture is taken once two captures agree, or
    // after at most `settleMs` for a screen that keeps changing.
    async screenshot(name, { settleMs = 3000 } = {}) {
      step += 1;
      const file = path.join(shotDir, `${label}-${String(step).padStart(2, '0')}-${name}.png`);
      const capture = () => {
        if (wayland) wayland.screenshot(file);
        else execFileSync('import', ['-window', 'root', file]);
        return execFileSync('identify', ['-format', '%#', file], { encoding: 'utf8' });
      };
      let last = capture();
      for (const deadline = Date.now() + settleMs; Date.now() < deadline; ) {
        await sleep(150);
        const now = capture();
        if (now === last) break;
        last = now;
      }
      return file;
    },
    // Keys as xdotool names them, e.g. "ctrl+Return", "Escape".
    key(...keys) {
      if (wayland) wayland.sh(keys.map((k) => wayland.keys(waylandKey(k))).join(' && '));
      else xdotool('key', '--clearmodifiers', ...keys);
    },
    type(text) {
      if (wayland) execFileSync('wtype', ['-d', '8', '--', text], { env: wayland.scriptEnv });
      else xdotool('type', '--delay', '8', '--clearmodifiers', text);
    },
    // Puts `text` on the clipboard and pastes it into the focused field with
    // ctrl+v, as a user brings in a long text; xdotool's typing would take
    // seconds and turns some characters into other key names.
    async paste(text) {
      await setClipboard(text);
      app.key('ctrl+v');
    },
    // Gives the window a new inner size and waits until it has it.
    async resize(width, height) {
      xdotool('windowsize', app.window, String(width), String(height));
      await waitUntil(() => {
        const shell = xdotool('getwindowgeometry', '--shell', app.window);
        const g = Object.fromEntries(shell.split('\n').map((l) => l.split('=')));
        app.geometry = { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
        return app.geometry.width === width && app.geometry.height === height;
      }, `the window at ${width}x${height}`, 5000);
    },
    // A point given as fractions of the window's width and height.
    pointAt(fx, fy) {
      const { x, y, width, height } = app.geometry;
      return [Math.round(x + fx * width), Math.round(y + fy * height)];
    },
    // The editor, where the page also puts the focus at start-up: the left
    // pane's text area.
    focusEditor() {
      app.click(0.25, 0.45);
    },
    click(fx, fy) {
      const [px, py] = app.pointAt(fx, fy);
      if (wayland) {
        wayland.sh(`${wayland.moveTo(px, py)} && ${wayland.click()}`);
        return;
      }
      xdotool('mousemove', '--sync', String(px), String(py));
      xdotool('click', '1');
    },
    // Ends the application; its folders go too unless `keep` is set.
    async stop({ keep = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await Promise.race([new Promise((r) => child.once('exit', r)), sleep(3000)]);
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      }
      // The engine's helper processes may still be writing their caches
      // for a moment after the main process has gone.
      if (!keep) fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };

  try {
    // The page's start-up batch writes the built-in categories and phrases.
    await waitUntil(
      () => {
        if (child.exitCode === 0)
          throw new Error('the application ended at start-up with status 0: another start of it runs on this session bus and was brought forward');
        if (child.exitCode !== null) throw new Error(`the application ended at start-up:\n${output}`);
        return fs.existsSync(app.file('categories.json')) && fs.existsSync(app.file('phrases.json'));
      },
      'the page to finish its start-up calls',
    );
    if (wayland) {
      await waitUntil(() => {
        if (child.exitCode !== null) throw new Error(`the application ended:\n${output}`);
        const w = wayland.windowOf(child.pid);
        if (!w || w.title !== 'Vellora') return null;
        app.window = w.id;
        app.geometry = { x: w.x, y: w.y, width: w.width, height: w.height };
        // Drawn once the page is: a blank window holds one or two colours.
        return wayland.colours(app.geometry) > 50;
      }, 'the page to be drawn on Wayland');
      app.startedAt = startedAt;
      app.drawnAfterMs = Date.now() - startedAt;
      const [cx, cy] = app.pointAt(0.5, 0.02);
      wayland.sh(wayland.moveTo(cx, cy));
      return app;
    }
    app.window = await waitUntil(() => {
      try {
        // This process's window, titled as the application names itself.
        const ours = xdotool('search', '--onlyvisible', '--pid', String(child.pid)).split('\n');
        const titled = xdotool('search', '--onlyvisible', '--name', '^Vellora$').split('\n');
        return ours.find((id) => titled.includes(id));
      } catch {
        return null;
      }
    }, 'the window');
    const shell = xdotool('getwindowgeometry', '--shell', app.window);
    const g = Object.fromEntries(shell.split('\n').map((l) => l.split('=')));
    app.geometry = { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
    // The window is mapped before the web view's first frame; wait until the
    // page is drawn (a blank window holds one or two colours).
    await waitUntil(() => {
      const colours = execFileSync('sh', ['-c', `import -window '${app.window}' png:- | convert png:- -format %k info:`], {
        encoding: 'utf8',
      });
      return Number(colours) > 50;
    }, 'the page to be drawn');
    app.startedAt = startedAt;
    app.drawnAfterMs = Date.now() - startedAt;
    xdotool('windowfocus', app.window);
    const [cx, cy] = app.pointAt(0.5, 0.02);
    xdotool('mousemove', String(cx), String(cy));
  } catch (e) {
    await app.stop();
    throw e;
  }
  return app;
}
