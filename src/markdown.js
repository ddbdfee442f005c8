'use strict';

// Markdown rendering: the sanitised HTML of a text, into a target element.

// Rendered Markdown comes from a provider or a paste: nothing in it may
// submit, navigate or act on the page's own controls (a label's "for" clicks
// any button of the page). Links are handled by main.js's click rule.
const MARKDOWN_FORBIDDEN_TAGS = [
  'form',
  'button',
  'select',
  'option',
  'optgroup',
  'textarea',
  'datalist',
  'output',
  'fieldset',
  'legend',
  'label',
  'keygen',
  'area',
  'map',
];

// The Markdown libraries and the answer's style sheet are read once
// start-up is over: parsing them was about a tenth of the page's start-up,
// and nothing is rendered before the user asks for it.
let markdownLoading = null;
let markdownLoaded = false;
let answerSheet = null;

function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = el('script', { src });
    script.addEventListener('load', resolve);
    script.addEventListener('error', () => reject(new Error(`${src} not loaded`)));
    document.head.appendChild(script);
  });
}

// The rules of markdown.css, as a sheet every rendered answer's shadow root
// adopts: read through a link that applies to nothing in the page itself.
function loadAnswerSheet() {
  return new Promise((resolve, reject) => {
    const link = el('link', { rel: 'stylesheet', href: 'markdown.css', media: 'not all' });
    link.addEventListener('load', () => {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync([...link.sheet.cssRules].map((rule) => rule.cssText).join('\n'));
      answerSheet = sheet;
      resolve();
    });
    link.addEventListener('error', () => reject(new Error('markdown.css not loaded')));
    document.head.appendChild(link);
  });
}

function loadMarkdown() {
  if (markdownLoading === null) {
    const scripts = ['vendor/marked.min.js', 'vendor/purify.min.js'].map(loadScript);
    markdownLoading = Promise.all([...scripts, loadAnswerSheet()]).then(() => {
      // The only field that rendered Markdown keeps is the disabled check
      // box of a task list item.
      window.DOMPurify.addHook('uponSanitizeElement', (node, data) => {
        if (data.tagName !== 'input') return;
        const checkbox = (node.getAttribute('type') || '').toLowerCase() === 'checkbox';
        if (!checkbox || !node.hasAttribute('disabled')) node.remove();
      });
      markdownLoaded = true;
    });
    markdownLoading.catch(() => (markdownLoading = null));
  }
  return markdownLoading;
}

// The page finds its own elements by id, and the first element of an id in
// document order wins: a rendered id or name of its own would take over a
// page element that stands after the preview, so both get a prefix no page
// id has. In-page anchors need no rewriting: a link in rendered Markdown
// never navigates.
function sanitizeMarkdownHtml(html) {
  return window.DOMPurify.sanitize(html, {
    FORBID_TAGS: MARKDOWN_FORBIDDEN_TAGS,
    FORBID_ATTR: ['form', 'formaction'],
    SANITIZE_NAMED_PROPS: true,
  });
}

// Only once loadMarkdown() has resolved. On the page's own thread, with no
// time limit: renderMarkdownInto() renders in a worker.
function renderMarkdown(text) {
  return sanitizeMarkdownHtml(window.marked.parse(textOf(text), { gfm: true, breaks: false }));
}

// A rendered answer lives in a shadow root of its own, on an element inside
// its pane: its <style> elements and style attributes (which the sanitiser
// keeps) apply to nothing outside it, and the pane's paint containment
// (style.css) makes the pane the box that anything it fixes or positions is
// placed in and clipped to. The host is not the pane itself: a rule of the
// answer reaches its host (":host"), and so cannot undo the pane's
// containment. Links stay reachable through event.composedPath().
function answerBody(target) {
  let host = target.firstElementChild;
  if (!host || !host.classList.contains('md-host') || !host.shadowRoot) {
    host = el('div', { className: 'md-host' });
    const root = host.attachShadow({ mode: 'open' });
    root.adoptedStyleSheets = [answerSheet];
    root.append(el('div', { className: 'md-body' }));
    target.replaceChildren(host);
  }
  return host.shadowRoot.firstElementChild;
}

// The rendered link a click landed on or in, or null.
function renderedLinkOf(event) {
  let link = null;
  for (const node of event.composedPath()) {
    if (!(node instanceof Element)) continue;
    if (link === null && node.localName === 'a') link = node;
    else if (link !== null && node.classList.contains('md-preview')) return link;
  }
  return null;
}

// The time a rendering may take, beyond which the answer is shown as its
// raw text: ordinary Markdown renders at well under a millisecond per
// kilobyte here, the pathological shapes take seconds for a few.
const RENDER_TIME_BASE = 2000;
const RENDER_TIME_PER_CHAR = 1 / 40;
// HTML up to this size is sanitised and inserted at once, as one piece;
// longer HTML a part at a time, the page drawing and answering between them
// (a slice of parts takes about 40 ms, so a click waits at most that and a
// frame).
const RENDER_AT_ONCE = 65536;
const INSERT_SLICE_MS = 40;

// One worker per target, made when first needed and ended when a rendering
// runs out of time; each target renders the latest text it was given, once
// the worker is free.
const renderers = new WeakMap();
const markdownWanted = new WeakMap();

function rendererOf(target) {
  let r = renderers.get(target);
  if (!r) {
    r = { worker: null, busy: false };
    renderers.set(target, r);
  }
  if (r.worker === null) {
    try {
      r.worker = new Worker('workers/markdown.js');
    } catch {
      r.worker = undefined;
    }
  }
  return r;
}

const nextPaint = () =>
  new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, 100);
  });

function showRawAnswer(target, text, note) {
  target.classList.remove('md-long');
  answerBody(target).replaceChildren(el('p', { className: 'md-note', text: note }), el('pre', { className: 'md-raw', dir: 'auto', text }));
}

// The sanitised nodes of a piece of rendered HTML, each block in the
// direction of its own text.
function answerNodes(html) {
  const template = document.createElement('template');
  template.innerHTML = sanitizeMarkdownHtml(html);
  giveBlocksOwnDirection(template.content);
  return template.content;
}

async function insertParts(target, text, parts) {
  const body = answerBody(target);
  const total = parts.reduce((n, part) => n + part.length, 0);
  if (total <= RENDER_AT_ONCE) {
    target.classList.remove('md-long');
    body.replaceChildren(answerNodes(parts.join('')));
    return;
  }
  // A long answer fills its box's longest size anyway; with that size set
  // (style.css) the box no longer depends on what it holds, so the page
  // around it is not laid out again with every part.
  target.classList.add('md-long');
  body.replaceChildren();
  let sliceStart = performance.now();
  for (const part of parts) {
    if (markdownWanted.get(target) !== text) return;
    // Each part in a block of its own: a frame lays out the blocks of the
    // answer's body, and with every paragraph a block of the body each frame
    // went through all of them (a megabyte's 28,000 took 150-300 ms a frame
    // by its end). The block has no margin, border or padding, so the
    // margins of what it holds meet those of the parts around it as before.
    const block = el('div', { className: 'md-part' });
    block.append(answerNodes(part));
    body.append(block);
    if (performance.now() - sliceStart > INSERT_SLICE_MS) {
      await nextPaint();
      sliceStart = performance.now();
    }
  }
}

function renderInWorker(target, r) {
  const text = markdownWanted.get(target);
  r.busy = true;
  const worker = r.worker;
  const finish = () => {
    clearTimeout(timer);
    worker.onmessage = null;
    worker.onerror = null;
    r.busy = false;
    if (markdownWanted.has(target) && markdownWanted.get(target) !== text) renderInWorker(target, rendererOf(target));
  };
  const timer = setTimeout(() => {
    worker.terminate();
    r.worker = null;
    finish();
    if (markdownWanted.get(target) === text) {
      showRawAnswer(target, text, "Questa risposta richiede troppo tempo per l'anteprima: ecco il testo così com'è.");
    }
  }, RENDER_TIME_BASE + text.length * RENDER_TIME_PER_CHAR);
  worker.onmessage = (event) => {
    finish();
    if (markdownWanted.get(target) !== text) return;
    if (event.data.error) showRawAnswer(target, text, "Questa risposta non si può mostrare come anteprima: ecco il testo così com'è.");
    else insertParts(target, text, event.data.parts);
  };
  worker.onerror = (event) => {
    // The worker could not run at all: the next rendering gets a new one.
    event.preventDefault();
    worker.terminate();
    r.worker = null;
    finish();
    if (markdownWanted.get(target) === text) showRawAnswer(target, text, "Questa risposta non si può mostrare come anteprima: ecco il testo così com'è.");
  };
  worker.postMessage({ text });
}

function renderWanted(target) {
  const r = rendererOf(target);
  if (r.worker === undefined) {
    // No worker in this engine: on the page's thread, as one piece.
    target.classList.remove('md-long');
    const body = answerBody(target);
    body.innerHTML = renderMarkdown(markdownWanted.get(target));
    giveBlocksOwnDirection(body);
    return;
  }
  if (!r.busy) renderInWorker(target, r);
}

// Renders once the libraries are there, unless the target has been given
// other content since; a target whose rendering is under way gets the latest
// text once that one is done.
function renderMarkdownInto(target, text) {
  markdownWanted.set(target, textOf(text));
  // A long answer's box takes its full size at once, before its HTML is
  // there: the dialog around it (its footer's buttons) stays where it will
  // be while the answer is being made, instead of jumping when it arrives.
  if (textOf(text).length > RENDER_AT_ONCE) target.classList.add('md-long');
  if (markdownLoaded) {
    renderWanted(target);
    return;
  }
  loadMarkdown()
    .then(() => {
      if (markdownWanted.has(target)) renderWanted(target);
    })
    .catch((err) => toast(String(err), true));
}

function clearMarkdownInto(target, ...content) {
  markdownWanted.delete(target);
  target.classList.remove('md-long');
  target.replaceChildren(...content);
}
