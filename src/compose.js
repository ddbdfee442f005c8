'use strict';

// Prompt composition and answer clean-up. Nothing here touches the document
// or the page's state: the category, the phrases and the settings come in as
// arguments (the main screen passes its current choices).

const STRICT_RULES = [
  'Regole di output:',
  '- Restituisci esclusivamente il documento Markdown finale, senza frasi introduttive o conclusive e senza commenti sul lavoro svolto.',
  "- Non racchiudere l'intero documento in un blocco di codice ```markdown.",
  "- Mantieni la lingua del testo originale e non omettere informazioni.",
].join('\n');

const INTRO_KEYWORDS = [
  'ecco',
  'ho creato',
  'ho generato',
  'ho preparato',
  'ho riorganizzato',
  'ho riscritto',
  'di seguito',
  'questa è',
  'questo è',
  'certo',
  'certamente',
  'perfetto',
  'sure',
  'here is',
  "here's",
];

const DEFAULT_SYSTEM_PROMPT = 'Riscrivi il testo seguente in formato Markdown ben organizzato.';

// Unicode White_Space: what \s covers (the byte-order mark included) plus NEL.
const WS_CHAR = /[\s\u0085]/;
const WS_RUN = /[\s\u0085]*/y;

// Where the run of white space starting at `from` ends.
function skipWs(text, from) {
  WS_RUN.lastIndex = from;
  WS_RUN.test(text);
  return WS_RUN.lastIndex;
}

function isWsAt(text, i) {
  const c = text.charCodeAt(i);
  if (c < 128) return c === 32 || (c >= 9 && c <= 13);
  return WS_CHAR.test(text[i]);
}

function trimWsStart(text) {
  return text.slice(skipWs(text, 0));
}

function trimWs(text) {
  let b = text.length;
  while (b > 0 && isWsAt(text, b - 1)) b -= 1;
  return trimWsStart(text.slice(0, b));
}

function systemPromptFor(category, strict) {
  let prompt = category && !isBlank(category.prompt) ? String(category.prompt).trim() : DEFAULT_SYSTEM_PROMPT;
  if (strict) prompt += '\n\n' + STRICT_RULES;
  return prompt;
}

function activePhrases(phrases) {
  return phrases.filter((p) => p.enabled && !isBlank(p.text));
}

function userTextWith(phrases, source) {
  const active = activePhrases(phrases);
  const head = active.filter((p) => p.position === 'head').map((p) => String(p.text).trim());
  const tail = active.filter((p) => p.position !== 'head').map((p) => String(p.text).trim());
  const body = textOf(source).trim();
  return [...head, body, ...tail].filter((part) => part !== '').join('\n\n');
}

const FENCE = '```';
const FENCE_TAG = /(?:markdown|md)/iy;

// The whole text is one fence: "```", an optional markdown/md tag, white space
// ending in a line feed, the content, a line feed and the last three backticks
// of the text with only white space after them. Found by scanning rather than
// by one backtracking pattern, which took quadratic time on an opening
// followed by a long run of blank lines and no closing.
function unwrapWholeFence(text) {
  if (!text.startsWith(FENCE)) return null;
  let p = FENCE.length;
  FENCE_TAG.lastIndex = p;
  if (FENCE_TAG.test(text)) p = FENCE_TAG.lastIndex;
  const runEnd = skipWs(text, p);
  const lastLf = text.lastIndexOf('\n', runEnd - 1);
  if (lastLf < p) return null;
  const close = text.lastIndexOf(FENCE);
  if (close < 1 || text[close - 1] !== '\n') return null;
  if (skipWs(text, close + FENCE.length) !== text.length) return null;
  // The content starts after the opening's last line feed; when that line feed
  // is the one before the closing backticks, the one before it opens instead.
  let start = lastLf + 1;
  if (close - 1 < start) {
    const prevLf = lastLf > p ? text.lastIndexOf('\n', lastLf - 1) : -1;
    if (prevLf < p) return null;
    start = prevLf + 1;
  }
  return text.slice(start, close - 1);
}

function startsWithIntroKeyword(line) {
  return INTRO_KEYWORDS.some((kw) => {
    if (line.length < kw.length || line.slice(0, kw.length).toLowerCase() !== kw) return false;
    const next = line.charAt(kw.length);
    return next === '' || !/[A-Za-z0-9_]/.test(next);
  });
}

function sanitizeAiOutput(text) {
  if (!text) return text;
  let out = trimWsStart(String(text));
  const unwrapped = unwrapWholeFence(out);
  if (unwrapped !== null) out = unwrapped;

  const lf = out.indexOf('\n');
  const firstLine = trimWs(lf < 0 ? out : out.slice(0, lf));
  if (firstLine.length < 240 && startsWithIntroKeyword(firstLine)) {
    out = lf < 0 ? '' : out.slice(lf + 1);
    const inner = unwrapWholeFence(trimWsStart(out));
    if (inner !== null) out = inner;
  }
  return trimWs(out) + '\n';
}
