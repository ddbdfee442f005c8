// The worker lexes a long answer in pieces that end at blank lines where
// every block of marked ends whatever follows; the HTML must be the one
// marked gives for the whole text. Checked here with every possible cut
// taken (pieces of one character at least), over Markdown made of the blocks
// that could run across a blank line: lists, fenced and indented code, HTML
// blocks of every ending, quotations, tables, reference definitions, setext
// headings, unclosed fences and raw blocks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const marked = createRequire(path.join(repoRoot, 'package.json'))('marked');
const source = fs.readFileSync(path.join(repoRoot, 'src/workers/markdown.js'), 'utf8');

// The worker's script with its smallest piece set to `min` characters.
function workerWith(min) {
  assert.match(source, /const PIECE_MIN = \d+;/, 'the piece size is where the test looks for it');
  const script = source.replace(/const PIECE_MIN = \d+;/, `const PIECE_MIN = ${min};`);
  const context = { marked, self: {}, importScripts() {} };
  vm.createContext(context);
  vm.runInContext(`${script}\nthis.renderParts = renderParts; this.markdownPieces = markdownPieces;`, context);
  return context;
}

const BLOCKS = [
  '# Titolo\n',
  'Paragrafo con **grassetto** e [link][ref].\n',
  '- a\n- b\n\n- c\n',
  '1. uno\n2. due\n',
  '```js\ncode\n\nMargine senza rientro\n```\n',
  '    indentato\n\n    ancora\n',
  '> citazione\n> due\n',
  '<div>\n\nblocco html\n\n</div>\n',
  '<pre>\nx\n\nTesto dentro pre\n</pre>\n',
  '<!-- commento\n\nDentro commento\n-->\n',
  '<?istruzione\n\nDentro\n?>\n',
  '| a | b |\n|---|---|\n| 1 | 2 |\n',
  '[ref]: https://example.org/\n',
  'Testo\n===\n',
  '---\n',
  '~~~\n\nZ dentro tilde\n~~~~\n',
  '- elenco\n\n  continuazione\n\nDopo\n',
  '* [x] fatto\n',
  '2) ordinato\n',
  'Riga con `codice`\ne seguito\n',
  'È accentato, 3 parole\n',
  '```\nnon chiuso\n\nParola\n',
  '<script>\n\nParola\n',
  '<textarea>\n\nParola\n</textarea>\n',
];

// A fixed sequence of pseudo-random documents.
function documents(count, blocks) {
  let seed = 7;
  const next = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const docs = [];
  for (let k = 0; k < count; k++) {
    let doc = '';
    for (let i = 0, n = 5 + next(120); i < n; i++) doc += blocks[next(blocks.length)] + ['', '\n', '\n\n'][next(3)];
    docs.push(doc);
  }
  return docs;
}

test('an answer lexed in pieces gives the HTML of the whole', () => {
  const closed = BLOCKS.filter((b) => !/non chiuso|^<script>/.test(b));
  const worker = workerWith(1);
  let cuts = 0;
  for (const [name, docs] of [
    ['blocks that end', documents(300, closed)],
    ['with unclosed blocks', documents(300, BLOCKS)],
  ]) {
    for (const doc of docs) {
      cuts += worker.markdownPieces(doc).length - 1;
      assert.equal(worker.renderParts(doc).join(''), marked.parse(doc, { gfm: true, breaks: false }), `${name}:\n${doc}`);
    }
  }
  assert.ok(cuts > 1000, `only ${cuts} cuts tried`);
});

test('a long answer of paragraphs is cut into pieces of a few kilobytes', () => {
  const worker = workerWith(2048);
  let text = '';
  for (let i = 0; text.length < 200 * 1024; i++) text += `Punto ${i}: il budget è approvato.\n\n`;
  const pieces = worker.markdownPieces(text);
  assert.equal(pieces.join(''), text);
  assert.ok(pieces.length >= 90 && pieces.every((p) => p.length < 2200), `${pieces.length} pieces`);
  assert.equal(worker.renderParts(text).join(''), marked.parse(text, { gfm: true, breaks: false }));
});
