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

// The Markdown libraries are read once start-up is over: parsing them was
// about a tenth of the page's start-up, and nothing is rendered before the
// user asks for it.
let markdownLoading = null;
let markdownLoaded = false;

function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = el('script', { src });
    script.addEventListener('load', resolve);
    script.addEventListener('error', () => reject(new Error(`${src} not loaded`)));
    document.head.appendChild(script);
  });
}

function loadMarkdown() {
  if (markdownLoading === null) {
    markdownLoading = Promise.all(['vendor/marked.min.js', 'vendor/purify.min.js'].map(loadScript)).then(() => {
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

// Only once loadMarkdown() has resolved.
function renderMarkdown(text) {
  const html = window.marked.parse(textOf(text), {
    gfm: true,
    breaks: false,
  });
  // The page finds its own elements by id, and the first element of an id in
  // document order wins: a rendered id or name of its own would take over a
  // page element that stands after the preview, so both get a prefix no page
  // id has. In-page anchors need no rewriting: a link in rendered Markdown
  // never navigates.
  return window.DOMPurify.sanitize(html, {
    FORBID_TAGS: MARKDOWN_FORBIDDEN_TAGS,
    FORBID_ATTR: ['form', 'formaction'],
    SANITIZE_NAMED_PROPS: true,
  });
}

function showRendered(target, text) {
  target.innerHTML = renderMarkdown(text);
  giveBlocksOwnDirection(target);
}

// Renders at once when the libraries are there; otherwise as soon as they
// are, unless the target has been given other content since.
const markdownWanted = new WeakMap();
function renderMarkdownInto(target, text) {
  markdownWanted.set(target, text);
  if (markdownLoaded) {
    showRendered(target, text);
    return;
  }
  loadMarkdown()
    .then(() => {
      if (markdownWanted.get(target) === text) showRendered(target, text);
    })
    .catch((err) => toast(String(err), true));
}

function clearMarkdownInto(target, ...content) {
  markdownWanted.delete(target);
  target.replaceChildren(...content);
}
