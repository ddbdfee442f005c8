'use strict';

// ---------------------------------------------------------------------------
// Shell interfaces and page state
// ---------------------------------------------------------------------------

const { invoke, Channel, dialog, clipboard, opener } = window.__VELLORA__;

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

// ---------------------------------------------------------------------------
// Shared functions
// ---------------------------------------------------------------------------

function escapeHtml(value) {
  if (value === undefined || value === null) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function uid() {
  if (window.crypto && typeof window.crypto.randomUUID === 'function') {
    return window.crypto.randomUUID();
  }
  return String(Math.random()).split('.')[1] || String(Date.now());
}

function slugify(label) {
  const text = label === undefined || label === null ? '' : String(label);
  const slug = text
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
    return Boolean(await window.confirm(question));
  }
}

async function errorBox(message) {
  try {
    await dialog.message(message, { title: 'Vellora', kind: 'error' });
  } catch (_) {
    toast(message, true);
  }
}

function renderMarkdown(text) {
  const html = window.marked.parse(text === undefined || text === null ? '' : String(text), {
    gfm: true,
    breaks: false,
  });
  return window.DOMPurify.sanitize(html);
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
  return Object.prototype.hasOwnProperty.call(providers, id) ? providers[id] : {};
}

function isBlank(text) {
  return text === undefined || text === null || String(text).trim() === '';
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
  if (info.needs_key && isBlank(config.api_key)) return false;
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

function openModal(id) {
  $(id).classList.remove('hidden');
}

function closeModal(id) {
  $(id).classList.add('hidden');
}

// ---------------------------------------------------------------------------
// Prompt composition and answer clean-up
// ---------------------------------------------------------------------------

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

// Opening fence (optional markdown/md tag, then white space ending in a line
// feed), the content, and the last three backticks with only white space after.
const WHOLE_FENCE = /^```(?:markdown|md)?\s*\n([\s\S]*)\n```\s*$/i;

function currentCategory() {
  const value = $('category').value;
  return state.categories.find((c) => c.id === value) || state.categories[0];
}

function buildSystemPrompt() {
  const category = currentCategory();
  let prompt = category && !isBlank(category.prompt) ? String(category.prompt).trim() : DEFAULT_SYSTEM_PROMPT;
  if (state.settings && state.settings.strict_markdown) prompt += '\n\n' + STRICT_RULES;
  return prompt;
}

function activePhrases() {
  return state.phrases.filter((p) => p.enabled && !isBlank(p.text));
}

function composeUserText(source) {
  const active = activePhrases();
  const head = active.filter((p) => p.position === 'head').map((p) => String(p.text).trim());
  const tail = active.filter((p) => p.position !== 'head').map((p) => String(p.text).trim());
  const body = source === undefined || source === null ? '' : String(source).trim();
  return [...head, body, ...tail].filter((part) => part !== '').join('\n\n');
}

function unwrapWholeFence(text) {
  const m = WHOLE_FENCE.exec(text);
  return m ? m[1] : null;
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
  let out = String(text).replace(/^\s+/, '');
  const unwrapped = unwrapWholeFence(out);
  if (unwrapped !== null) out = unwrapped;

  const lf = out.indexOf('\n');
  const firstLine = (lf < 0 ? out : out.slice(0, lf)).trim();
  if (firstLine.length < 240 && startsWithIntroKeyword(firstLine)) {
    out = lf < 0 ? '' : out.slice(lf + 1);
    const inner = unwrapWholeFence(out.replace(/^\s+/, ''));
    if (inner !== null) out = inner;
  }
  return out.trim() + '\n';
}

// ---------------------------------------------------------------------------
// Main screen: selectors, counters, phrases, output pane
// ---------------------------------------------------------------------------

let newPhrasePosition = 'tail';
let phraseSaveTimer = null;
let phraseEditSeq = 0;

function enabledProviders() {
  return state.catalog.filter((p) => providerCfg(p.id).enabled === true);
}

function renderCategorySelect() {
  const box = $('category');
  const remembered = box.value || (state.settings && state.settings.last_category) || '';
  box.innerHTML = state.categories
    .map((c) => `<option value="${escapeHtml(c.id)}">${escapeHtml(c.label)}</option>`)
    .join('');
  const idx = state.categories.findIndex((c) => c.id === remembered);
  if (idx >= 0) box.selectedIndex = idx;
}

function renderProviderSelect() {
  const box = $('provider');
  const enabled = enabledProviders();
  $('noProviderHint').classList.toggle('hidden', enabled.length > 0);
  if (enabled.length === 0) {
    box.innerHTML = '<option value="">— nessuna —</option>';
    box.disabled = true;
    updateFormatLabel();
    return;
  }
  box.disabled = false;
  box.innerHTML = enabled
    .map((p) => {
      const model = effectiveModel(p.id);
      let label = escapeHtml(p.name);
      if (model) label += ' · ' + escapeHtml(model);
      if (!isConfigured(p.id)) label += ' (da configurare)';
      return `<option value="${escapeHtml(p.id)}">${label}</option>`;
    })
    .join('');
  const active = state.settings && state.settings.active_provider;
  const idx = enabled.findIndex((p) => p.id === active);
  box.selectedIndex = idx >= 0 ? idx : 0;
  updateFormatLabel();
}

function updateFormatLabel() {
  const id = $('provider').value;
  $('formatLabel').textContent = id ? 'Formatta con ' + providerShortName(id) : 'Formatta in Markdown';
}

async function persistQuickSettings() {
  if (!state.settings) return;
  const provider = $('provider').value;
  const category = $('category').value;
  if (provider) state.settings.active_provider = provider;
  if (category) state.settings.last_category = category;
  try {
    state.settings = await invoke('save_settings', { settings: state.settings });
  } catch (err) {
    console.error('Salvataggio della scelta non riuscito:', err);
  }
}

function countWords(text) {
  const trimmed = text.trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}

function updateCounters() {
  const input = $('inputText').value;
  $('inputCount').textContent = `${fmtNum(input.length)} caratteri · ${fmtNum(countWords(input))} parole`;
  const output = $('outputText').value;
  $('outputCount').textContent = output.length ? `${fmtNum(output.length)} caratteri` : '';
}

function findPhrase(id) {
  return state.phrases.find((p) => p.id === id);
}

function savePhrasesSoon() {
  phraseEditSeq += 1;
  if (phraseSaveTimer !== null) clearTimeout(phraseSaveTimer);
  phraseSaveTimer = setTimeout(async () => {
    phraseSaveTimer = null;
    const sentSeq = phraseEditSeq;
    try {
      const reply = await invoke('save_phrases', { phrases: state.phrases });
      // Edits made while the save was on its way live in the current list and
      // go out with the next save; only an untouched list takes the reply.
      if (phraseEditSeq === sentSeq && Array.isArray(reply)) state.phrases = reply;
    } catch (err) {
      toast('Errore nel salvataggio delle frasi: ' + err, true);
    }
  }, 300);
}

function updatePhrasesSummary() {
  const active = activePhrases();
  const head = active.filter((p) => p.position === 'head').length;
  const tail = active.length - head;
  $('phrasesSummary').textContent =
    active.length === 0 ? 'nessuna attiva' : `${active.length} attive · ${head} in testa · ${tail} in coda`;
}

function buildPhraseItem(phrase) {
  const id = phrase.id;
  const item = document.createElement('li');
  item.className = 'phrase-item' + (phrase.enabled ? '' : ' off');

  const check = document.createElement('input');
  check.type = 'checkbox';
  check.checked = Boolean(phrase.enabled);
  check.title = 'Includi a ogni invio';
  check.addEventListener('change', () => {
    const p = findPhrase(id);
    if (!p) return;
    p.enabled = check.checked;
    item.classList.toggle('off', !check.checked);
    updatePhrasesSummary();
    savePhrasesSoon();
  });

  const field = document.createElement('input');
  field.type = 'text';
  field.className = 'phrase-text';
  field.value = phrase.text === undefined || phrase.text === null ? '' : String(phrase.text);
  field.addEventListener('input', () => {
    const p = findPhrase(id);
    if (!p) return;
    p.text = field.value;
    updatePhrasesSummary();
    savePhrasesSoon();
  });

  const seg = document.createElement('div');
  seg.className = 'seg';
  seg.setAttribute('role', 'radiogroup');
  for (const [pos, label] of [['head', 'In testa'], ['tail', 'In coda']]) {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.dataset.pos = pos;
    btn.textContent = label;
    const on = pos === 'head' ? phrase.position === 'head' : phrase.position !== 'head';
    if (on) btn.classList.add('on');
    btn.addEventListener('click', () => {
      const p = findPhrase(id);
      if (!p) return;
      p.position = pos;
      for (const b of seg.querySelectorAll('button')) b.classList.toggle('on', b === btn);
      updatePhrasesSummary();
      savePhrasesSoon();
    });
    seg.appendChild(btn);
  }

  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'phrase-del';
  del.title = 'Elimina frase';
  del.textContent = '✕';
  del.addEventListener('click', async () => {
    const p = findPhrase(id);
    if (!p) return;
    if (!isBlank(p.text)) {
      const ok = await confirmBox('Eliminare la frase "' + String(p.text).slice(0, 60) + '"?');
      if (!ok) return;
    }
    state.phrases = state.phrases.filter((x) => x.id !== id);
    renderPhrases();
    savePhrasesSoon();
  });

  item.append(check, field, seg, del);
  return item;
}

function renderPhrases() {
  const list = $('phrasesList');
  list.textContent = '';
  if (state.phrases.length === 0) {
    const hint = document.createElement('li');
    hint.className = 'phrase-empty';
    hint.textContent = 'Nessuna frase: aggiungine una qui sotto.';
    list.appendChild(hint);
  }
  for (const phrase of state.phrases) list.appendChild(buildPhraseItem(phrase));
  updatePhrasesSummary();
}

function addPhrase() {
  const field = $('newPhraseText');
  const text = field.value.trim();
  if (text === '') return;
  state.phrases.push({ id: uid(), text, enabled: true, position: newPhrasePosition });
  field.value = '';
  renderPhrases();
  savePhrasesSoon();
}

function showSendPreview() {
  const userText = composeUserText($('inputText').value);
  $('previewSystem').textContent = buildSystemPrompt();
  $('previewUser').textContent = userText === '' ? '(testo vuoto)' : userText;
  openModal('sendPreviewOverlay');
}

function renderPreviewPane() {
  const pane = $('previewPane');
  const text = $('outputText').value;
  if (isBlank(text)) {
    pane.innerHTML = '<p class="empty">Nessun contenuto da mostrare.</p>';
  } else {
    pane.innerHTML = renderMarkdown(text);
  }
}

function setView(view) {
  state.view = view;
  for (const tab of document.querySelectorAll('.tab')) tab.classList.toggle('on', tab.dataset.view === view);
  $('outputText').classList.toggle('hidden', view !== 'raw');
  $('previewPane').classList.toggle('hidden', view !== 'preview');
  if (view === 'preview') renderPreviewPane();
}

// The first level-one heading: "#", white space (which may run across line
// breaks), then the rest of that line.
function exportTitle(markdown) {
  const m = /(?:^|\n)#\s+([^\n]+)/.exec(markdown);
  return m ? m[1] : 'vellora';
}

function exportFileName(markdown) {
  return slugify(exportTitle(markdown)).slice(0, 60) + '.md';
}

function historyTitle(inputTrimmed, outputTrimmed) {
  const basis = inputTrimmed !== '' ? inputTrimmed : outputTrimmed;
  const title = basis.slice(0, 70).replace(/\s+/g, ' ').trim();
  return title || 'Senza titolo';
}

function outputTrimmed() {
  return $('outputText').value.trim();
}

function copyOutput() {
  const text = outputTrimmed();
  if (text === '') {
    toast("Non c'è ancora nessun Markdown da copiare.", true);
    return;
  }
  copyText(text, 'Markdown copiato negli appunti.');
}

function copyForAi() {
  const text = outputTrimmed();
  if (text === '') {
    toast("Non c'è ancora nessun Markdown da copiare.", true);
    return;
  }
  const s = state.settings || {};
  const instruction = s.copy_context_enabled === true && !isBlank(s.copy_context_text) ? String(s.copy_context_text).trim() : '';
  copyText(instruction ? instruction + '\n\n' + text : text, "Markdown copiato con l'istruzione per il secondo agente AI.");
}

function exportOutput() {
  const text = outputTrimmed();
  if (text === '') {
    toast("Non c'è ancora nessun Markdown da esportare.", true);
    return;
  }
  return exportTextToFile(text + '\n', exportFileName(text));
}

async function saveToHistory(silent = false) {
  const input = $('inputText').value.trim();
  const output = outputTrimmed();
  if (input === '' && output === '') {
    if (!silent) toast("Non c'è nulla da salvare.", true);
    return false;
  }
  const run = state.lastRun && state.lastRun.inputText === input ? state.lastRun : null;
  const category = currentCategory();
  const args = {
    category: category ? category.label : '',
    provider: run ? run.provider : 'manuale',
    model: run ? run.model : '',
    inputText: input,
    sentText: run ? run.sentText : composeUserText(input),
    outputMarkdown: output,
    title: historyTitle(input, output),
  };
  try {
    state.history = await invoke('save_history_entry', args);
    if (state.lastRun) state.lastRun.unsaved = false;
    renderHistory();
    if (!silent) toast('Salvato nello storico.');
    return true;
  } catch (err) {
    toast('Errore nel salvataggio: ' + err, true);
    return false;
  }
}

async function handleOutputPaste() {
  const area = $('outputText');
  area.value = sanitizeAiOutput(area.value);
  updateCounters();
  state.lastRun = null;
  if (await saveToHistory(true)) toast('Testo incollato e salvato nello storico.');
}

function bindMainScreen() {
  $('category').addEventListener('change', () => persistQuickSettings());
  $('provider').addEventListener('change', () => {
    updateFormatLabel();
    persistQuickSettings();
  });
  $('inputText').addEventListener('input', () => updateCounters());
  $('goConfigure').addEventListener('click', () => openSettings('tabProviders'));

  for (const btn of $('newPhrasePos').querySelectorAll('button')) {
    btn.addEventListener('click', () => {
      newPhrasePosition = btn.dataset.pos;
      for (const b of $('newPhrasePos').querySelectorAll('button')) b.classList.toggle('on', b === btn);
    });
  }
  $('addPhrase').addEventListener('click', () => addPhrase());
  $('newPhraseText').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      addPhrase();
    }
  });

  $('previewSend').addEventListener('click', () => showSendPreview());
  for (const tab of document.querySelectorAll('.tab')) {
    tab.addEventListener('click', () => setView(tab.dataset.view));
  }
  $('outputText').addEventListener('input', () => {
    updateCounters();
    if (state.lastRun) state.lastRun.unsaved = true;
  });
  $('outputText').addEventListener('paste', () => {
    setTimeout(() => handleOutputPaste(), 0);
  });
  $('copyOutput').addEventListener('click', () => copyOutput());
  $('copyForAi').addEventListener('click', () => copyForAi());
  $('exportOutput').addEventListener('click', () => exportOutput());
  $('saveHistory').addEventListener('click', () => saveToHistory(false));
}

// ---------------------------------------------------------------------------
// Overlays, shortcuts, links in rendered Markdown
// ---------------------------------------------------------------------------

function closeTopOverlay() {
  const open = [...document.querySelectorAll('.modal-overlay')].filter((o) => !o.classList.contains('hidden'));
  if (open.length === 0) return false;
  closeModal(open[open.length - 1].id);
  return true;
}

function onGlobalKeydown(e) {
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
    if (closeTopOverlay()) return;
    if (!$('historyPanel').classList.contains('hidden')) {
      toggleHistory(false);
      return;
    }
    if (state.running) {
      invoke('cancel_request', { requestId: state.running.requestId }).catch(() => {});
    }
  }
}

function onGlobalClick(e) {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  const closer = target.closest('[data-close]');
  if (closer) closeModal(closer.getAttribute('data-close'));

  const link = target.closest('a');
  if (link && link.closest('.md-preview')) {
    e.preventDefault();
    const href = link.getAttribute('href') || '';
    if (/^https?:\/\//i.test(href)) opener.openUrl(href).catch(() => {});
  }
}

function bindPageChrome() {
  document.addEventListener('keydown', onGlobalKeydown);
  document.addEventListener('click', onGlobalClick);
  for (const overlay of document.querySelectorAll('.modal-overlay')) {
    overlay.addEventListener('mousedown', (e) => {
      if (e.target === overlay && overlay.id !== 'settingsOverlay') closeModal(overlay.id);
    });
  }
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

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
    state.settings = settings;
    state.categories = categories;
    state.phrases = phrases;
    state.history = history;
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
  if (enabledProviders().length === 0) {
    setStatus("Configura almeno un'AI per iniziare (Impostazioni → AI e chiavi API).");
  }
  $('inputText').focus();
}

bindPageChrome();
bindMainScreen();

// === conversion run, history panel, settings dialog ===
function setRunning(_on) {}
function schedulePreviewRender() {}
async function runFormat() {}
function renderHistory() {}
function toggleHistory(_force) {}
function formatEntryAsMarkdown(_entry) {
  return '';
}
function openHistoryDetail(_entry) {}
function switchSettingsTab(_tab) {}
function renderProviderList() {}
function renderProviderDetail() {}
function renderCategoriesEditor() {}
function openSettings(_tab, _providerId) {}
// === end ===

init();
