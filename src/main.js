'use strict';

// Shell interfaces and page state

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

// Shared functions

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
  return Math.random().toString(36).slice(2);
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

// The only field that rendered Markdown keeps is the disabled check box of a
// task list item.
window.DOMPurify.addHook('uponSanitizeElement', (node, data) => {
  if (data.tagName !== 'input') return;
  const checkbox = (node.getAttribute('type') || '').toLowerCase() === 'checkbox';
  if (!checkbox || !node.hasAttribute('disabled')) node.remove();
});

function renderMarkdown(text) {
  const html = window.marked.parse(text === undefined || text === null ? '' : String(text), {
    gfm: true,
    breaks: false,
  });
  return window.DOMPurify.sanitize(html, { FORBID_TAGS: MARKDOWN_FORBIDDEN_TAGS, FORBID_ATTR: ['form', 'formaction'] });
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

// Prompt composition and answer clean-up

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

// Main screen: selectors, counters, phrases, output pane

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

// Runs in the capture phase, ahead of the shell's own link listener, so that
// a rendered link (also one with target _blank or clicked with Ctrl) opens
// only under this rule.
function onMarkdownLinkClick(e) {
  const link = e.target instanceof Element ? e.target.closest('a') : null;
  if (!link || !link.closest('.md-preview')) return;
  e.preventDefault();
  const href = link.getAttribute('href') || '';
  if (/^https?:\/\//i.test(href)) opener.openUrl(href).catch(() => {});
}

function bindPageChrome() {
  document.addEventListener('keydown', onGlobalKeydown);
  document.addEventListener('input', noteSuggestionList, true);
  document.addEventListener('focusout', () => (suggestionField = null), true);
  document.addEventListener('click', onMarkdownLinkClick, true);
  document.addEventListener('click', onCloserClick);
  for (const overlay of document.querySelectorAll('.modal-overlay')) {
    overlay.addEventListener('mousedown', (e) => {
      if (e.target === overlay && overlay.id !== 'settingsOverlay') closeModal(overlay.id);
    });
  }
}

// Start-up

const NO_PROVIDER_STATUS = "Configura almeno un'AI per iniziare (Impostazioni → AI e chiavi API).";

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
  if (enabledProviders().length === 0) setStatus(NO_PROVIDER_STATUS);
  $('inputText').focus();
}

bindPageChrome();
bindMainScreen();

// Conversion run: checks, streamed display, ticking status and the endings.

let previewRenderPending = false;

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function elapsedSeconds(startedAt) {
  return Math.round((performance.now() - startedAt) / 1000);
}

function schedulePreviewRender() {
  if (state.view !== 'preview' || previewRenderPending) return;
  previewRenderPending = true;
  setTimeout(() => {
    previewRenderPending = false;
    $('previewPane').innerHTML = renderMarkdown($('outputText').value);
  }, 250);
}

function setRunning(on) {
  $('formatBtn').disabled = on;
  $('cancelBtn').classList.toggle('hidden', !on);
  $('provider').disabled = on || enabledProviders().length === 0;
  $('outputText').readOnly = on;
}

function cancelRun() {
  if (!state.running) return;
  invoke('cancel_request', { requestId: state.running.requestId }).catch(() => {});
}

async function runFormat() {
  if (state.running) return;
  const source = $('inputText').value.trim();
  if (source === '') {
    toast('Scrivi o incolla prima il testo da riorganizzare.', true);
    $('inputText').focus();
    return;
  }
  const providerId = $('provider').value;
  if (!providerId) {
    openSettings('tabProviders');
    return;
  }
  if (!isConfigured(providerId)) {
    toast(`${providerName(providerId)} non è ancora configurato: inserisci la chiave API.`, true);
    openSettings('tabProviders', providerId);
    return;
  }
  const out = $('outputText');
  if (!isBlank(out.value) && state.lastRun && state.lastRun.unsaved) {
    const overwrite = await confirmBox(
      'Il testo nel riquadro Markdown non è stato salvato nello storico. Sovrascriverlo?'
    );
    // A second start may have slipped in while the question was open.
    if (!overwrite || state.running) return;
  }

  const systemPrompt = buildSystemPrompt();
  const userText = composeUserText(source);
  const model = effectiveModel(providerId);
  const shortName = providerShortName(providerId);
  const requestId = uid();
  const run = { provider: providerId, model, inputText: source, sentText: userText, unsaved: true };

  state.running = { requestId, providerId };
  setRunning(true);
  let ticker = null;
  try {
    out.value = '';
    $('previewPane').innerHTML = '';
    updateCounters();

    const startedAt = performance.now();
    let received = 0;
    const warnings = [];
    const tick = () => {
      const secs = elapsedSeconds(startedAt);
      if (received === 0) setStatus(`In attesa di ${shortName} (${model})… ${secs}s`, 'busy');
      else setStatus(`${shortName} sta scrivendo… ${fmtNum(received)} caratteri · ${secs}s`, 'busy');
    };
    tick();
    ticker = setInterval(tick, 500);

    // Deltas can arrive far faster than frames, and every write of a long
    // text area re-lays out all of it (about 0.7 s for 1 MB in the web view
    // without compositing); so the pane takes the received text at most once
    // per frame (or per 100 ms while frames are paused), and never sooner
    // than twice the last write's cost after it, so the page keeps time for
    // input and the ticker. The first write of a run takes only a short
    // beginning, which is laid out and drawn at once.
    const FIRST_WRITE_MAX = 16384;
    let pending = '';
    let flushQueued = false;
    let nextFlushAt = 0;
    const flush = () => {
      flushQueued = false;
      if (pending === '') return;
      const began = performance.now();
      const nearEnd = out.scrollHeight - out.scrollTop - out.clientHeight < 60;
      const take = out.textLength === 0 ? pending.slice(0, FIRST_WRITE_MAX) : pending;
      out.value += take;
      pending = pending.slice(take.length);
      if (nearEnd) out.scrollTop = out.scrollHeight;
      $('outputCount').textContent = `${fmtNum(out.textLength)} caratteri`;
      schedulePreviewRender();
      nextFlushAt = performance.now() + 2 * (performance.now() - began);
      if (pending !== '') queueFlush();
    };
    const queueFlush = () => {
      if (flushQueued) return;
      flushQueued = true;
      const run = () => {
        if (flushQueued) flush();
      };
      setTimeout(() => {
        requestAnimationFrame(run);
        setTimeout(run, 100);
      }, Math.max(0, nextFlushAt - performance.now()));
    };
    // Resolves once a frame has been drawn (or after 100 ms without frames).
    const nextFrame = () =>
      new Promise((resolve) => {
        requestAnimationFrame(() => setTimeout(resolve, 0));
        setTimeout(resolve, 100);
      });

    const channel = new Channel();
    channel.onmessage = (event) => {
      if (!event || typeof event !== 'object') return;
      if (event.type === 'delta') {
        const text = textOf(event.text);
        pending += text;
        received += text.length;
        queueFlush();
      } else if (event.type === 'warning') {
        warnings.push(textOf(event.message));
      }
    };

    let answer = null;
    let failure = null;
    try {
      answer = await invoke('format_text', { requestId, providerId, systemPrompt, userText, onEvent: channel });
    } catch (err) {
      failure = String(err);
    }
    clearInterval(ticker);
    ticker = null;

    if (failure === null) {
      // The cleaned answer replaces what was streamed, so text not yet in the
      // pane is not written first (one layout of the whole text, not two);
      // but when nothing was drawn yet, its beginning is, before that.
      if (out.textLength === 0 && pending !== '') {
        flush();
        await nextFrame();
      }
      pending = '';
      flushQueued = false;
      out.value = sanitizeAiOutput(textOf(answer));
      state.lastRun = run;
      const saved = await saveToHistory(true);
      const secs = elapsedSeconds(startedAt);
      if (warnings.length > 0) {
        setStatus(`Completato in ${secs}s, con avvisi: ${warnings.join(' ')}`, 'warn');
      } else if (saved) {
        setStatus(`Completato in ${secs}s con ${shortName} · salvato nello storico.`);
      } else {
        setStatus(`Completato in ${secs}s con ${shortName} · non salvato nello storico.`, 'warn');
      }
    } else if (failure === '__cancelled__') {
      while (pending !== '') flush();
      setStatus('Richiesta interrotta. Il testo parziale non è stato salvato.', 'warn');
      state.lastRun = run;
    } else {
      while (pending !== '') flush();
      setStatus('Errore: ' + failure, 'err');
      await errorBox(failure);
    }
  } finally {
    if (ticker !== null) clearInterval(ticker);
    state.running = null;
    setRunning(false);
    updateCounters();
    if (state.view === 'preview') renderPreviewPane();
  }
}

// History panel and detail dialog.

let viewedEntry = null;

// RFC 3339 times, fraction of any length; the built-in parser is not
// guaranteed to take more than milliseconds.
function historyTime(entry) {
  const text = textOf(entry && entry.created_at);
  const m = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/.exec(text);
  if (!m) {
    const t = Date.parse(text);
    return Number.isNaN(t) ? -Infinity : t;
  }
  const ms = m[7] ? Number((m[7] + '00').slice(0, 3)) : 0;
  let t = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6], ms);
  if (!m[8]) t -= (m[9] === '-' ? -1 : 1) * (+m[10] * 60 + +m[11]) * 60000;
  return Number.isNaN(t) ? -Infinity : t;
}

// What the panel derives from an entry, computed once per entry: entries are
// never changed in place (every history reply brings new objects), so the
// values stay right for as long as the entry is in the list.
const historyDerived = new WeakMap();

function derivedOf(entry) {
  let d = historyDerived.get(entry);
  if (d === undefined) {
    d = { time: historyTime(entry), haystack: null, item: null };
    historyDerived.set(entry, d);
  }
  return d;
}

// The newest-first order of the current list, kept until a reply replaces it.
let newestFirstOf = { history: null, sorted: [] };

function historySorted(newestFirst) {
  if (newestFirst && newestFirstOf.history === state.history) return newestFirstOf.sorted;
  const sorted = state.history
    .map((entry) => ({ entry, t: derivedOf(entry).time }))
    .sort((a, b) => {
      const d = a.t < b.t ? -1 : a.t > b.t ? 1 : 0;
      return newestFirst ? -d : d;
    })
    .map((x) => x.entry);
  if (newestFirst) newestFirstOf = { history: state.history, sorted };
  return sorted;
}

const pad2 = (n) => String(n).padStart(2, '0');

// The two Italian date forms, in local time, spelled out by hand: newer ICU
// data pads day and month in the it-IT default form, the full form must not.
function shortDate(d) {
  return `${pad2(d.getDate())}/${pad2(d.getMonth() + 1)}/${pad2(d.getFullYear() % 100)}, ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

function fullDate(d) {
  const time = `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
  return `${d.getDate()}/${d.getMonth() + 1}/${d.getFullYear()}, ${time}`;
}

function formatEntryDate(entry, form) {
  const t = historyTime(entry);
  return Number.isFinite(t) ? form(new Date(t)) : textOf(entry.created_at);
}

function entryProviderLine(entry) {
  const model = textOf(entry.model);
  return providerName(textOf(entry.provider)) + (model ? ` (${model})` : '');
}

function toggleHistory(force) {
  const panel = $('historyPanel');
  const show = force === undefined ? panel.classList.contains('hidden') : Boolean(force);
  panel.classList.toggle('hidden', !show);
  if (show) $('historySearch').focus();
}

function historyMatches(entry, query) {
  const d = derivedOf(entry);
  if (d.haystack === null) {
    // Lower-cased once: a search over a long history would otherwise
    // lower-case megabytes at every key.
    d.haystack = [
      entry.title,
      entry.input_text,
      entry.output_markdown,
      entry.category,
      providerName(textOf(entry.provider)),
      entry.model,
    ].map((f) => textOf(f).toLowerCase());
  }
  return d.haystack.some((f) => f.includes(query));
}

function buildHistoryItem(entry) {
  const item = document.createElement('div');
  item.className = 'history-item';

  const title = document.createElement('div');
  title.className = 'h-title';
  title.textContent = textOf(entry.title);

  const meta = document.createElement('div');
  meta.className = 'h-meta';
  const where = document.createElement('span');
  where.textContent = (textOf(entry.category) || '—') + ' · ' + providerShortName(textOf(entry.provider));
  const when = document.createElement('span');
  when.textContent = formatEntryDate(entry, shortDate);
  meta.append(where, when);

  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'h-delete';
  del.title = 'Elimina';
  del.textContent = '✕';
  del.addEventListener('click', async (e) => {
    e.stopPropagation();
    if (!(await confirmBox('Eliminare questa voce dallo storico?'))) return;
    try {
      state.history = await invoke('delete_history_entry', { id: textOf(entry.id) });
      renderHistory();
    } catch (err) {
      toast("Errore nell'eliminazione: " + err, true);
    }
  });

  item.append(title, meta, del);
  item.addEventListener('click', () => openHistoryDetail(entry));
  return item;
}

function renderHistory() {
  const query = $('historySearch').value.trim().toLowerCase();
  const list = $('historyList');
  list.textContent = '';
  let entries = historySorted(true);
  if (query !== '') entries = entries.filter((e) => historyMatches(e, query));
  if (entries.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'empty';
    empty.textContent = query !== '' ? 'Nessun risultato.' : 'Lo storico è vuoto.';
    list.appendChild(empty);
    return;
  }
  const frag = document.createDocumentFragment();
  for (const entry of entries) {
    // An entry's card is built once and shown again at later drawings.
    const d = derivedOf(entry);
    if (d.item === null) d.item = buildHistoryItem(entry);
    frag.appendChild(d.item);
  }
  list.appendChild(frag);
}

async function clearAllHistory() {
  if (state.history.length === 0) return;
  if (!(await confirmBox("Cancellare tutto lo storico? L'operazione non è reversibile."))) return;
  try {
    state.history = await invoke('clear_history');
  } catch (err) {
    toast('Errore nello svuotamento dello storico: ' + err, true);
    return;
  }
  renderHistory();
  toast('Storico svuotato.');
}

function formatEntryAsMarkdown(entry) {
  const sent = textOf(entry.sent_text) || textOf(entry.input_text) || '_(vuoto)_';
  return [
    '# ' + (textOf(entry.title) || 'Senza titolo'),
    '',
    '**Categoria:** ' + (textOf(entry.category) || '—') + '  ',
    '**AI:** ' + entryProviderLine(entry) + '  ',
    '**Data:** ' + formatEntryDate(entry, fullDate),
    '',
    '## Testo inviato',
    '',
    sent,
    '',
    '## Risposta ricevuta',
    '',
    textOf(entry.output_markdown) || '_(vuoto)_',
  ].join('\n');
}

function exportAllHistory() {
  if (state.history.length === 0) {
    toast('Lo storico è vuoto.', true);
    return;
  }
  const text = historySorted(false).map(formatEntryAsMarkdown).join('\n\n---\n\n') + '\n';
  const utcDate = new Date().toISOString().slice(0, 10);
  return exportTextToFile(text, `storico-vellora-${utcDate}.md`);
}

function openHistoryDetail(entry) {
  viewedEntry = entry;
  $('detailTitle').textContent = textOf(entry.title) || 'Senza titolo';
  $('detailMeta').textContent =
    (textOf(entry.category) || '—') + ' · ' + entryProviderLine(entry) + ' · ' + formatEntryDate(entry, fullDate);
  $('detailInput').textContent = textOf(entry.sent_text) || textOf(entry.input_text);
  $('detailOutput').innerHTML = renderMarkdown(textOf(entry.output_markdown));
  openModal('historyDetailOverlay');
}

function exportViewedEntry() {
  if (!viewedEntry) return;
  const name = slugify(textOf(viewedEntry.title)).slice(0, 60) + '.md';
  return exportTextToFile(formatEntryAsMarkdown(viewedEntry) + '\n', name);
}

function copyViewedOutput() {
  if (!viewedEntry) return;
  return copyText(textOf(viewedEntry.output_markdown), 'Risposta copiata negli appunti.');
}

function loadViewedIntoEditor() {
  const entry = viewedEntry;
  if (!entry) return;
  $('inputText').value = textOf(entry.input_text);
  $('outputText').value = textOf(entry.output_markdown);
  const wanted = textOf(entry.category);
  const category = state.categories.find((c) => c.label === wanted || c.id === wanted);
  // Set directly: no change event, so the choice is not remembered.
  if (category) $('category').value = category.id;
  state.lastRun = null;
  updateCounters();
  setView(state.view);
  closeModal('historyDetailOverlay');
  toggleHistory(false);
}

// Settings dialog: every edit goes to the working copy until "Salva".

let draft = null;

const AZURE_ENDPOINT_EXAMPLE = 'https://nome-risorsa.openai.azure.com';

function blankProviderConfig() {
  return { enabled: false, api_key: '', model: '', base_url: '', api_version: '' };
}

function hasOwn(obj, key) {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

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

// The panels of the dialog are built once, at load.
function buildSettingsPanels() {
  $('tabProviders').replaceChildren(
    el('div', { className: 'providers-layout' }, [
      el('div', { id: 'providerList', className: 'provider-list' }),
      el('div', { id: 'providerDetail', className: 'provider-form' }),
    ])
  );

  $('tabCategories').replaceChildren(
    el('p', {
      className: 'hint',
      text: "Ogni categoria ha un nome (nel menu a tendina) e un prompt: l'istruzione che dice all'AI come riorganizzare il testo.",
    }),
    el('div', { id: 'categoriesList', className: 'categories-list' }),
    el('div', { className: 'row-gap' }, [
      el('button', { id: 'addCategory', className: 'ghost', type: 'button', text: '+ Aggiungi categoria' }),
      el('button', { id: 'resetCategories', className: 'ghost', type: 'button', text: 'Ripristina predefinite' }),
    ])
  );

  $('tabGeneral').replaceChildren(
    el('div', { className: 'field' }, [
      el('label', { className: 'check-row' }, [
        el('input', { id: 'strictMarkdown', type: 'checkbox' }),
        el('span', { text: 'Solo Markdown pulito' }),
      ]),
      el('p', {
        className: 'hint',
        text:
          'Chiede all\'AI di restituire solo il documento, senza frasi introduttive tipo "Ecco il testo…". ' +
          'Le frasi residue vengono comunque rimosse in automatico.',
      }),
    ]),
    el('div', { className: 'field' }, [
      el('label', { className: 'label', for: 'timeoutSecs', text: 'Timeout (secondi senza risposta dal server)' }),
      el('input', { id: 'timeoutSecs', type: 'number', className: 'narrow', min: '10', max: '900', step: '10' }),
      el('p', {
        className: 'hint',
        text: 'Grazie allo streaming il testo arriva man mano: il timeout scatta solo se il server resta in silenzio così a lungo.',
      }),
    ]),
    el('div', { className: 'field' }, [
      el('label', { className: 'check-row' }, [
        el('input', { id: 'copyContextEnabled', type: 'checkbox' }),
        el('span', { text: 'Istruzione per "Copia per un\'altra AI"' }),
      ]),
      el('p', { className: 'hint', text: 'Testo anteposto al Markdown quando lo copi per incollarlo in un secondo agente AI.' }),
      el('textarea', { id: 'copyContextText', className: 'short', spellcheck: false }),
    ]),
    el('div', { className: 'field' }, [
      el('span', { className: 'label', text: 'Cartella dati' }),
      el('div', { id: 'dataDir', className: 'data-dir' }),
      el('p', {
        className: 'hint',
        text: 'Storico, categorie, frasi e impostazioni (incluse le chiavi API) restano solo su questo computer.',
      }),
    ])
  );
}

function openSettings(tab = 'tabProviders', providerId) {
  // Before start-up has loaded the records there is nothing to edit.
  if (!state.settings) return;
  const settings = structuredClone(state.settings);
  if (!settings.providers || typeof settings.providers !== 'object') settings.providers = {};
  for (const p of state.catalog) {
    if (!hasOwn(settings.providers, p.id)) settings.providers[p.id] = blankProviderConfig();
  }
  const selected = providerId || $('provider').value || (state.catalog[0] ? state.catalog[0].id : '');
  draft = { settings, categories: structuredClone(state.categories), selectedProvider: selected };

  $('strictMarkdown').checked = settings.strict_markdown === true;
  $('copyContextEnabled').checked = settings.copy_context_enabled === true;
  $('timeoutSecs').value = settings.timeout_secs === undefined ? '' : String(settings.timeout_secs);
  $('copyContextText').value = textOf(settings.copy_context_text);
  $('dataDir').textContent = textOf(state.appInfo && state.appInfo.data_dir);

  renderProviderList();
  renderProviderDetail();
  renderCategoriesEditor();
  switchSettingsTab(tab);
  openModal('settingsOverlay');
}

function switchSettingsTab(tab) {
  for (const button of document.querySelectorAll('.stab')) button.classList.toggle('on', button.dataset.tab === tab);
  for (const panel of document.querySelectorAll('.stab-panel')) panel.classList.toggle('hidden', panel.id !== tab);
}

function draftConfig(id) {
  return draft.settings.providers[id];
}

function renderProviderList() {
  const list = $('providerList');
  list.textContent = '';
  if (!draft) return;
  for (const p of state.catalog) {
    const cfg = draftConfig(p.id) || {};
    const row = el('div', { className: 'provider-row' + (p.id === draft.selectedProvider ? ' sel' : '') }, [
      el('span', { className: 'dot' + (cfg.enabled === true && isConfigured(p.id, cfg) ? ' on' : '') }),
      el('span', { className: 'provider-name', text: textOf(p.name) }),
    ]);
    if (p.id === draft.settings.active_provider) row.append(el('span', { className: 'star', title: 'Predefinita', text: '★' }));
    row.addEventListener('click', () => {
      draft.selectedProvider = p.id;
      renderProviderList();
      renderProviderDetail();
    });
    list.appendChild(row);
  }
}

function modelSuggestions(info, cfg) {
  const ids = [...(info.suggested_models || []), ...(Array.isArray(cfg._models) ? cfg._models : [])];
  return [...new Set(ids.map(textOf))];
}

function fillModelList(datalist, info, cfg) {
  datalist.replaceChildren(...modelSuggestions(info, cfg).map((id) => el('option', { value: id })));
}

function updateDefaultButton(button, id) {
  const isDefault = draft.settings.active_provider === id;
  button.textContent = isDefault ? '★ AI predefinita' : 'Usa come predefinita';
  button.disabled = isDefault;
}

function renderProviderDetail() {
  const form = $('providerDetail');
  form.textContent = '';
  if (!draft) return;
  const id = draft.selectedProvider;
  const info = providerInfo(id);
  const cfg = draftConfig(id);
  if (!info || !cfg) return;
  const azure = info.kind === 'azure';

  form.append(el('h3', { className: 'provider-title', text: textOf(info.name) }), el('p', { className: 'hint', text: textOf(info.description) }));

  const enabled = el('input', { id: 'pEnabled', type: 'checkbox', checked: cfg.enabled === true });
  enabled.addEventListener('change', () => {
    cfg.enabled = enabled.checked;
    renderProviderList();
  });
  form.append(el('label', { className: 'check-row' }, [enabled, el('span', { text: 'Mostra nella schermata principale' })]));

  const defaultButton = el('button', { id: 'pDefault', className: 'ghost', type: 'button' });
  updateDefaultButton(defaultButton, id);

  if (info.needs_key || id === 'custom') {
    const key = el('input', {
      id: 'pKey',
      type: 'password',
      autocomplete: 'off',
      spellcheck: false,
      placeholder: 'Incolla qui la chiave API',
      value: textOf(cfg.api_key),
    });
    const toggle = el('button', { id: 'pKeyToggle', className: 'ghost small', type: 'button', text: 'Mostra' });
    toggle.addEventListener('click', () => {
      const show = key.type === 'password';
      key.type = show ? 'text' : 'password';
      toggle.textContent = show ? 'Nascondi' : 'Mostra';
    });
    key.addEventListener('input', () => {
      cfg.api_key = key.value.trim();
      if (cfg.api_key !== '') {
        if (cfg.enabled !== true) {
          cfg.enabled = true;
          enabled.checked = true;
        }
        if (!draft.settings.active_provider) {
          draft.settings.active_provider = id;
          updateDefaultButton(defaultButton, id);
        }
      }
      renderProviderList();
    });
    form.append(
      el('div', { className: 'field' }, [
        el('label', { className: 'label', for: 'pKey', text: 'Chiave API' + (info.needs_key ? '' : ' (facoltativa)') }),
        el('div', { className: 'inline' }, [key, toggle]),
      ])
    );
  }

  if (textOf(info.key_url) !== '') {
    const link = el('button', {
      id: 'pKeyLink',
      className: 'link',
      type: 'button',
      text: (info.needs_key ? 'Ottieni una chiave API' : 'Scarica / informazioni') + ' ↗',
    });
    link.addEventListener('click', () => {
      opener.openUrl(info.key_url).catch((err) => toast(String(err), true));
    });
    form.append(el('div', { className: 'row-gap' }, [link]));
  }

  const model = el('input', {
    id: 'pModel',
    type: 'text',
    spellcheck: false,
    autocomplete: 'off',
    list: 'pModelList',
    placeholder: textOf(info.default_model) || (azure ? 'es. gpt-5-mini' : 'nome del modello'),
    value: textOf(cfg.model),
  });
  model.addEventListener('input', () => {
    cfg.model = model.value.trim();
    renderProviderList();
  });
  const datalist = el('datalist', { id: 'pModelList' });
  fillModelList(datalist, info, cfg);
  const modelRow = el('div', { className: 'inline' }, [model]);
  const result = el('div', { id: 'pTest', className: 'test-result' });
  if (!azure) {
    const load = el('button', { id: 'pLoadModels', className: 'ghost', type: 'button', text: 'Carica modelli' });
    load.addEventListener('click', () => loadModels(id, load));
    modelRow.append(load);
  }
  const modelHint = azure
    ? 'Il nome che hai dato al deployment del modello nel portale Azure AI Foundry.'
    : 'Lascia vuoto per usare quello predefinito' +
      (textOf(info.default_model) ? ` (${info.default_model})` : '') +
      '. "Carica modelli" verifica anche che la chiave funzioni.';
  form.append(
    el('div', { className: 'field' }, [
      el('label', { className: 'label', for: 'pModel', text: azure ? 'Nome del deployment' : 'Modello' }),
      modelRow,
      datalist,
      el('p', { className: 'hint', text: modelHint }),
    ])
  );

  const base = el('input', {
    id: 'pBase',
    type: 'url',
    spellcheck: false,
    autocomplete: 'off',
    placeholder: textOf(info.default_base_url) || (azure ? AZURE_ENDPOINT_EXAMPLE : 'https://…/v1'),
    value: textOf(cfg.base_url),
  });
  base.addEventListener('input', () => {
    cfg.base_url = base.value.trim();
    renderProviderList();
  });
  form.append(
    el('div', { className: 'field' }, [
      el('label', { className: 'label', for: 'pBase', text: azure ? 'Endpoint della risorsa Azure' : 'Endpoint (avanzato)' }),
      base,
    ])
  );

  if (azure) {
    const version = el('input', {
      id: 'pVer',
      type: 'text',
      className: 'narrow',
      spellcheck: false,
      autocomplete: 'off',
      placeholder: '2024-10-21',
      value: textOf(cfg.api_version),
    });
    version.addEventListener('input', () => {
      cfg.api_version = version.value.trim();
    });
    form.append(
      el('div', { className: 'field' }, [el('label', { className: 'label', for: 'pVer', text: 'Versione API' }), version])
    );
  }

  defaultButton.addEventListener('click', () => {
    draft.settings.active_provider = id;
    cfg.enabled = true;
    renderProviderList();
    renderProviderDetail();
  });
  form.append(el('div', { className: 'row-gap' }, [defaultButton]), result);
}

async function loadModels(providerId, button) {
  const ownDraft = draft;
  const cfg = draftConfig(providerId);
  const info = providerInfo(providerId);
  if (!cfg || !info) return;
  button.disabled = true;
  const line = $('pTest');
  line.className = 'test-result';
  line.textContent = 'Contatto il servizio…';
  const config = {
    enabled: cfg.enabled === true,
    api_key: textOf(cfg.api_key),
    model: textOf(cfg.model),
    base_url: textOf(cfg.base_url),
    api_version: textOf(cfg.api_version),
  };
  let models = null;
  let failure = null;
  try {
    const reply = await invoke('list_models', { providerId, config });
    models = Array.isArray(reply) ? reply.map(textOf) : [];
    // The reply belongs to the provider that asked, whichever form is shown now.
    cfg._models = models;
  } catch (err) {
    failure = String(err);
  }
  button.disabled = false;
  // Only the same provider's form in the same working copy shows the outcome.
  if (draft !== ownDraft || draft.selectedProvider !== providerId || !$('pTest')) return;
  const shown = $('pTest');
  const loadButton = $('pLoadModels');
  if (loadButton) loadButton.disabled = false;
  if (failure === null) {
    fillModelList($('pModelList'), info, cfg);
    shown.className = 'test-result ok';
    shown.textContent = `✓ Connessione riuscita: ${models.length} modelli disponibili. Clicca nel campo Modello per sceglierne uno.`;
  } else {
    shown.className = 'test-result err';
    shown.textContent = '✕ ' + failure;
  }
}

function renderCategoriesEditor() {
  const list = $('categoriesList');
  list.textContent = '';
  if (!draft) return;
  for (const category of draft.categories) {
    const label = el('input', { type: 'text', className: 'category-label', placeholder: 'Nome categoria', value: textOf(category.label) });
    label.addEventListener('input', () => {
      category.label = label.value;
    });
    const remove = el('button', { className: 'ghost small danger-text', type: 'button', text: 'Elimina' });
    remove.addEventListener('click', () => {
      draft.categories = draft.categories.filter((c) => c !== category);
      renderCategoriesEditor();
    });
    const prompt = el('textarea', {
      className: 'category-prompt',
      placeholder: 'Prompt: come deve essere riorganizzato il testo…',
      value: textOf(category.prompt),
    });
    prompt.addEventListener('input', () => {
      category.prompt = prompt.value;
    });
    list.appendChild(el('div', { className: 'category-card' }, [el('div', { className: 'inline' }, [label, remove]), prompt]));
  }
}

function addCategory() {
  if (!draft) return;
  draft.categories.push({ id: '', label: 'Nuova categoria', prompt: '' });
  renderCategoriesEditor();
  const labels = $('categoriesList').querySelectorAll('.category-label');
  const last = labels[labels.length - 1];
  last.focus();
  last.select();
}

async function resetCategories() {
  const ownDraft = draft;
  if (!ownDraft) return;
  if (!(await confirmBox('Sostituire le categorie attuali con quelle predefinite?'))) return;
  let defaults;
  try {
    defaults = await invoke('default_categories');
  } catch (err) {
    toast('Errore nel ripristino delle categorie: ' + err, true);
    return;
  }
  if (!Array.isArray(defaults)) return;
  ownDraft.categories = defaults;
  if (draft === ownDraft) renderCategoriesEditor();
}

// The whole number formed by the leading digits (after an optional minus),
// 120 when there is none, kept within 10..900.
function parseTimeoutField(value) {
  const m = /^-?\d+/.exec(textOf(value));
  const n = m ? parseInt(m[0], 10) : 120;
  return Math.min(900, Math.max(10, n));
}

function assignCategoryIds(kept) {
  const used = new Set(kept.map((c) => textOf(c.id)).filter((id) => id !== ''));
  for (const category of kept) {
    category.label = textOf(category.label).trim();
    if (textOf(category.id) !== '') continue;
    const base = slugify(category.label);
    let id = base;
    for (let n = 2; used.has(id); n += 1) id = `${base}-${n}`;
    category.id = id;
    used.add(id);
  }
}

let settingsSaving = false;

async function saveSettingsDialog() {
  const work = draft;
  if (!work || settingsSaving) return;
  const kept = work.categories.filter((c) => !isBlank(c.label));
  if (kept.length === 0) {
    switchSettingsTab('tabCategories');
    toast('Deve rimanere almeno una categoria.', true);
    return;
  }
  assignCategoryIds(kept);

  const settings = work.settings;
  settings.strict_markdown = $('strictMarkdown').checked;
  settings.copy_context_enabled = $('copyContextEnabled').checked;
  settings.copy_context_text = $('copyContextText').value;
  settings.timeout_secs = parseTimeoutField($('timeoutSecs').value);
  for (const cfg of Object.values(settings.providers)) delete cfg._models;
  const active = textOf(settings.active_provider);
  if (!active || !hasOwn(settings.providers, active) || settings.providers[active].enabled !== true) {
    const first = state.catalog.find((p) => hasOwn(settings.providers, p.id) && settings.providers[p.id].enabled === true);
    settings.active_provider = first ? first.id : '';
  }

  settingsSaving = true;
  $('saveSettings').disabled = true;
  try {
    state.categories = await invoke('save_categories', { categories: kept });
    state.settings = await invoke('save_settings', { settings });
  } catch (err) {
    await errorBox('Errore nel salvataggio delle impostazioni: ' + err);
    if (draft === work) renderCategoriesEditor();
    return;
  } finally {
    settingsSaving = false;
    $('saveSettings').disabled = false;
  }
  renderCategorySelect();
  renderProviderSelect();
  if (state.running) $('provider').disabled = true;
  // Start-up's hint is no longer true once a provider is enabled.
  if (enabledProviders().length > 0 && $('statusLine').textContent === NO_PROVIDER_STATUS) setStatus('Pronto.');
  closeModal('settingsOverlay');
  toast('Impostazioni salvate.');
}

function bindRunHistorySettings() {
  $('formatBtn').addEventListener('click', () => runFormat());
  $('cancelBtn').addEventListener('click', () => cancelRun());

  $('toggleHistory').addEventListener('click', () => toggleHistory());
  $('closeHistory').addEventListener('click', () => toggleHistory(false));
  $('historySearch').addEventListener('input', () => renderHistory());
  $('exportAllHistory').addEventListener('click', () => exportAllHistory());
  $('clearHistory').addEventListener('click', () => clearAllHistory());
  $('exportSingleEntry').addEventListener('click', () => exportViewedEntry());
  $('copyDetailOutput').addEventListener('click', () => copyViewedOutput());
  $('loadDetailIntoEditor').addEventListener('click', () => loadViewedIntoEditor());

  buildSettingsPanels();
  $('openSettings').addEventListener('click', () => openSettings());
  for (const button of document.querySelectorAll('.stab')) {
    button.addEventListener('click', () => switchSettingsTab(button.dataset.tab));
  }
  $('addCategory').addEventListener('click', () => addCategory());
  $('resetCategories').addEventListener('click', () => resetCategories());
  $('saveSettings').addEventListener('click', () => saveSettingsDialog());
}

bindRunHistorySettings();

init();
