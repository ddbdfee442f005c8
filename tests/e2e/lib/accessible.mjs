// What the application shows, as its accessibility tree tells it (AT-SPI,
// read by `accessible_tree.py` with the system's Python and pyatspi): each
// shown object's role, name and place on the screen. Tests find what to
// click there, wherever the page has laid it out.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitUntil } from './app.mjs';

const reader = path.join(path.dirname(fileURLToPath(import.meta.url)), 'accessible_tree.py');
// Debian's Python, which has pyatspi; another one first on PATH may not.
const python = '/usr/bin/python3';

export function accessibleObjects(app) {
  const out = execFileSync(python, [reader, String(app.child.pid)], { encoding: 'utf8', maxBuffer: 64 << 20 });
  return JSON.parse(out).filter((o) => o.shown && o.width > 0 && o.height > 0);
}

// Waits until the shown objects that `pick` chooses are there, and returns them.
export function waitForAccessible(app, pick, what, ms = 20000) {
  return waitUntil(() => {
    const found = pick(accessibleObjects(app));
    return found && (!Array.isArray(found) || found.length > 0) && found;
  }, what, ms);
}

// The screen point in the middle of an object's left part, where a line of
// text, such as a link wrapped over two lines, surely begins.
export const pointOf = (o) => [o.x + Math.min(8, Math.floor(o.width / 2)), o.y + Math.floor(o.height / 2)];
