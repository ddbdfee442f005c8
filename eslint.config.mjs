// Lint of the page's classic scripts (src/) and of the scripts the shell
// injects into the page (native/src/shell/scripts/). The page's scripts share
// one global scope: each may use what the others declare at top level, which
// is read from the files themselves.
import fs from 'node:fs';
import path from 'node:path';
import js from '@eslint/js';
import globals from 'globals';

const pageDir = 'src';
const pageFiles = fs.readdirSync(pageDir).filter((name) => name.endsWith('.js'));

// The names a classic script declares at top level (unindented lines), as
// [name, 'writable' for a let or var, else 'readonly'].
function topLevelNames(file) {
  const names = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    let m = /^(?:async\s+)?(?:function|class)\s+([\w$]+)/.exec(line) || /^(const|let|var)\s+([\w$]+)/.exec(line);
    if (m && m.length === 2) names.push([m[1], 'readonly']);
    else if (m) names.push([m[2], m[1] === 'const' ? 'readonly' : 'writable']);
    m = /^(?:const|let|var)\s+\{([^}]*)\}/.exec(line);
    if (m) {
      for (const part of m[1].split(',')) {
        const name = part.trim().split(':').pop().trim();
        if (name) names.push([name, 'readonly']);
      }
    }
  }
  return names;
}

const declared = new Map(pageFiles.map((name) => [name, topLevelNames(path.join(pageDir, name))]));

// The page's own `opener` is the shell's plug-in, not window.opener.
const { opener: _windowOpener, ...browserGlobals } = globals.browser;

const browserScript = {
  ...js.configs.recommended,
  languageOptions: { ecmaVersion: 'latest', sourceType: 'script', globals: browserGlobals },
  rules: {
    ...js.configs.recommended.rules,
    // A top-level declaration of one page script is used by the others.
    'no-unused-vars': ['error', { vars: 'local', caughtErrors: 'none' }],
  },
};

export default [
  ...pageFiles.map((name) => ({
    ...browserScript,
    files: [`${pageDir}/${name}`],
    languageOptions: {
      ...browserScript.languageOptions,
      globals: {
        ...browserScript.languageOptions.globals,
        ...Object.fromEntries(
          [...declared].filter(([other]) => other !== name).flatMap(([, names]) => names)
        ),
      },
    },
  })),
  { ...browserScript, files: ['native/src/shell/scripts/*.js'] },
];
