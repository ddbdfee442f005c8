// The scripts the shell injects into the page, read from native/src/shell/scripts
// and filled the way the shell fills them at start-up, with the values read
// from the headers that define them; and the provider catalogue as the core
// replies it to get_catalog.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const scriptDir = path.join(repoRoot, 'native', 'src', 'shell', 'scripts');
const read = (file) => fs.readFileSync(path.join(repoRoot, file), 'utf8');

function constant(file, name) {
  const m = new RegExp(`\\b${name}\\s*=\\s*(?:"([^"]*)"|(\\d+);)`).exec(read(file));
  if (!m) throw new Error(`no ${name} in ${file}`);
  return m[1] !== undefined ? m[1] : Number(m[2]);
}

const SHELL = 'native/src/shell/page_script.h';
const CALLS = 'native/src/commands/command_call.h';
const BOUNDS = 'native/src/lib/run_bounds.h';
const PLUGINS = 'native/src/shell/plugin_commands.h';

// The plug-ins' command names, under the placeholders of their table.
const pluginCommands = Object.fromEntries(
  [...read(PLUGINS).matchAll(/\{"([A-Z_]+)",\s*(k\w+)\}/g)].map(([, key, name]) => [key, constant(PLUGINS, name)])
);
if (Object.keys(pluginCommands).length === 0) throw new Error(`no plug-in commands in ${PLUGINS}`);

// The values the shell puts into the scripts, under their placeholder names.
export const values = {
  HANDLER: constant(SHELL, 'kMessageHandlerName'),
  INPUT_SEEN: constant(SHELL, 'kInputSeenHandlerName'),
  EVENT: constant(SHELL, 'kEventEntry'),
  PIECE: constant(SHELL, 'kReplyPieceEntry'),
  PIECED: constant(SHELL, 'kPiecedReplyMark'),
  PREFIX: constant(CALLS, 'kChannelPrefix'),
  DROPPED: constant(CALLS, 'kReplyDroppedText'),
  TIMEOUT_MIN_SECS: constant(BOUNDS, 'kTimeoutMinSecs'),
  TIMEOUT_MAX_SECS: constant(BOUNDS, 'kTimeoutMaxSecs'),
  TIMEOUT_DEFAULT_SECS: constant(BOUNDS, 'kTimeoutDefaultSecs'),
  CANCELLED_TEXT: constant(BOUNDS, 'kCancelledText'),
  ...pluginCommands,
};

// A string in single quotes, escaped as the shell escapes it.
function literal(value) {
  if (typeof value === 'number') return String(value);
  const body = value.replace(/['\\]/g, '\\$&').replace(/[\u0000-\u001f]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  return `'${body}'`;
}

// One script (e.g. 'bridge.js') with its placeholders filled.
export function shellScript(name) {
  let js = fs.readFileSync(path.join(scriptDir, name), 'utf8');
  for (const [key, value] of Object.entries(values)) js = js.replaceAll(`'@${key}@'`, literal(value));
  if (/'@[A-Z_]+@'/.test(js)) throw new Error(`${name} keeps a placeholder the shell does not fill`);
  return js;
}

// What the shell injects, in its order: the global object, then the
// plug-ins' scripts.
export const injectedScripts = () => ['bridge.js', 'dialog.js', 'opener.js'].map(shellScript).join('\n');

// The catalogue, from the core itself: the native build's print_catalog writes
// get_catalog's reply (make test-web builds it first).
const printCatalog = path.join(repoRoot, 'build', 'release', 'tests', 'print_catalog');
if (!fs.existsSync(printCatalog)) throw new Error(`no ${printCatalog}: build it first (make build, or make test-web)`);
export const catalog = JSON.parse(execFileSync(printCatalog, { encoding: 'utf8' }));
