'use strict';

// Start-up: every listener of the page is attached here, then init() loads
// the records. The other scripts only define; they load before this one.

// Overlays, shortcuts, links in rendered Markdown

function closeTopOverlay() {
  const open = [...document.querySelectorAll('.modal-overlay')].filter((o) => !o.classList.contains('hidden'));
  if (open.length === 0) return false;
  closeModal(open[open.length - 1].id);
  return true;
}

// A field's suggestion list (datalist) is drawn by the engine, which gives
// the page no sign of it and closes it on Escape only after the page's own
// handlers ran. The page notes when typing in such a field, or an arrow key,
// has likely shown the list: the first Escape there is left to the list.
let suggestionField = null;

function listMatches(field) {
  const typed = field.value.toLowerCase();
  return [...field.list.options].some((o) => o.value.toLowerCase().includes(typed) && o.value !== field.value);
}

function noteSuggestionList(e) {
  const field = e.target;
  if (!(field instanceof HTMLInputElement) || !field.list) return;
  if (e.type === 'input') {
    // Picking a suggestion replaces the text and closes the list.
    suggestionField = e.inputType && e.inputType !== 'insertReplacementText' && listMatches(field) ? field : null;
  } else if (e.type === 'keydown' && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
    suggestionField = field;
  } else if (e.type === 'keydown' && e.key === 'Enter') {
    suggestionField = null;
  }
}

function onGlobalKeydown(e) {
  noteSuggestionList(e);
  const mod = isMac ? e.metaKey : e.ctrlKey;
  if (mod && e.key === 'Enter') {
    e.preventDefault();
    runFormat();
  } else if (mod && (e.key === 'h' || e.key === 'H')) {
    e.preventDefault();
    toggleHistory();
  } else if (mod && e.key === ',') {
    e.preventDefault();
    openSettings();
  } else if (e.key === 'Escape') {
    if (suggestionField !== null && e.target === suggestionField) {
      suggestionField = null;
      return;
    }
    // Once Escape has closed something, its default must not act as well: in
    // the focused search field it would wipe the query the panel keeps.
    if (closeTopOverlay()) {
      e.preventDefault();
      return;
    }
    if (!$('historyPanel').classList.contains('hidden')) {
      e.preventDefault();
      toggleHistory(false);
      return;
    }
    cancelRun();
  }
}

function onCloserClick(e) {
  const closer = e.target instanceof Element ? e.target.closest('[data-close]') : null;
  if (closer) closeModal(closer.getAttribute('data-close'));
}

// The address the browser would follow: the link's attribute parsed and
// written back as a URL (accents and blanks escaped, the host in its ASCII
// form), so the opener checks and opens what the user saw as a link.
function renderedLinkAddress(link) {
  const href = link.getAttribute('href') ?? link.getAttributeNS('http://www.w3.org/1999/xlink', 'href') ?? '';
  if (!/^https?:\/\//i.test(href)) return null;
  try {
    return new URL(href).href;
  } catch {
    return null;
  }
}

// Runs in the capture phase, ahead of the shell's own link listener, for
// every way the engine opens a link: a click of the main button, with or
// without Ctrl or Shift (and Enter on a focused link), and the middle
// button's auxclick. The engine never gets to follow one: asked to, it
// connected to the link's host before the shell had refused the navigation.
function onRenderedLinkClick(e) {
  const link = renderedLinkOf(e);
  if (!link) return;
  e.preventDefault();
  const opens = e.type === 'click' ? e.button === 0 : e.button === 1;
  const url = opens ? renderedLinkAddress(link) : null;
  if (url !== null) opener.openUrl(url).catch(() => {});
}

function bindPageChrome() {
  bindFocusScopes();
  document.addEventListener('keydown', onGlobalKeydown);
  document.addEventListener('input', noteSuggestionList, true);
  document.addEventListener('focusout', () => (suggestionField = null), true);
  document.addEventListener('click', onRenderedLinkClick, true);
  document.addEventListener('auxclick', onRenderedLinkClick, true);
  document.addEventListener('click', onCloserClick);
  for (const overlay of document.querySelectorAll('.modal-overlay')) {
    overlay.addEventListener('mousedown', (e) => {
      if (e.target === overlay && overlay.id !== 'settingsOverlay') closeModal(overlay.id);
    });
  }
}

// Wiring

// Each element the selector finds gets a click listener that hands it to `act`.
function onClickEach(selector, act) {
  for (const node of document.querySelectorAll(selector)) node.addEventListener('click', () => act(node));
}

function bindMainScreen() {
  $('category').addEventListener('change', () => persistQuickSettings());
  $('provider').addEventListener('change', () => {
    updateFormatLabel();
    persistQuickSettings();
  });
  $('inputText').addEventListener('input', () => updateCounters());
  $('goConfigure').addEventListener('click', () => openSettings('tabProviders'));

  onClickEach('#newPhrasePos button', (btn) => pickNewPhrasePosition(btn));
  $('addPhrase').addEventListener('click', () => addPhrase());
  $('newPhraseText').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      addPhrase();
    }
  });

  $('previewSend').addEventListener('click', () => showSendPreview());
  onClickEach('.tab', (tab) => setView(tab.dataset.view));
  $('outputText').addEventListener('input', () => {
    updateCounters();
    setLastRunUnsaved(true);
  });
  $('outputText').addEventListener('paste', () => {
    setTimeout(() => handleOutputPaste(), 0);
  });
  $('copyOutput').addEventListener('click', () => copyOutput());
  $('copyForAi').addEventListener('click', () => copyForAi());
  $('exportOutput').addEventListener('click', () => exportOutput());
  $('saveHistory').addEventListener('click', () => saveToHistory(false));
}

function bindRun() {
  $('formatBtn').addEventListener('click', () => runFormat());
  $('cancelBtn').addEventListener('click', () => cancelRun());
}

function bindHistory() {
  $('toggleHistory').addEventListener('click', () => toggleHistory());
  $('closeHistory').addEventListener('click', () => toggleHistory(false));
  $('historySearch').addEventListener('input', () => renderHistory());
  $('historyList').addEventListener('scroll', () => moreHistoryIfNearEnd(), { passive: true });
  $('exportAllHistory').addEventListener('click', () => exportAllHistory());
  $('clearHistory').addEventListener('click', () => clearAllHistory());
  $('exportSingleEntry').addEventListener('click', () => exportViewedEntry());
  $('copyDetailOutput').addEventListener('click', () => copyViewedOutput());
  $('loadDetailIntoEditor').addEventListener('click', () => loadViewedIntoEditor());
}

function bindSettings() {
  buildSettingsPanels();
  $('openSettings').addEventListener('click', () => openSettings());
  $('providerList').addEventListener('keydown', (e) => onProviderListKey(e));
  onClickEach('.stab', (button) => switchSettingsTab(button.dataset.tab));
  $('addCategory').addEventListener('click', () => addCategory());
  $('resetCategories').addEventListener('click', () => resetCategories());
  $('saveSettings').addEventListener('click', () => saveSettingsDialog());
}

// Start-up

async function init() {
  $('modKey').textContent = isMac ? '⌘' : 'Ctrl';
  try {
    state.appInfo = await invoke('get_app_info');
    $('appVersion').textContent = 'v' + state.appInfo.version;
    const [catalog, settings, categories, phrases, history] = await Promise.all([
      invoke('get_catalog'),
      invoke('load_settings'),
      invoke('load_categories'),
      invoke('load_phrases'),
      invoke('load_history'),
    ]);
    state.catalog = catalog;
    setSettings(settings);
    setCategories(categories);
    setPhrases(phrases);
    setHistory(history);
  } catch (err) {
    await errorBox("Errore durante l'avvio: " + err);
    return;
  }
  renderCategorySelect();
  renderProviderSelect();
  renderPhrases();
  updateCounters();
  renderHistory();
  if (state.appInfo.legacy_imported === true) {
    toast('Importati storico, categorie e chiave Gemini dal vecchio Prosewright.');
  }
  if (enabledProviders().length === 0) setStatus(NO_PROVIDER_STATUS);
  $('inputText').focus();
  // After the first frame, so that the page shows without waiting for them.
  requestAnimationFrame(() => setTimeout(loadMarkdown, 0));
}

bindPageChrome();
bindMainScreen();
bindRun();
bindHistory();
bindSettings();

init();
