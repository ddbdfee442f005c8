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

// The toast's message goes to one of its two live regions, which stay in the
// page while the toast is hidden: an error to the alert, said at once, any
// other message to the status, said when the reader is free. A new child
// each time, so that a message shown again is said again.
function toast(message, isError = false) {
  const box = $('toast');
  const [alert, status] = box.children;
  (isError ? status : alert).replaceChildren();
  (isError ? alert : status).replaceChildren(el('div', { text: message }));
  box.classList.toggle('err', Boolean(isError));
  box.classList.remove('hidden');
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    box.classList.add('hidden');
    for (const region of box.children) region.replaceChildren();
  }, isError ? 6000 : 2800);
}

// The status line is a live region: a screen reader says each new message.
// Each message is a new child (the line's one flex item, as its bare text
// was), so that the same text twice is said twice; `detail` (a run's ticking
// counts) follows the message on the screen, is changed in place while the
// message stays, and is not said.
function setStatus(message, kind, detail = '') {
  const line = $('statusLine');
  const said = line.firstElementChild;
  const ticking = said && said.lastElementChild;
  if (detail !== '' && ticking && said.firstChild.nodeValue === message) {
    ticking.textContent = ' ' + detail;
  } else {
    const shown = el('div', { text: message });
    if (detail !== '') shown.append(el('span', { 'aria-hidden': 'true', text: ' ' + detail }));
    line.replaceChildren(shown);
  }
  line.className = kind ? 'status ' + kind : 'status';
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
