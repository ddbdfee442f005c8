'use strict';

// Shell interfaces and page state

const { invoke, Channel, dialog, clipboard, opener, constants } = window.__VELLORA__;

const $ = (id) => document.getElementById(id);

const isMac = navigator.userAgent.includes('Mac');

const state = {
  catalog: [],
  settings: null,
  categories: [],
  phrases: [],
  history: [],
  running: null,
  lastRun: null,
  view: 'raw',
  appInfo: null,
};

let toastTimer = null;

// Shared functions

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function hasOwn(obj, key) {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

// The one way the page builds its elements: properties where the element has
// them, attributes otherwise, then the children.
function el(tag, props, children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (key === 'className') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key in node && key !== 'list') node[key] = value;
    else node.setAttribute(key, value);
  }
  for (const child of children || []) node.append(child);
  return node;
}

function escapeHtml(value) {
  return textOf(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function uid() {
  if (window.crypto && typeof window.crypto.randomUUID === 'function') {
    return window.crypto.randomUUID();
  }
  return Math.random().toString(36).slice(2);
}

function slugify(label) {
  const slug = textOf(label)
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '');
  return slug || 'voce';
}

const numberFormat = new Intl.NumberFormat('it-IT');

function fmtNum(n) {
  return numberFormat.format(n);
}

function toast(message, isError = false) {
  const el = $('toast');
  el.textContent = message;
  el.classList.toggle('err', Boolean(isError));
  el.classList.remove('hidden');
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    el.classList.add('hidden');
  }, isError ? 6000 : 2800);
}

function setStatus(message, kind) {
  const el = $('statusLine');
  el.textContent = message;
  el.className = kind ? 'status ' + kind : 'status';
}

async function confirmBox(question) {
  try {
    return await dialog.ask(question, { title: 'Vellora', kind: 'warning' });
  } catch (_) {
    // The shell's confirm rides on the same plug-in; when it fails as well,
    // the safe answer is no.
    try {
      return Boolean(await window.confirm(question));
    } catch (_err) {
      return false;
    }
  }
}

async function errorBox(message) {
  try {
    await dialog.message(message, { title: 'Vellora', kind: 'error' });
  } catch (_) {
    toast(message, true);
  }
}

// Rendered Markdown comes from a provider or a paste: nothing in it may
// submit, navigate or act on the page's own controls (a label's "for" clicks
// any button of the page). Links are handled by the click rule below.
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

// Renders at once when the libraries are there; otherwise as soon as they
// are, unless the target has been given other content since.
const markdownWanted = new WeakMap();
function renderMarkdownInto(target, text) {
  markdownWanted.set(target, text);
  if (markdownLoaded) {
    target.innerHTML = renderMarkdown(text);
    return;
  }
  loadMarkdown()
    .then(() => {
      if (markdownWanted.get(target) === text) target.innerHTML = renderMarkdown(text);
    })
    .catch((err) => toast(String(err), true));
}

function clearMarkdownInto(target, ...content) {
  markdownWanted.delete(target);
  target.replaceChildren(...content);
}

function providerInfo(id) {
  return state.catalog.find((p) => p.id === id);
}

function providerName(id) {
  const info = providerInfo(id);
  if (info) return info.name;
  return id ? id : 'n/d';
}

// The short form drops a trailing parenthesised qualifier: "OpenAI (ChatGPT)" -> "OpenAI".
function shortDisplayName(name) {
  const text = String(name);
  if (text.endsWith(')')) {
    const cut = text.indexOf(' (');
    if (cut >= 0) return text.slice(0, cut);
  }
  return text;
}

function providerShortName(id) {
  return shortDisplayName(providerName(id));
}

function providerCfg(id) {
  const providers = (state.settings && state.settings.providers) || {};
  return hasOwn(providers, id) ? providers[id] : {};
}

function isBlank(text) {
  return textOf(text).trim() === '';
}

function effectiveModel(id) {
  const model = providerCfg(id).model;
  if (!isBlank(model)) return String(model).trim();
  const info = providerInfo(id);
  return (info && info.default_model) || '';
}

function isConfigured(id, cfg = providerCfg(id)) {
  const info = providerInfo(id);
  if (!info) return false;
  const config = cfg || {};
  // A stored key that the locked keyring holds reaches the page as no key and
  // this mark; the provider stays offered, and its run says what to do.
  if (info.needs_key && isBlank(config.api_key) && config.api_key_locked !== true) return false;
  if (!info.default_base_url && isBlank(config.base_url)) return false;
  if (!info.default_model && isBlank(config.model)) return false;
  return true;
}

async function copyText(text, successMessage) {
  try {
    await clipboard.writeText(text);
    toast(successMessage);
  } catch (err) {
    toast('Copia non riuscita: ' + err, true);
  }
}

async function exportTextToFile(content, suggestedName) {
  try {
    const path = await dialog.save({
      defaultPath: suggestedName,
      filters: [
        { name: 'Markdown', extensions: ['md'] },
        { name: 'Testo semplice', extensions: ['txt'] },
      ],
    });
    if (!path) return;
    await invoke('export_text_file', { path, content });
    toast('Esportazione completata.');
  } catch (err) {
    await errorBox("Errore nell'esportazione: " + err);
  }
}

// Start-up's hint, replaced once a provider is enabled.
const NO_PROVIDER_STATUS = "Configura almeno un'AI per iniziare (Impostazioni → AI e chiavi API).";

// A dialog takes the focus when it opens on top and gives it back where it
// was when it closes (focus.js).
function openModal(id) {
  const overlay = $(id);
  overlay.classList.remove('hidden');
  showModalFocus(overlay);
}

function closeModal(id) {
  const overlay = $(id);
  if (overlay.classList.contains('hidden')) return;
  overlay.classList.add('hidden');
  returnFocus(overlay);
}
