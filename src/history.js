'use strict';

// History: saving to it (the page's one caller of save_history_entry), the
// panel and the detail dialog.

let viewedEntry = null;

// The history as start-up loaded it.
function setHistory(entries) {
  state.history = entries;
}

function historyTitle(inputTrimmed, outputTrimmed) {
  const basis = inputTrimmed !== '' ? inputTrimmed : outputTrimmed;
  const title = basis.slice(0, 70).replace(/\s+/g, ' ').trim();
  return title || 'Senza titolo';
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
    setLastRunUnsaved(false);
    renderHistory();
    if (!silent) toast('Salvato nello storico.');
    return true;
  } catch (err) {
    toast('Errore nel salvataggio: ' + err, true);
    return false;
  }
}

// A paste into the output pane is cleaned like an answer and kept as an
// entry of its own.
async function handleOutputPaste() {
  const area = $('outputText');
  area.value = sanitizeAiOutput(area.value);
  updateCounters();
  setLastRun(null);
  if (await saveToHistory(true)) toast('Testo incollato e salvato nello storico.');
}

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
  const shown = !panel.classList.contains('hidden');
  // Hiding the panel with the focus in it gives the focus back where it was.
  if (show && !shown) noteFocusReturn(panel);
  panel.classList.toggle('hidden', !show);
  if (show) $('historySearch').focus();
  else if (shown) returnFocus(panel);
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
  const title = el('div', { className: 'h-title', dir: 'auto', text: textOf(entry.title) });
  const date = formatEntryDate(entry, shortDate);
  const meta = el('div', { className: 'h-meta' }, [
    el('span', { text: (textOf(entry.category) || '—') + ' · ' + providerShortName(textOf(entry.provider)) }),
    el('span', { text: date }),
  ]);
  const del = el('button', { type: 'button', className: 'h-delete', title: 'Elimina', 'aria-label': 'Elimina voce', text: '✕' });
  del.addEventListener('click', async (e) => {
    e.stopPropagation();
    if (!(await confirmBox('Eliminare questa voce dallo storico?'))) return;
    try {
      state.history = await invoke('delete_history_entry', { id: textOf(entry.id) });
      renderHistory({ keepDepth: true });
    } catch (err) {
      toast("Errore nell'eliminazione: " + err, true);
    }
  });

  // A Tab stop of its own, opened by Enter or Space as a button is; the
  // keys on its delete button stay that button's. An item of the list, named
  // by its title and date; its place in the list is set as it is shown.
  const item = el(
    'div',
    {
      className: 'history-item',
      tabindex: '0',
      role: 'listitem',
      'aria-label': (textOf(entry.title) || 'Senza titolo') + ', ' + date,
      'aria-describedby': 'historyItemHint',
    },
    [title, meta, del]
  );
  item.addEventListener('click', () => openHistoryDetail(entry));
  item.addEventListener('keydown', (e) => {
    if (e.target !== item || e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    openHistoryDetail(entry);
  });
  return item;
}

// The list holds the first cards of what it shows and takes more as it is
// scrolled near its end: with a long history, putting every card in at once
// held the panel's opening and every key of a search for the style and
// layout of thousands of cards.
const HISTORY_BATCH = 60;
const HISTORY_MORE_MARGIN = 800;
let historyShown = [];
let historyShownCount = 0;
let lastSearch = { sorted: null, query: '', found: [] };

// `keepDepth` re-draws at least as many cards as the list held, so a delete
// far down the list leaves it where it was scrolled.
function renderHistory({ keepDepth = false } = {}) {
  redrawKeepingFocus($('historyList'), '.history-item', () => drawHistory(keepDepth), () => $('historySearch'));
}

function drawHistory(keepDepth) {
  const query = $('historySearch').value.trim().toLowerCase();
  const list = $('historyList');
  const depth = keepDepth ? historyShownCount : 0;
  list.textContent = '';
  historyShownCount = 0;
  let entries = historySorted(true);
  if (query !== '') {
    // A query that holds the last one can only match what that one matched.
    const narrows = lastSearch.sorted === entries && lastSearch.query !== '' && query.includes(lastSearch.query);
    const found = (narrows ? lastSearch.found : entries).filter((e) => historyMatches(e, query));
    lastSearch = { sorted: entries, query, found };
    entries = found;
  }
  historyShown = entries;
  if (entries.length === 0) {
    list.appendChild(el('p', { className: 'empty', text: query !== '' ? 'Nessun risultato.' : 'Lo storico è vuoto.' }));
    return;
  }
  appendHistoryCards(Math.max(HISTORY_BATCH, depth));
}

function appendHistoryCards(count) {
  const end = Math.min(historyShown.length, historyShownCount + count);
  const frag = document.createDocumentFragment();
  for (let i = historyShownCount; i < end; i++) {
    // An entry's card is built once and shown again at later drawings.
    const d = derivedOf(historyShown[i]);
    if (d.item === null) d.item = buildHistoryItem(historyShown[i]);
    // The list holds only the first cards: their place is among all it shows.
    d.item.setAttribute('aria-posinset', String(i + 1));
    d.item.setAttribute('aria-setsize', String(historyShown.length));
    frag.appendChild(d.item);
  }
  $('historyList').appendChild(frag);
  historyShownCount = end;
}

function moreHistoryIfNearEnd() {
  const list = $('historyList');
  if (historyShownCount >= historyShown.length) return;
  if (list.scrollTop + list.clientHeight >= list.scrollHeight - HISTORY_MORE_MARGIN) appendHistoryCards(HISTORY_BATCH);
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
  renderMarkdownInto($('detailOutput'), textOf(entry.output_markdown));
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
  setLastRun(null);
  updateCounters();
  setView(state.view);
  closeModal('historyDetailOverlay');
  toggleHistory(false);
}
