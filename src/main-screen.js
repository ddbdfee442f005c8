'use strict';

// Main screen: selectors, counters, phrases, and the prompt and text that its
// current choices make.

let newPhrasePosition = 'tail';
let phraseSaveTimer = null;
let phraseEditSeq = 0;

// The phrases as start-up loaded them.
function setPhrases(phrases) {
  state.phrases = phrases;
}

function currentCategory() {
  const value = $('category').value;
  return state.categories.find((c) => c.id === value) || state.categories[0];
}

function enabledProviders() {
  return state.catalog.filter((p) => providerCfg(p.id).enabled === true);
}

function renderCategorySelect() {
  const box = $('category');
  const remembered = box.value || (state.settings && state.settings.last_category) || '';
  box.replaceChildren(...state.categories.map((c) => el('option', { value: textOf(c.id), text: textOf(c.label) })));
  const idx = state.categories.findIndex((c) => c.id === remembered);
  if (idx >= 0) box.selectedIndex = idx;
}

function renderProviderSelect() {
  const box = $('provider');
  const enabled = enabledProviders();
  $('noProviderHint').classList.toggle('hidden', enabled.length > 0);
  if (enabled.length === 0) {
    box.replaceChildren(el('option', { value: '', text: '— nessuna —' }));
    box.disabled = true;
    updateFormatLabel();
    return;
  }
  box.disabled = false;
  box.replaceChildren(
    ...enabled.map((p) => {
      const model = effectiveModel(p.id);
      let label = textOf(p.name);
      if (model) label += ' · ' + model;
      if (!isConfigured(p.id)) label += ' (da configurare)';
      return el('option', { value: textOf(p.id), text: label });
    })
  );
  const active = state.settings && state.settings.active_provider;
  const idx = enabled.findIndex((p) => p.id === active);
  box.selectedIndex = idx >= 0 ? idx : 0;
  updateFormatLabel();
}

function updateFormatLabel() {
  const id = $('provider').value;
  $('formatLabel').textContent = id ? 'Formatta con ' + providerShortName(id) : 'Formatta in Markdown';
}

// What a run sends: the chosen category's prompt, and the text between the
// checked phrases.
function buildSystemPrompt() {
  return systemPromptFor(currentCategory(), state.settings && state.settings.strict_markdown);
}

function composeUserText(source) {
  return userTextWith(state.phrases, source);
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
  const active = activePhrases(state.phrases);
  const head = active.filter((p) => p.position === 'head').length;
  const tail = active.length - head;
  $('phrasesSummary').textContent =
    active.length === 0 ? 'nessuna attiva' : `${active.length} attive · ${head} in testa · ${tail} in coda`;
}

// An edit of one phrase, counted and saved; a phrase deleted meanwhile
// takes none.
function editPhrase(id, change) {
  const p = findPhrase(id);
  if (!p) return;
  change(p);
  updatePhrasesSummary();
  savePhrasesSoon();
}

function buildPhraseItem(phrase) {
  const id = phrase.id;
  // Named by its text: its own name would be all of its controls' names.
  const itemName = (text) => text.trim() || 'Frase standard';
  const item = el('li', { className: 'phrase-item' + (phrase.enabled ? '' : ' off'), 'aria-label': itemName(textOf(phrase.text)) });

  // Every phrase's box says which phrase it includes.
  const checkName = (text) => 'Includi a ogni invio: ' + text;
  const check = el('input', {
    type: 'checkbox',
    checked: Boolean(phrase.enabled),
    title: 'Includi a ogni invio',
    'aria-label': checkName(textOf(phrase.text)),
  });
  check.addEventListener('change', () =>
    editPhrase(id, (p) => {
      p.enabled = check.checked;
      item.classList.toggle('off', !check.checked);
    })
  );

  const field = el('input', { type: 'text', className: 'phrase-text', dir: 'auto', value: textOf(phrase.text), 'aria-label': 'Frase standard' });
  field.addEventListener('input', () =>
    editPhrase(id, (p) => {
      p.text = field.value;
      check.setAttribute('aria-label', checkName(field.value));
      item.setAttribute('aria-label', itemName(field.value));
    })
  );

  const seg = el('div', { className: 'seg', role: 'radiogroup', 'aria-label': 'Posizione della frase' });
  for (const [pos, label] of [['head', 'In testa'], ['tail', 'In coda']]) {
    const on = pos === 'head' ? phrase.position === 'head' : phrase.position !== 'head';
    const btn = el('button', {
      type: 'button',
      role: 'radio',
      'aria-checked': String(on),
      'data-pos': pos,
      text: label,
      ...(on ? { className: 'on' } : {}),
    });
    btn.addEventListener('click', () =>
      editPhrase(id, (p) => {
        p.position = pos;
        markSwitch(seg, btn);
      })
    );
    seg.appendChild(btn);
  }

  const del = el('button', {
    type: 'button',
    className: 'phrase-del',
    title: 'Elimina frase',
    'aria-label': 'Elimina frase',
    text: '✕',
  });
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
  redrawKeepingFocus($('phrasesList'), '.phrase-item', drawPhrases, () => $('newPhraseText'));
}

function drawPhrases() {
  const list = $('phrasesList');
  list.textContent = '';
  if (state.phrases.length === 0) {
    list.appendChild(el('li', { className: 'phrase-empty', text: 'Nessuna frase: aggiungine una qui sotto.' }));
  }
  for (const phrase of state.phrases) list.appendChild(buildPhraseItem(phrase));
  updatePhrasesSummary();
}

// Marks `chosen` the on button of a position switch, for the eye and as the
// checked radio button.
function markSwitch(seg, chosen) {
  for (const b of seg.querySelectorAll('button')) {
    b.classList.toggle('on', b === chosen);
    b.setAttribute('aria-checked', String(b === chosen));
  }
}

// The position a new phrase gets, chosen with one of the buttons beside its field.
function pickNewPhrasePosition(btn) {
  newPhrasePosition = btn.dataset.pos;
  markSwitch($('newPhrasePos'), btn);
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
