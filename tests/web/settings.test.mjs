import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, calls, waitCalls, double } from './harness.mjs';
import { catalog } from './shell-scripts.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env.close();
});

const cfg = (fields = {}) => ({ enabled: false, api_key: '', model: '', base_url: '', api_version: '', ...fields });

const settings = (providers, extra = {}) => ({
  providers,
  active_provider: '',
  timeout_secs: 120,
  strict_markdown: true,
  copy_context_enabled: true,
  copy_context_text: 'Istruzione',
  last_category: 'note',
  imported_legacy: false,
  ...extra,
});

const CATEGORIES = [
  { id: 'note', label: 'Note', prompt: 'Prompt delle note' },
  { id: 'a', label: 'A', prompt: 'Prompt A' },
];

const openDialog = async (page) => {
  await page.click('#openSettings');
  await page.waitForFunction(() => !document.getElementById('settingsOverlay').classList.contains('hidden'));
};

const selectProvider = (page, name) => page.click(`#providerList .provider-row:has-text("${name}")`);

const saveAndWait = async (page, n = 1) => {
  await page.click('#saveSettings');
  return waitCalls(page, 'save_settings', n);
};

const providerRows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#providerList .provider-row')].map((row) => ({
      name: row.querySelector('.provider-name').textContent,
      sel: row.classList.contains('sel'),
      on: row.querySelector('.dot').classList.contains('on'),
      star: row.querySelector('.star') ? row.querySelector('.star').title : null,
    }))
  );

test('opening fills the working copy, the general tab and the provider list', async () => {
  const page = await env.open({
    store: {
      settings: settings({ groq: cfg({ enabled: true, api_key: 'k' }), custom: cfg({ enabled: true }) }, { active_provider: 'groq', timeout_secs: 300, strict_markdown: false }),
    },
  });
  await openDialog(page);
  const general = await page.evaluate(() => ({
    strict: document.getElementById('strictMarkdown').checked,
    copy: document.getElementById('copyContextEnabled').checked,
    timeout: document.getElementById('timeoutSecs').value,
    text: document.getElementById('copyContextText').value,
    dir: document.getElementById('dataDir').textContent,
    providersTab: !document.getElementById('tabProviders').classList.contains('hidden'),
    blankEntries: Object.keys(draft.settings.providers).length,
  }));
  assert.deepEqual(general, { strict: false, copy: true, timeout: '300', text: 'Istruzione', dir: '/tmp/vellora-double', providersTab: true, blankEntries: catalog.length });
  const rows = await providerRows(page);
  assert.equal(rows.length, catalog.length);
  assert.deepEqual(rows.find((r) => r.name === 'Groq'), { name: 'Groq', sel: true, on: true, star: 'Predefinita' });
  // Enabled but without its endpoint: its dot stays dark.
  assert.deepEqual(rows.find((r) => r.name.startsWith('Personalizzato')).on, false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the provider forms differ by provider', async (t) => {
  const page = await env.open();
  await openDialog(page);
  const form = () =>
    page.evaluate(() => {
      const text = (sel) => (document.querySelector(sel) ? document.querySelector(sel).textContent : null);
      const attr = (sel, a) => (document.querySelector(sel) ? document.querySelector(sel).getAttribute(a) : null);
      return {
        key: document.getElementById('pKey') ? text('label[for="pKey"]') : null,
        link: text('#pKeyLink'),
        modelLabel: text('label[for="pModel"]'),
        modelPlaceholder: attr('#pModel', 'placeholder'),
        hint: document.getElementById('pModel').closest('.field').querySelector('.hint').textContent,
        load: document.getElementById('pLoadModels') !== null,
        baseLabel: text('label[for="pBase"]'),
        basePlaceholder: attr('#pBase', 'placeholder'),
        version: document.getElementById('pVer') ? [text('label[for="pVer"]'), attr('#pVer', 'placeholder')] : null,
        suggestions: [...document.querySelectorAll('#pModelList option')].map((o) => o.value),
      };
    });
  const rows = [
    {
      name: 'OpenAI (ChatGPT)',
      expected: {
        key: 'Chiave API',
        link: 'Ottieni una chiave API ↗',
        modelLabel: 'Modello',
        modelPlaceholder: 'gpt-5-mini',
        hint: 'Lascia vuoto per usare quello predefinito (gpt-5-mini). "Carica modelli" verifica anche che la chiave funzioni.',
        load: true,
        baseLabel: 'Endpoint (avanzato)',
        basePlaceholder: 'https://api.openai.com/v1',
        version: null,
        suggestions: ['gpt-5', 'gpt-5-mini', 'gpt-5-nano'],
      },
    },
    {
      name: 'Azure OpenAI (Microsoft)',
      expected: {
        key: 'Chiave API',
        link: 'Ottieni una chiave API ↗',
        modelLabel: 'Nome del deployment',
        modelPlaceholder: 'es. gpt-5-mini',
        hint: 'Il nome che hai dato al deployment del modello nel portale Azure AI Foundry.',
        load: false,
        baseLabel: 'Endpoint della risorsa Azure',
        basePlaceholder: 'https://nome-risorsa.openai.azure.com',
        version: ['Versione API', '2024-10-21'],
        suggestions: [],
      },
    },
    {
      name: 'Ollama (locale)',
      expected: {
        key: null,
        link: 'Scarica / informazioni ↗',
        modelLabel: 'Modello',
        modelPlaceholder: 'llama3.2',
        hint: 'Lascia vuoto per usare quello predefinito (llama3.2). "Carica modelli" verifica anche che la chiave funzioni.',
        load: true,
        baseLabel: 'Endpoint (avanzato)',
        basePlaceholder: 'http://localhost:11434/v1',
        version: null,
        suggestions: ['llama3.2', 'qwen3', 'gemma3'],
      },
    },
    {
      name: 'Personalizzato (OpenAI-compatibile)',
      expected: {
        key: 'Chiave API (facoltativa)',
        link: null,
        modelLabel: 'Modello',
        modelPlaceholder: 'nome del modello',
        hint: 'Lascia vuoto per usare quello predefinito. "Carica modelli" verifica anche che la chiave funzioni.',
        load: true,
        baseLabel: 'Endpoint (avanzato)',
        basePlaceholder: 'https://…/v1',
        version: null,
        suggestions: [],
      },
    },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      await selectProvider(page, row.name);
      assert.equal(await page.textContent('#providerDetail h3'), row.name);
      assert.deepEqual(await form(), row.expected);
    });
  }
  await t.test('the key page opens in the browser; the key shows on request', async () => {
    await selectProvider(page, 'Groq');
    await page.click('#pKeyLink');
    await page.waitForFunction(() => window.__double__.opened.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__double__.opened), [catalog.find((p) => p.id === 'groq').key_url]);
    assert.equal(await page.getAttribute('#pKey', 'type'), 'password');
    await page.click('#pKeyToggle');
    assert.deepEqual([await page.getAttribute('#pKey', 'type'), await page.textContent('#pKeyToggle')], ['text', 'Nascondi']);
    await page.click('#pKeyToggle');
    assert.deepEqual([await page.getAttribute('#pKey', 'type'), await page.textContent('#pKeyToggle')], ['password', 'Mostra']);
  });
  await page.close();
});

test('a key the locked keyring holds: an empty field that says so, the provider still ready', async () => {
  const page = await env.open({
    store: { settings: settings({ openai: cfg({ enabled: true, api_key: '', api_key_locked: true }) }, { active_provider: 'openai' }) },
  });
  const [offered] = await page.evaluate(() => [...document.getElementById('provider').options].map((o) => o.textContent));
  assert.match(offered, /^OpenAI \(ChatGPT\)/);
  assert.doesNotMatch(offered, /da configurare/);
  await openDialog(page);
  await selectProvider(page, 'OpenAI (ChatGPT)');
  assert.equal(await page.inputValue('#pKey'), '');
  assert.equal(await page.getAttribute('#pKey', 'placeholder'), "Il portachiavi dell'utente è bloccato: sbloccalo e riprova.");
  assert.equal((await providerRows(page)).find((r) => r.name === 'OpenAI (ChatGPT)').on, true);
  const [save] = await saveAndWait(page);
  assert.equal(save.args.settings.providers.openai.api_key, '');
  await page.close();
});

test('the key rule, the default provider and unticking the default', async () => {
  const page = await env.open({ store: { settings: settings({ groq: cfg({ enabled: true, api_key: 'k' }) }) } });
  await openDialog(page);
  await selectProvider(page, 'OpenAI (ChatGPT)');
  await page.fill('#pKey', '  sk-nuova  ');
  const openai = async () => (await providerRows(page)).find((r) => r.name === 'OpenAI (ChatGPT)');
  assert.equal(await page.isChecked('#pEnabled'), true);
  assert.deepEqual(await openai(), { name: 'OpenAI (ChatGPT)', sel: true, on: true, star: 'Predefinita' });
  assert.equal(await page.evaluate(() => draft.settings.providers.openai.api_key), 'sk-nuova');
  assert.equal(await page.inputValue('#pKey'), '  sk-nuova  ', 'the field keeps what was typed');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pKey');

  await page.fill('#pKey', '');
  assert.equal(await page.isChecked('#pEnabled'), true);
  assert.deepEqual(await openai(), { name: 'OpenAI (ChatGPT)', sel: true, on: false, star: 'Predefinita' });

  // "Usa come predefinita" on a disabled provider enables it.
  await selectProvider(page, 'Mistral AI');
  assert.equal(await page.textContent('#pDefault'), 'Usa come predefinita');
  await page.click('#pDefault');
  assert.equal(await page.textContent('#pDefault'), '★ AI predefinita');
  assert.equal(await page.isDisabled('#pDefault'), true);
  assert.equal(await page.isChecked('#pEnabled'), true);

  // Unticking the default keeps its star until the save picks the first enabled one.
  await page.uncheck('#pEnabled');
  assert.equal((await providerRows(page)).find((r) => r.name === 'Mistral AI').star, 'Predefinita');
  const [save] = await saveAndWait(page);
  assert.equal(save.args.settings.active_provider, 'openai');
  assert.equal(save.args.settings.providers.mistral.enabled, false);
  assert.equal(Object.keys(save.args.settings.providers).length, catalog.length);
  await page.waitForFunction(() => document.getElementById('settingsOverlay').classList.contains('hidden'));
  assert.equal(await page.textContent('#toast'), 'Impostazioni salvate.');
  // The main screen's selector is drawn from the stored reply.
  assert.deepEqual(
    await page.evaluate(() => [...document.getElementById('provider').options].map((o) => o.value)),
    ['openai', 'groq']
  );
  assert.equal(await page.inputValue('#provider'), 'openai');

  // With nothing enabled the default becomes empty.
  await openDialog(page);
  for (const name of ['OpenAI (ChatGPT)', 'Groq']) {
    await selectProvider(page, name);
    await page.uncheck('#pEnabled');
  }
  const saves = await saveAndWait(page, 2);
  assert.equal(saves[1].args.settings.active_provider, '');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the timeout as read from its field', async (t) => {
  const page = await env.open();
  const rows = [
    { name: 'empty', value: '', expected: 120 },
    { name: 'not a number', value: 'abc', expected: 120 },
    { name: 'below the floor', value: '5', expected: 10 },
    { name: 'above the ceiling', value: '1000', expected: 900 },
    { name: 'a fraction is cut', value: '45.9', expected: 45 },
    { name: 'off the step', value: '15', expected: 15 },
    { name: 'negative', value: '-30', expected: 10 },
    { name: 'an exponent is ignored', value: '2e2', expected: 10 },
  ];
  let n = 0;
  for (const row of rows) {
    await t.test(row.name, async () => {
      await openDialog(page);
      await page.evaluate((v) => (document.getElementById('timeoutSecs').value = v), row.value);
      n += 1;
      const saves = await saveAndWait(page, n);
      assert.equal(saves[n - 1].args.settings.timeout_secs, row.expected);
    });
  }
  await page.close();
});

test('saving the categories: kept, trimmed, new ids, then the settings', async () => {
  const page = await env.open({ store: { categories: [...CATEGORIES, { id: 'x', label: '   ', prompt: 'senza nome' }] } });
  await openDialog(page);
  await page.click('.stab[data-tab="tabCategories"]');
  const labels = page.locator('#categoriesList .category-card input');
  await labels.nth(1).fill('  Altro  '); // renaming keeps the id
  for (const label of ['Note', ' Note ', '???', '???', 'X', '   ']) {
    await page.click('#addCategory');
    assert.equal(await page.evaluate(() => document.activeElement.value), 'Nuova categoria');
    assert.equal(await page.evaluate(() => document.activeElement.selectionEnd - document.activeElement.selectionStart), 15);
    await page.keyboard.type(label === '   ' ? ' ' : label);
  }
  await page.locator('#categoriesList .category-card textarea').last().fill('un prompt senza nome');
  await page.click('#saveSettings');
  const [cats] = await waitCalls(page, 'save_categories', 1);
  assert.deepEqual(
    cats.args.categories.map((c) => [c.id, c.label]),
    [
      ['note', 'Note'],
      ['a', 'Altro'],
      ['note-2', 'Note'],
      ['note-3', 'Note'],
      ['voce', '???'],
      ['voce-2', '???'],
      ['x', 'X'],
    ]
  );
  await waitCalls(page, 'save_settings', 1);
  const order = (await calls(page)).map((c) => c.cmd).filter((c) => c.startsWith('save_'));
  assert.deepEqual(order, ['save_categories', 'save_settings']);
  await page.waitForFunction(() => document.getElementById('settingsOverlay').classList.contains('hidden'));
  assert.deepEqual(
    await page.evaluate(() => [...document.getElementById('category').options].map((o) => o.textContent)),
    ['Note', 'Altro', 'Note', 'Note', '???', '???', 'X']
  );
  await page.close();
});

test('a save without any named category is refused', async () => {
  const page = await env.open();
  await openDialog(page);
  await page.click('.stab[data-tab="tabCategories"]');
  await page.locator('#categoriesList .category-card input').nth(0).fill(' ');
  await page.locator('#categoriesList .category-card button').nth(1).click();
  await page.click('.stab[data-tab="tabGeneral"]');
  await page.click('#saveSettings');
  await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  assert.equal(await page.textContent('#toast'), 'Deve rimanere almeno una categoria.');
  assert.equal(await page.isHidden('#tabCategories'), false);
  assert.equal(await page.isHidden('#settingsOverlay'), false);
  const names = (await calls(page)).map((c) => c.cmd);
  assert.ok(!names.includes('save_categories') && !names.includes('save_settings'));
  await page.close();
});

test('a failed save keeps the dialog open with its working copy', async () => {
  const page = await env.open({ replies: { save_settings: { error: 'Scrittura di settings.json non riuscita: disco pieno' } } });
  await openDialog(page);
  await page.click('.stab[data-tab="tabCategories"]');
  await page.click('#addCategory');
  await page.keyboard.type('  Nuova  ');
  await page.click('#saveSettings');
  await waitCalls(page, 'plugin:dialog|message', 1);
  const [shown] = await page.evaluate(() => window.__double__.dialogs);
  assert.equal(shown.message, 'Errore nel salvataggio delle impostazioni: Scrittura di settings.json non riuscita: disco pieno');
  assert.equal(shown.kind, 'error');
  assert.equal(await page.isHidden('#settingsOverlay'), false);
  // The categories were stored before the settings failed.
  assert.equal(await page.evaluate(() => state.categories.length), 3);
  assert.deepEqual(await page.evaluate(() => draft.categories[2]), { id: 'nuova', label: 'Nuova', prompt: '' });
  assert.equal(await page.inputValue('#categoriesList .category-card:nth-child(3) input'), 'Nuova');
  // The main screen's selector is not redrawn.
  assert.equal(await page.evaluate(() => document.getElementById('category').options.length), 2);
  await page.close();
});

test('"Carica modelli" is applied to the provider that asked', async () => {
  const page = await env.open({ hold: ['list_models'], store: { models: ['gpt-x', 'gpt-5', 'gpt-a'] } });
  await openDialog(page);
  await selectProvider(page, 'OpenAI (ChatGPT)');
  await page.fill('#pKey', 'sk-1');
  await page.fill('#pModel', ' gpt-5 ');
  await page.click('#pLoadModels');
  const [call] = await waitCalls(page, 'list_models', 1);
  assert.deepEqual(call.args, {
    providerId: 'openai',
    config: { enabled: true, api_key: 'sk-1', model: 'gpt-5', base_url: '', api_version: '' },
  });
  assert.equal(await page.textContent('#pTest'), 'Contatto il servizio…');
  assert.equal(await page.isDisabled('#pLoadModels'), true);

  await selectProvider(page, 'Groq');
  await double(page, (d) => d.release('list_models'));
  await page.waitForFunction(() => draft.settings.providers.openai._models !== undefined);
  const groqForm = await page.evaluate(() => ({
    test: document.getElementById('pTest').textContent,
    options: [...document.querySelectorAll('#pModelList option')].map((o) => o.value),
    loadDisabled: document.getElementById('pLoadModels').disabled,
  }));
  assert.deepEqual(groqForm, { test: '', options: ['llama-3.3-70b-versatile'], loadDisabled: false });

  await selectProvider(page, 'OpenAI (ChatGPT)');
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('#pModelList option')].map((o) => o.value)),
    ['gpt-5', 'gpt-5-mini', 'gpt-5-nano', 'gpt-x', 'gpt-a']
  );
  assert.equal(await page.inputValue('#pKey'), 'sk-1');

  // The outcome line of a fetch that stays on its form; then a failure.
  await page.click('#pLoadModels');
  await waitCalls(page, 'list_models', 2);
  await double(page, (d) => d.release('list_models'));
  await page.waitForFunction(() => document.getElementById('pTest').classList.contains('ok'));
  assert.equal(
    await page.textContent('#pTest'),
    '✓ Connessione riuscita: 3 modelli disponibili. Clicca nel campo Modello per sceglierne uno.'
  );
  await double(page, (d) => d.setReply('list_models', { error: 'Chiave API non valida.' }));
  await page.click('#pLoadModels');
  await waitCalls(page, 'list_models', 3);
  await double(page, (d) => d.release('list_models'));
  await page.waitForFunction(() => document.getElementById('pTest').classList.contains('err'));
  assert.equal(await page.textContent('#pTest'), '✕ Chiave API non valida.');
  assert.equal(await page.isDisabled('#pLoadModels'), false);

  // Cancelled, a fresh opening shows only the catalogue's suggestions.
  const suggestions = () => page.evaluate(() => [...document.querySelectorAll('#pModelList option')].map((o) => o.value));
  await page.click('#settingsOverlay .modal-footer [data-close]');
  await openDialog(page);
  await selectProvider(page, 'OpenAI (ChatGPT)');
  assert.deepEqual(await suggestions(), ['gpt-5', 'gpt-5-mini', 'gpt-5-nano']);

  // Saved settings never carry the loaded ids.
  await double(page, (d) => d.clearReply('list_models'));
  await page.click('#pLoadModels');
  await waitCalls(page, 'list_models', 4);
  await double(page, (d) => d.release('list_models'));
  await page.waitForFunction(() => document.getElementById('pTest').classList.contains('ok'));
  const [save] = await saveAndWait(page);
  assert.ok(Object.values(save.args.settings.providers).every((c) => !('_models' in c)));
  await page.close();
});

test('restoring the default categories, then cancelling, stores nothing', async () => {
  const page = await env.open({ store: { categories: CATEGORIES } });
  await openDialog(page);
  await page.click('.stab[data-tab="tabCategories"]');
  await page.click('#resetCategories');
  await waitCalls(page, 'default_categories', 1);
  await page.waitForFunction(() => document.querySelector('#categoriesList input').value === 'Documentazione tecnica');
  assert.equal(
    await page.evaluate(() => window.__double__.dialogs[0].message),
    'Sostituire le categorie attuali con quelle predefinite?'
  );
  await page.click('#settingsOverlay .modal-footer [data-close]');
  assert.equal(await page.isHidden('#settingsOverlay'), true);
  assert.equal((await calls(page, 'save_categories')).length, 0);
  assert.deepEqual(await page.evaluate(() => state.categories.map((c) => c.id)), ['note', 'a']);
  await openDialog(page);
  assert.equal(await page.isHidden('#tabProviders'), false, 'a fresh opening returns to the first tab');
  await page.click('.stab[data-tab="tabCategories"]');
  assert.equal(await page.inputValue('#categoriesList .category-card input'), 'Note');
  await page.close();
});

test('the start-up hint to configure an AI goes once a save enables one', async () => {
  const HINT = "Configura almeno un'AI per iniziare (Impostazioni → AI e chiavi API).";
  const page = await env.open({ store: { settings: settings({}), categories: CATEGORIES } });
  assert.equal(await page.textContent('#statusLine'), HINT);

  // A save that still enables nothing leaves the hint true, and in place.
  await openDialog(page);
  await saveAndWait(page, 1);
  await page.waitForFunction(() => document.getElementById('settingsOverlay').classList.contains('hidden'));
  assert.equal(await page.textContent('#statusLine'), HINT);

  await openDialog(page);
  await selectProvider(page, 'Ollama (locale)');
  await page.check('#pEnabled');
  await saveAndWait(page, 2);
  await page.waitForFunction(() => document.getElementById('settingsOverlay').classList.contains('hidden'));
  assert.equal(await page.textContent('#statusLine'), 'Pronto.');
  assert.equal(await page.getAttribute('#statusLine', 'class'), 'status');
  assert.equal(await page.isHidden('#noProviderHint'), true);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Escape after typing into the model field with suggestions closes only their list', async () => {
  const page = await env.open({ store: { settings: settings({ openai: cfg({ enabled: true }) }, { active_provider: 'openai' }) } });
  const isOpen = () => page.evaluate(() => !document.getElementById('settingsOverlay').classList.contains('hidden'));
  const rows = [
    { name: 'typed text that suggestions match', keys: 'gpt', escapesToClose: 2 },
    { name: 'typed text that no suggestion matches', keys: 'zzz', escapesToClose: 1 },
    { name: 'field only focused', keys: '', escapesToClose: 1 },
  ];
  for (const row of rows) {
    await openDialog(page);
    await page.click('#pModel');
    if (row.keys) await page.keyboard.type(row.keys);
    for (let i = 1; i <= row.escapesToClose; i++) {
      assert.equal(await isOpen(), true, `${row.name}: open before Escape ${i}`);
      await page.keyboard.press('Escape');
    }
    assert.equal(await isOpen(), false, `${row.name}: closed after ${row.escapesToClose} Escape`);
  }
  // An arrow key opens the list too.
  await openDialog(page);
  await page.click('#pModel');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Escape');
  assert.equal(await isOpen(), true, 'the list opened by an arrow key closes first');
  await page.keyboard.press('Escape');
  assert.equal(await isOpen(), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});
