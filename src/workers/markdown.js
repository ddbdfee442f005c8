'use strict';

// Markdown into HTML, away from the page's thread: an answer comes from a
// provider, and some shapes of Markdown take marked minutes (a list marker
// repeated a few thousand times nests that many lists, and the time grows
// with the square of the depth) or overflow its stack. The page gives each
// rendering a time limit and ends this worker when it is over.
//
// Receives { text } and answers { parts } (the HTML, cut into consecutive
// pieces at block boundaries, so that the page can insert a long answer a
// piece at a time) or { error }.

importScripts('../vendor/marked.min.js');

const OPTIONS = { ...marked.defaults, gfm: true, breaks: false };

// The engine's regular expressions copy the rest of the text they are run on
// when that is a cut of a longer string, and marked's lexer runs a dozen of
// them on what is left of the text at every block: in this engine a 200 KB
// answer of ordinary paragraphs took about 40 s, growing with the square of
// the length; and within a piece the time still grows faster than its length
// (200 KB took 0.3 s in pieces of 128 characters, 0.6 s in pieces of 2 KB,
// 1.6 s in pieces of 8 KB). So a long text is lexed in pieces of about half a
// kilobyte, each ending at a blank line where marked's blocks end whatever
// follows: the next line starts at the margin and cannot continue a list, a
// quotation or indented code (it is no list marker), and no fenced block or
// HTML block that may hold blank lines is open. The pieces go through one lexer, so
// reference definitions anywhere serve links anywhere, as for the whole text.
const PIECE_MIN = 512;
const BLANK = /^[ \t]*$/;
const FRESH_BLOCK = /^[#|\p{L}\p{N}]/u;
const ORDERED_MARKER = /^\d{1,9}[.)](?:[ \t]|$)/;
const FENCE_OPEN = /^ {0,3}(`{3,}(?=[^`]*$)|~{3,})/;
// HTML blocks that end at a marker of their own rather than at a blank line
// (and run to the end of the text without one), with their end.
const RAW_HTML = [
  [/^ {0,3}<(script|pre|style|textarea)(?:[\s>]|$)/i, (tag) => new RegExp(`</${tag}>`, 'i')],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];
// Any other HTML block: a fence line inside it is none.
const HTML_BLOCK = /^ {0,3}</;

function escapeRegExp(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function markdownPieces(src) {
  const pieces = [];
  let start = 0;
  let fenceEnd = null;
  let rawEnd = null;
  let inHtml = false;
  let afterBlank = false;
  for (let at = 0; at < src.length; ) {
    let next = src.indexOf('\n', at);
    next = next < 0 ? src.length : next + 1;
    const line = src.slice(at, next).replace(/\n$/, '');
    if (fenceEnd) {
      if (fenceEnd.test(line)) fenceEnd = null;
    } else if (rawEnd) {
      // The block ends on the line that holds its end marker.
      if (rawEnd.test(line)) rawEnd = null;
    } else if (BLANK.test(line)) {
      afterBlank = true;
      inHtml = false;
    } else {
      if (afterBlank && at - start >= PIECE_MIN && FRESH_BLOCK.test(line) && !ORDERED_MARKER.test(line)) {
        pieces.push(src.slice(start, at));
        start = at;
      }
      afterBlank = false;
      const raw = RAW_HTML.map(([open, end]) => [open.exec(line), end]).find(([opened]) => opened);
      const fence = inHtml ? null : FENCE_OPEN.exec(line);
      if (raw) {
        const [opened, end] = raw;
        const endMark = typeof end === 'function' ? end(opened[1]) : end;
        // An end marker on the opening line itself closes the block there.
        if (!endMark.test(line.slice(opened[0].length))) rawEnd = endMark;
      } else if (fence) {
        fenceEnd = new RegExp(`^ {0,3}${escapeRegExp(fence[1])}[~\`]* *$`);
      } else if (HTML_BLOCK.test(line)) {
        inHtml = true;
      }
    }
    at = next;
  }
  pieces.push(src.slice(start));
  return pieces;
}

function lexInPieces(text) {
  const lexer = new marked.Lexer(OPTIONS);
  for (const piece of markdownPieces(text.replace(/\r\n|\r/g, '\n'))) lexer.blockTokens(piece, lexer.tokens);
  for (const next of lexer.inlineQueue) lexer.inlineTokens(next.src, next.tokens);
  lexer.inlineQueue = [];
  return lexer.tokens;
}

// Markdown of about this many characters per part: the page sanitises and
// inserts one part at a time, each in a few milliseconds.
const PART_SIZE = 8192;

function renderParts(text) {
  const tokens = lexInPieces(text);
  const parts = [];
  let from = 0;
  let size = 0;
  for (let i = 0; i < tokens.length; i++) {
    size += tokens[i].raw.length;
    if (size >= PART_SIZE || i === tokens.length - 1) {
      parts.push(marked.Parser.parse(tokens.slice(from, i + 1), OPTIONS));
      from = i + 1;
      size = 0;
    }
  }
  return parts;
}

self.onmessage = (event) => {
  try {
    self.postMessage({ parts: renderParts(String(event.data.text)) });
  } catch (err) {
    self.postMessage({ error: String(err) });
  }
};
