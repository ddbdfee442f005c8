'use strict';

// Settings dialog: every edit goes to the working copy until "Salva". The
// settings and categories are written here only, the main screen's choice of
// provider and category included.

let draft = null;

// The settings and categories as start-up loaded them.
function setSettings(settings) {
  state.settings = settings;
}

function setCategories(categories) {
  state.categories = categories;
}

// The main screen's choice of provider and category, kept for the next start.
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

const AZURE_ENDPOINT_EXAMPLE = 'https://nome-risorsa.openai.azure.com';
// A stored key that the locked keyring holds is not shown: the field stays
// empty (left so, the stored key is kept) and says why, as a run would.
const KEYRING_LOCKED_HINT = "Il portachiavi dell'utente è bloccato: sbloccalo e riprova.";

function blankProviderConfig() {
  return { enabled: false, api_key: '', model: '', base_url: '', api_version: '' };
}

// A check box and its text, which the label makes clickable too.
function checkRow(box, text) {
  return el('label', { className: 'check-row' }, [box, el('span', { text })]);
}

// The panels of the dialog are built once, at load.
function buildSettingsPanels() {
  $('tabProviders').replaceChildren(
    el('div', { className: 'providers-layout' }, [
      el('div', { id: 'providerList', className: 'provider-list', role: 'listbox', 'aria-label': 'AI' }),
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
      checkRow(el('input', { id: 'strictMarkdown', type: 'checkbox' }), 'Solo Markdown pulito'),
      el('p', {
        className: 'hint',
        text:
          'Chiede all\'AI di restituire solo il documento, senza frasi introduttive tipo "Ecco il testo…". ' +
          'Le frasi residue vengono comunque rimosse in automatico.',
      }),
    ]),
    el('div', { className: 'field' }, [
      el('label', { className: 'label', for: 'timeoutSecs', text: 'Timeout (secondi senza risposta dal server)' }),
      el('input', {
        id: 'timeoutSecs',
        type: 'number',
        className: 'narrow',
        min: String(constants.timeoutMinSecs),
        max: String(constants.timeoutMaxSecs),
        step: '10',
      }),
      el('p', {
        className: 'hint',
        text: 'Grazie allo streaming il testo arriva man mano: il timeout scatta solo se il server resta in silenzio così a lungo.',
      }),
    ]),
    el('div', { className: 'field' }, [
      checkRow(el('input', { id: 'copyContextEnabled', type: 'checkbox' }), 'Istruzione per "Copia per un\'altra AI"'),
      el('p', { className: 'hint', text: 'Testo anteposto al Markdown quando lo copi per incollarlo in un secondo agente AI.' }),
      el('textarea', { id: 'copyContextText', className: 'short', dir: 'auto', spellcheck: false, 'aria-label': 'Istruzione per "Copia per un\'altra AI"' }),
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
  for (const button of document.querySelectorAll('.stab')) {
    button.classList.toggle('on', button.dataset.tab === tab);
    button.setAttribute('aria-selected', String(button.dataset.tab === tab));
  }
  for (const panel of document.querySelectorAll('.stab-panel')) panel.classList.toggle('hidden', panel.id !== tab);
  // A tab shows from its top: in one column the body scrolls the providers'
  // list and form as one, and another tab would open where that was left.
  $('settingsOverlay').querySelector('.modal-body').scrollTop = 0;
}

// Empties one of the dialog's parts for drawing it again; null when there is
// no working copy to draw from.
function emptiedForDraft(id) {
  const part = $(id);
  part.textContent = '';
  return draft ? part : null;
}

function draftConfig(id) {
  return draft.settings.providers[id];
}

// The provider list is a list box: one Tab stop, the selected row; the
// arrow keys, Home and End choose the row, and the form follows. Its rows
// are made once and redrawn in place, so that the focus stays on the row.
const providerRows = new Map();

function providerRow(p) {
  let row = providerRows.get(p.id);
  if (row === undefined) {
    row = el('div', { className: 'provider-row', role: 'option' }, [
      el('span', { className: 'dot' }),
      el('span', { className: 'provider-name', text: textOf(p.name) }),
    ]);
    row.addEventListener('click', () => selectProvider(p.id));
    providerRows.set(p.id, row);
  }
  return row;
}

function selectProvider(id) {
  if (!draft) return;
  draft.selectedProvider = id;
  renderProviderList();
  renderProviderDetail();
}

function onProviderListKey(e) {
  if (!draft || e.ctrlKey || e.altKey || e.metaKey) return;
  const ids = state.catalog.map((p) => p.id);
  const at = ids.indexOf(draft.selectedProvider);
  const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: ids.length - 1 }[e.key];
  if (to === undefined) return;
  // The page must not scroll with the keys, also at either end of the list.
  e.preventDefault();
  if (to < 0 || to >= ids.length || to === at) return;
  selectProvider(ids[to]);
  providerRows.get(ids[to]).focus();
}

function renderProviderList() {
  const list = $('providerList');
  if (!draft) {
    list.textContent = '';
    return;
  }
  const rows = state.catalog.map((p) => {
    const cfg = draftConfig(p.id) || {};
    const selected = p.id === draft.selectedProvider;
    const row = providerRow(p);
    row.classList.toggle('sel', selected);
    row.setAttribute('aria-selected', String(selected));
    row.tabIndex = selected ? 0 : -1;
    const ready = cfg.enabled === true && isConfigured(p.id, cfg);
    row.querySelector('.dot').classList.toggle('on', ready);
    const star = row.querySelector('.star');
    const isDefault = p.id === draft.settings.active_provider;
    // The green dot and the star, in words.
    row.setAttribute('aria-label', textOf(p.name) + (ready ? ' · configurato' : '') + (isDefault ? ' · predefinita' : ''));
    if (isDefault && !star) row.append(el('span', { className: 'star', title: 'Predefinita', text: '★' }));
    if (!isDefault && star) star.remove();
    return row;
  });
  // With no row selected (a provider the catalogue lacks), the first row is the stop.
  if (rows.length > 0 && !rows.some((r) => r.tabIndex === 0)) rows[0].tabIndex = 0;
  if (list.children.length !== rows.length || rows.some((r, i) => list.children[i] !== r)) list.replaceChildren(...rows);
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

// A text field of the provider's form: it shows one member of the working
// configuration and keeps it, trimmed, at every edit.
function configField(cfg, member, props, onEdit) {
  const field = el('input', { ...props, value: textOf(cfg[member]) });
  field.addEventListener('input', () => {
    cfg[member] = field.value.trim();
    if (onEdit) onEdit();
  });
  return field;
}

function renderProviderDetail() {
  redrawKeepingFocus($('providerDetail'), null, drawProviderDetail, () => firstFocusIn($('settingsOverlay').querySelector('.modal')));
}

function drawProviderDetail() {
  const form = emptiedForDraft('providerDetail');
  if (!form) return;
  const id = draft.selectedProvider;
  const info = providerInfo(id);
  const cfg = draftConfig(id);
  if (!info || !cfg) return;
  const azure = info.kind === 'azure';

  form.append(el('h3', { className: 'provider-title', text: textOf(info.name) }), el('p', { className: 'hint', text: textOf(info.description) }));
  const enabled = enabledCheckBox(cfg);
  form.append(checkRow(enabled, 'Mostra nella schermata principale'));
  const defaultButton = defaultProviderButton(id, cfg);
  if (info.needs_key || id === 'custom') form.append(apiKeyField(id, info, cfg, enabled, defaultButton));
  if (textOf(info.key_url) !== '') form.append(el('div', { className: 'row-gap' }, [keyPageLink(info)]));
  form.append(modelField(id, info, cfg, azure), endpointField(info, cfg, azure));
  if (azure) form.append(apiVersionField(cfg));
  form.append(el('div', { className: 'row-gap' }, [defaultButton]), el('div', { id: 'pTest', className: 'test-result' }));
}

function enabledCheckBox(cfg) {
  const enabled = el('input', { id: 'pEnabled', type: 'checkbox', checked: cfg.enabled === true });
  enabled.addEventListener('change', () => {
    cfg.enabled = enabled.checked;
    renderProviderList();
  });
  return enabled;
}

function defaultProviderButton(id, cfg) {
  const button = el('button', { id: 'pDefault', className: 'ghost', type: 'button' });
  updateDefaultButton(button, id);
  button.addEventListener('click', () => {
    draft.settings.active_provider = id;
    cfg.enabled = true;
    renderProviderList();
    renderProviderDetail();
  });
  return button;
}

// A key typed in enables the provider, and makes it the default when there
// is none yet.
function apiKeyField(id, info, cfg, enabled, defaultButton) {
  const key = el('input', {
    id: 'pKey',
    type: 'password',
    autocomplete: 'off',
    spellcheck: false,
    placeholder: cfg.api_key_locked === true ? KEYRING_LOCKED_HINT : 'Incolla qui la chiave API',
    value: textOf(cfg.api_key),
  });
  // Named "Mostra" in both states, its pressed state says whether the key is
  // shown; the text on it says what a click does.
  const toggle = el('button', {
    id: 'pKeyToggle',
    className: 'ghost small',
    type: 'button',
    text: 'Mostra',
    'aria-label': 'Mostra',
    'aria-pressed': 'false',
    'aria-controls': 'pKey',
  });
  toggle.addEventListener('click', () => {
    const show = key.type === 'password';
    key.type = show ? 'text' : 'password';
    toggle.textContent = show ? 'Nascondi' : 'Mostra';
    toggle.setAttribute('aria-pressed', String(show));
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
  return el('div', { className: 'field' }, [
    el('label', { className: 'label', for: 'pKey', text: 'Chiave API' + (info.needs_key ? '' : ' (facoltativa)') }),
    el('div', { className: 'inline' }, [key, toggle]),
  ]);
}

function keyPageLink(info) {
  const link = el('button', {
    id: 'pKeyLink',
    className: 'link',
    type: 'button',
    text: (info.needs_key ? 'Ottieni una chiave API' : 'Scarica / informazioni') + ' ↗',
  });
  link.addEventListener('click', () => {
    opener.openUrl(info.key_url).catch((err) => toast(String(err), true));
  });
  return link;
}

function modelField(id, info, cfg, azure) {
  const model = configField(
    cfg,
    'model',
    {
      id: 'pModel',
      type: 'text',
      spellcheck: false,
      autocomplete: 'off',
      list: 'pModelList',
      placeholder: textOf(info.default_model) || (azure ? 'es. gpt-5-mini' : 'nome del modello'),
    },
    renderProviderList
  );
  const datalist = el('datalist', { id: 'pModelList' });
  fillModelList(datalist, info, cfg);
  const modelRow = el('div', { className: 'inline' }, [model]);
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
  return el('div', { className: 'field' }, [
    el('label', { className: 'label', for: 'pModel', text: azure ? 'Nome del deployment' : 'Modello' }),
    modelRow,
    datalist,
    el('p', { className: 'hint', text: modelHint }),
  ]);
}

function endpointField(info, cfg, azure) {
  const base = configField(
    cfg,
    'base_url',
    {
      id: 'pBase',
      type: 'url',
      spellcheck: false,
      autocomplete: 'off',
      placeholder: textOf(info.default_base_url) || (azure ? AZURE_ENDPOINT_EXAMPLE : 'https://…/v1'),
    },
    renderProviderList
  );
  return el('div', { className: 'field' }, [
    el('label', { className: 'label', for: 'pBase', text: azure ? 'Endpoint della risorsa Azure' : 'Endpoint (avanzato)' }),
    base,
  ]);
}

function apiVersionField(cfg) {
  const version = configField(cfg, 'api_version', {
    id: 'pVer',
    type: 'text',
    className: 'narrow',
    spellcheck: false,
    autocomplete: 'off',
    placeholder: '2024-10-21',
  });
  return el('div', { className: 'field' }, [el('label', { className: 'label', for: 'pVer', text: 'Versione API' }), version]);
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
  redrawKeepingFocus($('categoriesList'), '.category-card', drawCategoriesEditor, () => $('addCategory'));
}

function drawCategoriesEditor() {
  const list = emptiedForDraft('categoriesList');
  if (!list) return;
  for (const category of draft.categories) {
    const label = el('input', {
      type: 'text',
      className: 'category-label',
      dir: 'auto',
      placeholder: 'Nome categoria',
      'aria-label': 'Nome categoria',
      value: textOf(category.label),
    });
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
      dir: 'auto',
      placeholder: 'Prompt: come deve essere riorganizzato il testo…',
      'aria-label': 'Prompt',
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
// the core's default when there is none, kept within the core's bounds.
function parseTimeoutField(value) {
  const m = /^-?\d+/.exec(textOf(value));
  const n = m ? parseInt(m[0], 10) : constants.timeoutDefaultSecs;
  return Math.min(constants.timeoutMaxSecs, Math.max(constants.timeoutMinSecs, n));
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

// The dialog's two writes while they are being answered: the gateway reads
// the settings file, which may already hold the new settings while
// state.settings still holds the old ones.
let settingsWrite = null;

// Settles once no write of the dialog is waiting for its reply, whatever its
// outcome; state.settings then holds what the file holds.
function settingsWritten() {
  return settingsWrite || Promise.resolve();
}

async function saveSettingsDialog() {
  const work = draft;
  if (!work || settingsWrite) return;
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

  const write = (async () => {
    state.categories = await invoke('save_categories', { categories: kept });
    state.settings = await invoke('save_settings', { settings });
    renderCategorySelect();
    renderProviderSelect();
    if (state.running) $('provider').disabled = true;
  })();
  settingsWrite = write.catch(() => {});
  $('saveSettings').disabled = true;
  try {
    await write;
  } catch (err) {
    await errorBox('Errore nel salvataggio delle impostazioni: ' + err);
    if (draft === work) renderCategoriesEditor();
    return;
  } finally {
    settingsWrite = null;
    $('saveSettings').disabled = false;
  }
  // Start-up's hint is no longer true once a provider is enabled.
  if (enabledProviders().length > 0 && $('statusLine').textContent === NO_PROVIDER_STATUS) setStatus('Pronto.');
  closeModal('settingsOverlay');
  toast('Impostazioni salvate.');
}
