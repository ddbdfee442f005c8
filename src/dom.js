'use strict';

// The page's elements: finding and building them, and the ones every script
// shows through: the toast, the status line, the dialog overlays.

const $ = (id) => document.getElementById(id);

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

let toastTimer = null;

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
