'use strict';

// Keyboard focus: the places Tab stops at, the scope that keeps it (the
// modal overlay on top, else the whole page) and where it goes back to when
// a dialog or a panel that took it closes.

const TAB_STOP_CANDIDATES = 'a[href], button, input, select, textarea, summary, [tabindex]';

// Shown, enabled and reachable by Tab: what the engine itself stops at among
// the page's own elements (the page sets no positive tab index).
function isTabStop(node) {
  if (node.disabled || node.tabIndex < 0 || node.type === 'hidden') return false;
  if (node.closest('.hidden')) return false;
  return node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
}

// A rendered answer's links are stops too, in its shadow root, at its place.
function tabStops(root) {
  const found = [];
  for (const node of root.querySelectorAll(`${TAB_STOP_CANDIDATES}, .md-host`)) {
    if (!node.classList.contains('md-host')) found.push(node);
    else if (node.shadowRoot) found.push(...node.shadowRoot.querySelectorAll(TAB_STOP_CANDIDATES));
  }
  return found.filter(isTabStop);
}

// The focused element, also inside a rendered answer's shadow root (where
// document.activeElement names the answer's host).
function focusedElement() {
  let active = document.activeElement;
  while (active && active.shadowRoot && active.shadowRoot.activeElement) active = active.shadowRoot.activeElement;
  return active;
}

function openOverlays() {
  return [...document.querySelectorAll('.modal-overlay')].filter((o) => !o.classList.contains('hidden'));
}

// The overlay drawn on top is the last open one in page order; while one is
// open nothing outside its dialog box can take the focus.
function focusScope() {
  const open = openOverlays();
  return open.length > 0 ? open[open.length - 1].querySelector('.modal') : document.body;
}

// The history panel is drawn over the right of the panes without moving
// them. A stop that lies wholly under it can be neither seen nor clicked
// while it is shown, so Tab passes it by; one that shows beside it, in part,
// stays a stop. The panel's place is taken from its layout box, which the
// slide-in's offset does not move.
function hiddenByPanel() {
  const panel = document.getElementById('historyPanel');
  if (!panel || panel.classList.contains('hidden') || !panel.offsetParent) return () => false;
  const frame = panel.offsetParent.getBoundingClientRect();
  const left = frame.left + panel.offsetParent.clientLeft + panel.offsetLeft;
  const top = frame.top + panel.offsetParent.clientTop + panel.offsetTop;
  const right = left + panel.offsetWidth;
  const bottom = top + panel.offsetHeight;
  return (node) => {
    if (panel.contains(node)) return false;
    const r = node.getBoundingClientRect();
    return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom;
  };
}

// The stop after (or before) `from` in page order, round the ends; `from`
// need not be a stop itself.
function stopBeside(stops, from, back) {
  const at = stops.indexOf(from);
  const n = stops.length;
  if (at >= 0) return stops[(at + (back ? n - 1 : 1)) % n];
  const next = stops.findIndex((s) => from.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING);
  if (back) return stops[(next < 0 ? n : next) - 1] || stops[n - 1];
  return stops[next < 0 ? 0 : next];
}

// Tab and Shift+Tab wrap at the ends of the scope: past the last stop of a
// dialog the engine would go on into the page behind it, and past the last
// stop of the page out of the web view, where nothing shows the focus. With
// the history panel shown the page's walk is the page's own, as the engine's
// would pass the stops under the panel.
function keepTabInScope(e) {
  // WebKitGTK names Shift+Tab (the key sym ISO_Left_Tab) "Unidentified";
  // its code still names the key.
  const tab = e.key === 'Tab' || (e.key === 'Unidentified' && e.code === 'Tab');
  if (!tab || e.ctrlKey || e.altKey || e.metaKey) return;
  const scope = focusScope();
  const hidden = scope === document.body ? hiddenByPanel() : () => false;
  const all = tabStops(scope);
  const stops = all.filter((n) => !hidden(n));
  const active = focusedElement();
  const inside = active !== null && active !== scope && scope.contains(active.getRootNode().host || active);
  if (stops.length === 0) {
    e.preventDefault();
    return;
  }
  const covering = stops.length < all.length;
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!inside) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  } else if (covering) {
    e.preventDefault();
    stopBeside(stops, active, e.shiftKey).focus();
  } else if (e.shiftKey && active === first) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}

// Where the focus was inside each open dialog, for a focus that a shortcut
// or a script moves out of it (it is put back there).
const lastFocusInside = new WeakMap();

function holdFocusInScope(e) {
  const scope = focusScope();
  if (scope === document.body) return;
  if (scope.contains(e.target)) {
    lastFocusInside.set(scope, e.target);
    return;
  }
  const back = lastFocusInside.get(scope);
  (back && back.isConnected && scope.contains(back) && isTabStop(back) ? back : firstFocusIn(scope)).focus();
}

// A dialog starts at the first field or list of its body; a dialog that
// only shows something, at its first stop (its close button), never at an
// action that Enter would start by mistake.
function firstFocusIn(dialog) {
  const body = dialog.querySelector('.modal-body');
  const field = body && tabStops(body).find((n) => n.matches('input, select, textarea, [role="option"]'));
  return field || tabStops(dialog)[0] || dialog;
}

// The element that had the focus before a dialog or panel took it, kept
// until that closes.
const focusReturns = new WeakMap();

function noteFocusReturn(container) {
  if (!focusReturns.has(container)) focusReturns.set(container, document.activeElement);
}

// Gives the focus back when it is inside `container` (now hidden) or lost
// with it; a target that can no longer take it leaves the focus in the
// scope now on top, or at the source text, where start-up puts it.
function returnFocus(container) {
  const target = focusReturns.get(container);
  focusReturns.delete(container);
  const active = document.activeElement;
  if (active !== null && active !== document.body && !container.contains(active)) return;
  const scope = focusScope();
  if (target && target.isConnected && scope.contains(target) && isTabStop(target)) target.focus();
  else if (scope !== document.body) firstFocusIn(scope).focus();
  else document.getElementById('inputText').focus();
}

function showModalFocus(overlay) {
  noteFocusReturn(overlay);
  const dialog = overlay.querySelector('.modal');
  if (focusScope() === dialog) firstFocusIn(dialog).focus();
}

// Whether the focus is being moved by keys: the page's focus ring shows at
// every stop then, however the focus got there. The engine's own
// `:focus-visible` is not enough: after a click it stays off for a focus
// that a script moves, and the page moves it itself at Tab in a dialog's
// ends, past the stops the history panel covers, and into a dialog or the
// panel that opens. The root carries the class "keys" from a key press
// (other than a modifier alone) until the next press of a pointer.
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'OS']);

function noteKeyboardUse(e) {
  if (!MODIFIER_KEYS.has(e.key)) document.documentElement.classList.add('keys');
}

function notePointerUse() {
  document.documentElement.classList.remove('keys');
}

// A stop that takes the focus in a dialog is shown whole: the engine leaves
// one that was already in view in part where it is, cut by the edge of the
// dialog's scrolling body (at large text sizes, most fields). The body's
// scroll padding keeps the ring in view too.
function showFocusedWhole(e) {
  if (e.target instanceof Element && e.target.closest('.modal')) e.target.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function bindFocusScopes() {
  // Capturing, so that the class is set before any handler of the same key
  // moves the focus.
  window.addEventListener('keydown', noteKeyboardUse, true);
  window.addEventListener('pointerdown', notePointerUse, true);
  document.addEventListener('keydown', keepTabInScope);
  document.addEventListener('focusin', holdFocusInScope);
  document.addEventListener('focusin', showFocusedWhole);
}

// The stops of a row of a list, the row first when it is one itself.
function rowStops(row) {
  return (isTabStop(row) ? [row] : []).concat(tabStops(row));
}

// Draws `list` again with `redraw` without losing the focus that was in it
// (a key on a row's button that deletes or redraws the row). The element
// that had the focus gets it back when it is still in the list; else the
// same control of the row now at that place (after a deletion the next row,
// after the last row the one before), else `fallback()`. A `rows` selector
// of null makes the whole list one row. Nothing moves when the focus was
// elsewhere.
function redrawKeepingFocus(list, rows, redraw, fallback) {
  const active = document.activeElement;
  const row = active && active !== list && list.contains(active) ? (rows ? active.closest(rows) : list) : null;
  if (!row) {
    redraw();
    return;
  }
  const rowsOf = () => (rows ? [...list.querySelectorAll(rows)] : [list]);
  const place = rowsOf().indexOf(row);
  const control = rowStops(row).indexOf(active);
  redraw();
  if (document.activeElement === active) return;
  if (active.isConnected && list.contains(active) && isTabStop(active)) {
    active.focus();
    return;
  }
  const now = rowsOf();
  const target = place < 0 || now.length === 0 ? null : now[Math.min(place, now.length - 1)];
  const stops = target ? rowStops(target) : [];
  const to = stops.length > 0 ? stops[Math.min(Math.max(control, 0), stops.length - 1)] : fallback();
  if (to) to.focus();
}
