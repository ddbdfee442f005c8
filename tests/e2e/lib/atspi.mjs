// The application's accessibility tree as a screen reader reads it: the
// AT-SPI objects of the real window (GTK's own and the page's, which WebKit
// exposes), found by role and name, with their states, attributes and screen
// extents, and the events the application sends, recorded from the start.
// It talks to `atspi_tree.py` (Debian's pyatspi, so Debian's own Python),
// which needs the test session's accessibility bus.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitUntil } from './app.mjs';

const helper = path.join(path.dirname(fileURLToPath(import.meta.url)), 'atspi_tree.py');

// Reads the tree of the application with process `pid`. Queries are
// `{ role, name, name_contains, attribute: { key: value }, showing, within: query }`.
export async function openAccessibility(pid) {
  const child = spawn('/usr/bin/python3', [helper, '--pid', String(pid)], { stdio: ['pipe', 'pipe', 'pipe'] });
  let buffer = '';
  let errors = '';
  let nextId = 1;
  const waiting = new Map();
  child.stderr.on('data', (d) => (errors += d));
  child.stdout.on('data', (d) => {
    buffer += d;
    for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
      const answer = JSON.parse(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
      const pending = waiting.get(answer.id);
      if (!pending) continue;
      waiting.delete(answer.id);
      if (answer.ok) pending.resolve(answer.value);
      else pending.reject(new Error(answer.error));
    }
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const ready = new Promise((resolve, reject) => {
    waiting.set(0, { resolve, reject });
    exited.then((code) => reject(new Error(`atspi_tree.py ended (${code}): ${errors}`)));
  });
  await ready;

  const request = (op, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      child.stdin.write(JSON.stringify({ id, op, ...args }) + '\n');
    });

  const a11y = {
    // Every object that answers `query`, described.
    find: (query) => request('find', { query }),
    // The first one, waited for.
    async one(query, what = JSON.stringify(query), ms = 15000) {
      return waitUntil(async () => (await a11y.find(query))[0], what, ms);
    },
    // List items with their place in their list.
    items: (query) => request('items', { query: { role: 'list item', ...query } }),
    focused: () => request('focused'),
    tree: () => request('tree'),
    // The events since the mark `since` (a count of events), in order.
    events: (since = 0) => request('events', { since }),
    async mark() {
      return (await a11y.events()).length;
    },
    // The centre of an object on the screen, for a click by name.
    async centreOf(query) {
      const [x, y, w, h] = (await a11y.one(query)).extents;
      return [Math.round(x + w / 2), Math.round(y + h / 2)];
    },
    close() {
      child.stdin.end();
      setTimeout(() => child.kill('SIGTERM'), 2000).unref();
      return exited;
    },
  };
  return a11y;
}
