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

export default [
  ...pageFiles.map((name, index) => ({
    ...browserScript,
    files: [`${pageDir}/${name}`],
    languageOptions: {
      ...browserScript.languageOptions,
      globals: { ...browserScript.languageOptions.globals, ...globalsBefore(index) },
    },
  })),
  {
    // Prompt composition and answer clean-up take everything they need as
    // arguments, so they can be checked without a page around them.
    files: [`${pageDir}/compose.js`],
    rules: { 'no-restricted-globals': ['error', 'window', 'document', '$', 'el', 'state'] },
  },
  { ...browserScript, files: ['native/src/shell/scripts/*.js'] },
];
