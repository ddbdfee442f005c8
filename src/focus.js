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

function tabStops(root) {
  return [...root.querySelectorAll(TAB_STOP_CANDIDATES)].filter(isTabStop);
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

// Tab and Shift+Tab wrap at the ends of the scope: past the last stop of a
// dialog the engine would go on into the page behind it, and past the last
// stop of the page out of the web view, where nothing shows the focus.
function keepTabInScope(e) {
  // WebKitGTK names Shift+Tab (the key sym ISO_Left_Tab) "Unidentified";
  // its code still names the key.
  const tab = e.key === 'Tab' || (e.key === 'Unidentified' && e.code === 'Tab');
  if (!tab || e.ctrlKey || e.altKey || e.metaKey) return;
  const scope = focusScope();
  const stops = tabStops(scope);
  const active = document.activeElement;
  const inside = active !== null && active !== scope && scope.contains(active);
  if (stops.length === 0) {
    e.preventDefault();
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!inside) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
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

function bindFocusScopes() {
  document.addEventListener('keydown', keepTabInScope);
  document.addEventListener('focusin', holdFocusInScope);
}
