// Lint of the page's classic scripts (src/) and of the scripts the shell
// injects into the page (native/src/shell/scripts/). The page's scripts share
// one global scope but depend one way: each may use only what the scripts
// that index.html loads before it declare at top level, and may assign none
// of it. main.js loads last, so its listeners may use any of them.
import fs from 'node:fs';
import path from 'node:path';
import js from '@eslint/js';
import globals from 'globals';

const pageDir = 'src';

// The order is read from index.html's script tags, so the lint cannot drift
// from the order the page really loads in.
const indexHtml = fs.readFileSync(path.join(pageDir, 'index.html'), 'utf8');
const pageFiles = [...indexHtml.matchAll(/<script\s+src="([^"]+\.js)"><\/script>/g)].map((m) => m[1]);
for (const name of fs.readdirSync(pageDir).filter((file) => file.endsWith('.js'))) {
  if (!pageFiles.includes(name)) throw new Error(`${pageDir}/${name} is not loaded by ${pageDir}/index.html`);
}

// The names a classic script declares at top level (unindented lines).
function topLevelNames(file) {
  const names = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = /^(?:async\s+)?(?:function|class)\s+([\w$]+)/.exec(line) || /^(?:const|let|var)\s+([\w$]+)/.exec(line);
    if (m) names.push(m[1]);
    const destructured = /^(?:const|let|var)\s+\{([^}]*)\}/.exec(line);
    if (destructured) {
      for (const part of destructured[1].split(',')) {
        const name = part.trim().split(':').pop().trim();
        if (name) names.push(name);
      }
    }
  }
  return names;
}

// The page's own `opener` is the shell's plug-in, not window.opener.
const { opener: _windowOpener, ...browserGlobals } = globals.browser;

const browserScript = {
  ...js.configs.recommended,
  languageOptions: { ecmaVersion: 'latest', sourceType: 'script', globals: browserGlobals },
  rules: {
    ...js.configs.recommended.rules,
    // A top-level declaration of one page script is used by the later ones.
    'no-unused-vars': ['error', { vars: 'local', caughtErrors: 'none' }],
  },
};

// Offered read-only: a script changes another's state through the functions
// or the state object of the script that declares it.
function globalsBefore(index) {
  const earlier = pageFiles.slice(0, index).flatMap((name) => topLevelNames(path.join(pageDir, name)));
  return Object.fromEntries(earlier.map((name) => [name, 'readonly']));
}

// Each member of the page's state is written by one script, the one that
// state.js names beside it; another script that must change it calls that
// script's functions. A write is an assignment to the member or into it, a
// delete in it or a call of a method that changes a list in place.
const stateBody = /^const state = \{\n([\s\S]*?)^\};$/m.exec(fs.readFileSync(path.join(pageDir, 'state.js'), 'utf8'))[1];
const stateOwners = [...stateBody.matchAll(/^ {2}(\w+): .*, \/\/ ([\w.-]+\.js)$/gm)].map((m) => ({ member: m[1], owner: m[2] }));
const stateMembers = [...stateBody.matchAll(/^ {2}(\w+):/gm)].map((m) => m[1]);
for (const member of stateMembers) {
  if (!stateOwners.some((o) => o.member === member)) throw new Error(`state.js names no owner beside state.${member}`);
}
for (const { owner } of stateOwners) {
  if (!pageFiles.includes(owner)) throw new Error(`state.js names ${owner}, which ${pageDir}/index.html does not load`);
}

function stateWritesOutside(name) {
  const others = stateOwners.filter((o) => o.owner !== name).map((o) => o.member);
  if (others.length === 0) return [];
  const member = `/^(${others.join('|')})$/`;
  const top = `[object.name='state'][property.name=${member}]`;
  const inner = `[object.object.name='state'][object.property.name=${member}]`;
  const message = 'Another script owns this member of state: call its function instead (state.js names the owner).';
  return [
    `AssignmentExpression > MemberExpression.left${top}`,
    `AssignmentExpression > MemberExpression.left${inner}`,
    `UpdateExpression > MemberExpression.argument${inner}`,
    `UnaryExpression[operator='delete'] > MemberExpression.argument${inner}`,
    `CallExpression > MemberExpression.callee[property.name=/^(push|pop|shift|unshift|splice|sort|reverse|fill|copyWithin)$/] > MemberExpression.object${top}`,
  ].map((selector) => ({ selector, message }));
}

export default [
  ...pageFiles.map((name, index) => ({
    ...browserScript,
    files: [`${pageDir}/${name}`],
    languageOptions: {
      ...browserScript.languageOptions,
      globals: { ...browserScript.languageOptions.globals, ...globalsBefore(index) },
    },
    rules: { ...browserScript.rules, 'no-restricted-syntax': ['error', ...stateWritesOutside(name)] },
  })),
  {
    // Prompt composition and answer clean-up take everything they need as
    // arguments, so they can be checked without a page around them.
    files: [`${pageDir}/compose.js`],
    rules: { 'no-restricted-globals': ['error', 'window', 'document', '$', 'el', 'state'] },
  },
  { ...browserScript, files: ['native/src/shell/scripts/*.js'] },
  {
    // The page's workers: a scope of their own, with the libraries they import.
    ...browserScript,
    files: [`${pageDir}/workers/*.js`],
    languageOptions: { ...browserScript.languageOptions, globals: { ...globals.worker, marked: 'readonly' } },
  },
];
