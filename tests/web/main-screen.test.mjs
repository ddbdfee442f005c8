import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, calls, waitCalls, double, until, pauseClock } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env.close();
});

const settingsWith = (providers, extra = {}) => ({
  providers,
  active_provider: '',
  timeout_secs: 120,
  strict_markdown: true,
  copy_context_enabled: true,
  copy_context_text: 'Istruzione per il secondo agente:',
  last_category: '',
  imported_legacy: false,
  ...extra,
});

const selectState = (page) =>
  page.evaluate(() => {
    const box = document.getElementById('provider');
    return {
      options: [...box.options].map((o) => [o.value, o.textContent]),
      value: box.value,
      disabled: box.disabled,
      hint: !document.getElementById('noProviderHint').classList.contains('hidden'),
      label: document.getElementById('formatLabel').textContent,
    };
  });

test('the provider box with no, one and several enabled providers', async (t) => {
  const rows = [
    {
      name: 'none enabled',
      settings: settingsWith({ openai: { enabled: false, api_key: 'k' } }),
      expected: { options: [['', '— nessuna —']], value: '', disabled: true, hint: true, label: 'Formatta in Markdown' },
    },
    {
      name: 'one without its key',
      settings: settingsWith({ openai: { enabled: true } }),
      expected: {
        options: [['openai', 'OpenAI (ChatGPT) · gpt-5-mini (da configurare)']],
        value: 'openai',
        disabled: false,
        hint: false,
        label: 'Formatta con OpenAI',
      },
    },
    {
      name: 'several, the remembered one chosen',
      settings: settingsWith(
        { custom: { enabled: true }, ollama: { enabled: true, model: ' qwen3 ' }, groq: { enabled: true, api_key: 'k' } },
        { active_provider: 'ollama' }
      ),
      expected: {
        options: [
          ['groq', 'Groq · llama-3.3-70b-versatile'],
          ['ollama', 'Ollama (locale) · qwen3'],
          ['custom', 'Personalizzato (OpenAI-compatibile) (da configurare)'],
        ],
        value: 'ollama',
        disabled: false,
        hint: false,
        label: 'Formatta con Ollama',
      },
    },
    {
      name: 'remembered one not enabled',
      settings: settingsWith({ groq: { enabled: true, api_key: 'k' }, xai: { enabled: true, api_key: 'k' } }, { active_provider: 'openai' }),
      expected: {
        options: [
          ['xai', 'xAI Grok · grok-4'],
          ['groq', 'Groq · llama-3.3-70b-versatile'],
        ],
        value: 'xai',
        disabled: false,
        hint: false,
        label: 'Formatta con xAI Grok',
      },
    },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const page = await env.open({ store: { settings: row.settings } });
      assert.deepEqual(await selectState(page), row.expected);
      assert.equal((await calls(page, 'save_settings')).length, 0, 'rendering saves nothing');
      await page.close();
    });
  }
});

test('changing either box remembers the choice through save_settings', async () => {
  const page = await env.open({
    store: {
      settings: settingsWith({ groq: { enabled: true, api_key: 'k' }, ollama: { enabled: true } }, { last_category: 'appunti' }),
    },
  });
  assert.equal(await page.inputValue('#category'), 'appunti');
  await page.selectOption('#provider', 'ollama');
  let saves = await waitCalls(page, 'save_settings', 1);
  assert.equal(saves[0].args.settings.active_provider, 'ollama');
  assert.equal(saves[0].args.settings.last_category, 'appunti');
  assert.equal(await page.textContent('#formatLabel'), 'Formatta con Ollama');
  await page.selectOption('#category', 'documentazione-tecnica');
  saves = await waitCalls(page, 'save_settings', 2);
  assert.equal(saves[1].args.settings.last_category, 'documentazione-tecnica');
  assert.equal(saves[1].args.settings.active_provider, 'ollama');
  await page.close();
});

test('a remembered category that no longer exists shows the first one, saving nothing', async () => {
  const page = await env.open({ store: { settings: settingsWith({}, { last_category: 'sparita' }) } });
  assert.equal(await page.inputValue('#category'), 'documentazione-tecnica');
  assert.deepEqual(
    await page.$$eval('#category option', (list) => list.map((o) => [o.value, o.textContent])),
    [
      ['documentazione-tecnica', 'Documentazione tecnica'],
      ['appunti', 'Appunti'],
    ]
  );
  assert.equal(await page.evaluate(() => state.settings.last_category), 'sparita');
  assert.equal((await calls(page, 'save_settings')).length, 0);
  await page.close();
});

test('category and provider labels are shown as text, never as markup', async () => {
  const page = await env.open({
    store: { categories: [{ id: 'x"><b>', label: '<img src=x onerror=window.__pwned=1>', prompt: '' }] },
  });
  assert.equal(await page.textContent('#category option'), '<img src=x onerror=window.__pwned=1>');
  assert.equal(await page.inputValue('#category'), 'x"><b>');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});

test('a failed remembering goes to the console only', async () => {
  const page = await env.open({
    store: { settings: settingsWith({ groq: { enabled: true, api_key: 'k' }, ollama: { enabled: true } }) },
    replies: { save_settings: { error: 'disco pieno' } },
  });
  await page.selectOption('#provider', 'ollama');
  await until(() => page.errors.some((e) => e.includes('disco pieno')), 'the console message');
  assert.ok(await page.$eval('#toast', (el) => el.classList.contains('hidden')), 'nothing shown');
  assert.equal(await page.evaluate(() => state.settings.active_provider), 'ollama');
  await page.close();
});

test('counters count UTF-16 units and words', async () => {
  const page = await env.open();
  const rows = [
    { name: 'one word among blank lines', input: '\n\n  parola  \n\n', expected: '14 caratteri · 1 parole' },
    { name: 'thousands grouped', input: 'ab '.repeat(10000), expected: '30.000 caratteri · 10.000 parole' },
    { name: 'emoji counts two', input: '😀 x', expected: '4 caratteri · 2 parole' },
  ];
  for (const row of rows) {
    await page.fill('#inputText', row.input);
    assert.equal(await page.textContent('#inputCount'), row.expected, row.name);
  }
  await page.fill('#outputText', 'abc');
  assert.equal(await page.textContent('#outputCount'), '3 caratteri');
  await page.fill('#outputText', '');
  assert.equal(await page.textContent('#outputCount'), '');
  await page.close();
});

const PHRASES = [
  { id: 'p1', text: 'Usa titoli brevi', enabled: true, position: 'head' },
  { id: 'p2', text: 'Rispondi in italiano', enabled: false, position: 'tail' },
];

test('no keystroke is lost across the delayed phrase save, also with a save in flight', async () => {
  const page = await env.open({ store: { phrases: PHRASES }, hold: ['save_phrases'] });
  // The save's delay and the double's replies pass only as the test runs the clock.
  await pauseClock(page);
  assert.equal(await page.textContent('#phrasesSummary'), '1 attive · 1 in testa · 0 in coda');
  const field = page.locator('.phrase-item').nth(1).locator('.phrase-text');
  await field.click();
  await field.press('End');
  await page.keyboard.type(' sempre');
  await page.clock.runFor(300);
  let saves = await waitCalls(page, 'save_phrases', 1);
  assert.equal(saves.length, 1, 'one save for a burst of keystrokes');
  assert.equal(saves[0].args.phrases[1].text, 'Rispondi in italiano sempre');

  // Typed while the first save is held, then the stale reply arrives.
  await page.keyboard.type('!!');
  await page.locator('.phrase-item').nth(1).locator('input[type=checkbox]').check();
  await double(page, (d) => d.release('save_phrases'));
  // Long enough for the reply, short of the next save's delay.
  await page.clock.runFor(100);
  assert.equal(await page.evaluate(() => state.phrases[1].text), 'Rispondi in italiano sempre!!');

  await page.clock.runFor(300);
  saves = await waitCalls(page, 'save_phrases', 2);
  assert.deepEqual(saves[1].args.phrases[1], { id: 'p2', text: 'Rispondi in italiano sempre!!', enabled: true, position: 'tail' });
  await double(page, (d) => d.release('save_phrases'));
  await page.waitForFunction(() => window.__double__.heldCount('save_phrases') === 0);
  await page.clock.runFor(100);

  // After the list was replaced by a reply, edits still reach the current list.
  await page.locator('.phrase-item').nth(0).locator('.seg button[data-pos=tail]').click();
  await field.press('End');
  await page.keyboard.type('.');
  await page.clock.runFor(300);
  saves = await waitCalls(page, 'save_phrases', 3);
  assert.equal(saves[2].args.phrases[0].position, 'tail');
  assert.equal(saves[2].args.phrases[1].text, 'Rispondi in italiano sempre!!.');
  assert.equal(await page.textContent('#phrasesSummary'), '2 attive · 0 in testa · 2 in coda');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a failed phrase save keeps the edits and shows its toast', async () => {
  const page = await env.open({ store: { phrases: PHRASES }, replies: { save_phrases: { error: 'sola lettura' } } });
  await page.locator('.phrase-item').nth(0).locator('input[type=checkbox]').uncheck();
  await waitCalls(page, 'save_phrases', 1);
  await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  assert.equal(await page.textContent('#toast'), 'Errore nel salvataggio delle frasi: sola lettura');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast err');
  assert.equal(await page.evaluate(() => state.phrases[0].enabled), false);
  assert.ok(await page.locator('.phrase-item').nth(0).evaluate((el) => el.classList.contains('off')));
  await page.close();
});

test('adding keeps the chosen position; deleting asks only for a non-blank phrase', async () => {
  const page = await env.open();
  assert.equal(await page.textContent('#phrasesList'), 'Nessuna frase: aggiungine una qui sotto.');
  await page.click('#newPhrasePos button[data-pos=head]');
  await page.fill('#newPhraseText', '  Prima frase  ');
  await page.press('#newPhraseText', 'Enter');
  await page.fill('#newPhraseText', '   ');
  await page.click('#addPhrase');
  await page.fill('#newPhraseText', 'Seconda');
  await page.click('#addPhrase');
  let list = await page.evaluate(() => state.phrases.map((p) => [p.text, p.enabled, p.position]));
  assert.deepEqual(list, [
    ['Prima frase', true, 'head'],
    ['Seconda', true, 'head'],
  ]);
  assert.equal(await page.inputValue('#newPhraseText'), '');
  await waitCalls(page, 'save_phrases', 1);

  await page.locator('.phrase-item').nth(1).locator('.phrase-text').fill('   ');
  await double(page, (d) => (d.askAnswer = false));
  await page.locator('.phrase-item').nth(0).locator('.phrase-del').click();
  await page.waitForFunction(() => window.__double__.dialogs.length === 1);
  assert.deepEqual(await double(page, (d) => d.dialogs[0]), {
    message: 'Eliminare la frase "Prima frase"?',
    title: 'Vellora',
    kind: 'warning',
    ask: true,
  });
  assert.equal(await page.locator('.phrase-item').count(), 2, 'a no keeps it');
  await page.locator('.phrase-item').nth(1).locator('.phrase-del').click();
  await page.waitForFunction(() => state.phrases.length === 1);
  assert.equal(await double(page, (d) => d.dialogs.length), 1, 'a blank phrase goes without a question');
  await page.close();
});

test('the send preview shows both texts without sending', async () => {
  const page = await env.open({ store: { phrases: PHRASES } });
  await page.click('#previewSend');
  assert.equal(await page.textContent('#previewSystem'), await page.evaluate(() => buildSystemPrompt()));
  assert.equal(await page.textContent('#previewUser'), 'Usa titoli brevi');
  assert.ok(await page.isVisible('#sendPreviewOverlay'));
  await page.click('#sendPreviewOverlay .modal-footer button');
  assert.ok(!(await page.isVisible('#sendPreviewOverlay')));
  await page.evaluate(() => (state.phrases = []));
  await page.fill('#inputText', '<b>testo</b>');
  await page.click('#previewSend');
  assert.equal(await page.textContent('#previewUser'), '<b>testo</b>');
  await page.click('#sendPreviewOverlay .modal-header .icon-btn');
  await page.evaluate(() => (document.getElementById('inputText').value = ''));
  await page.click('#previewSend');
  assert.equal(await page.textContent('#previewUser'), '(testo vuoto)');
  assert.equal((await calls(page, 'format_text')).length, 0);
  await page.close();
});

test('pasting into the output pane cleans the whole pane and stores a manual entry', async () => {
  const page = await env.open();
  await page.fill('#inputText', 'Appunti  della\nriunione');
  await page.evaluate(() => {
    state.lastRun = { provider: 'groq', model: 'm', inputText: 'Appunti  della\nriunione', sentText: 's', unsaved: true };
  });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.server.url.replace(/\/$/, '') });
  await page.evaluate(() => navigator.clipboard.writeText('- punto\n```\n'));
  await page.fill('#outputText', 'Certo! Ecco:\n```markdown\n# Riunione\n');
  await page.focus('#outputText');
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Control+V');
  const saves = await waitCalls(page, 'save_history_entry', 1);
  assert.deepEqual(saves[0].args, {
    category: 'Documentazione tecnica',
    provider: 'manuale',
    model: '',
    inputText: 'Appunti  della\nriunione',
    sentText: 'Appunti  della\nriunione',
    outputMarkdown: '# Riunione\n- punto',
    title: 'Appunti della riunione',
  });
  assert.equal(await page.inputValue('#outputText'), '# Riunione\n- punto\n');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Testo incollato e salvato nello storico.');
  assert.equal(await page.evaluate(() => state.lastRun), null);
  assert.equal(await page.evaluate(() => state.history.length), 1);
  await page.close();
});

test('manual save after the source changed stores an entry without the run', async () => {
  const page = await env.open({ store: { phrases: PHRASES } });
  await page.fill('#inputText', 'nuovo testo');
  await page.fill('#outputText', '# Uscita');
  await page.evaluate(() => {
    state.lastRun = { provider: 'groq', model: 'm', inputText: 'vecchio testo', sentText: 'vecchio', unsaved: true };
  });
  await page.click('#saveHistory');
  const saves = await waitCalls(page, 'save_history_entry', 1);
  assert.equal(saves[0].args.provider, 'manuale');
  assert.equal(saves[0].args.model, '');
  assert.equal(saves[0].args.sentText, 'Usa titoli brevi\n\nnuovo testo');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Salvato nello storico.');
  assert.equal(await page.evaluate(() => state.lastRun.unsaved), false);

  await page.fill('#inputText', 'vecchio testo');
  await page.click('#saveHistory');
  const again = await waitCalls(page, 'save_history_entry', 2);
  assert.equal(again[1].args.provider, 'groq');
  assert.equal(again[1].args.sentText, 'vecchio');

  await page.fill('#inputText', ' ');
  await page.fill('#outputText', ' ');
  await page.click('#saveHistory');
  assert.equal(await page.textContent('#toast'), "Non c'è nulla da salvare.");
  await page.close();
});

test('copy, copy for another AI and export of the output', async () => {
  const page = await env.open({
    store: { settings: settingsWith({}, { copy_context_text: '  Istruzione:  ' }) },
  });
  await page.click('#copyOutput');
  assert.equal(await page.textContent('#toast'), "Non c'è ancora nessun Markdown da copiare.");
  await page.fill('#outputText', '\n# Titolo Finale\n\ntesto\n\n');
  await page.click('#copyOutput');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Markdown copiato negli appunti.');
  assert.equal(await double(page, (d) => d.clipboard), '# Titolo Finale\n\ntesto');

  const copyForAi = async (enabled, text) => {
    await page.evaluate(([e, t]) => Object.assign(state.settings, { copy_context_enabled: e, copy_context_text: t }), [enabled, text]);
    await double(page, (d) => (d.clipboard = ''));
    await page.click('#copyForAi');
    await page.waitForFunction(() => window.__double__.clipboard !== '');
    assert.equal(await page.textContent('#toast'), "Markdown copiato con l'istruzione per il secondo agente AI.");
    return double(page, (d) => d.clipboard);
  };
  assert.equal(await copyForAi(true, '  Istruzione:  '), 'Istruzione:\n\n# Titolo Finale\n\ntesto');
  assert.equal(await copyForAi(false, 'Istruzione:'), '# Titolo Finale\n\ntesto');
  assert.equal(await copyForAi(true, '   '), '# Titolo Finale\n\ntesto');

  await double(page, (d) => (d.savePath = '/tmp/uscita.md'));
  await page.click('#exportOutput');
  const exports = await waitCalls(page, 'export_text_file', 1);
  assert.deepEqual(exports[0].args, { path: '/tmp/uscita.md', content: '# Titolo Finale\n\ntesto\n' });
  const dialogArgs = (await calls(page, 'plugin:dialog|save'))[0].args;
  assert.deepEqual(dialogArgs, {
    defaultPath: 'titolo-finale.md',
    filters: [
      { name: 'Markdown', extensions: ['md'] },
      { name: 'Testo semplice', extensions: ['txt'] },
    ],
  });
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Esportazione completata.');

  await double(page, (d) => d.setReply('export_text_file', { error: 'Impossibile scrivere il file: accesso negato' }));
  await page.click('#exportOutput');
  await page.waitForFunction(() => window.__double__.dialogs.length === 1);
  assert.equal(await double(page, (d) => d.dialogs[0].message), "Errore nell'esportazione: Impossibile scrivere il file: accesso negato");

  await double(page, (d) => (d.savePath = null));
  await page.click('#exportOutput');
  await page.waitForFunction(() => window.__double__.callsOf('plugin:dialog|save').length === 3);
  assert.equal((await calls(page, 'export_text_file')).length, 2, 'a cancelled dialog exports nothing');
  await page.close();
});

test('the rendered view, its empty state and output edits', async () => {
  const page = await env.open();
  await page.click('.tab[data-view=preview]');
  assert.equal(await page.textContent('#previewPane'), 'Nessun contenuto da mostrare.');
  assert.ok(!(await page.isVisible('#outputText')));
  await page.click('.tab[data-view=raw]');
  await page.evaluate(() => (state.lastRun = { provider: 'groq', model: 'm', inputText: '', sentText: '', unsaved: false }));
  await page.fill('#outputText', '# T\n\n<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>');
  assert.equal(await page.evaluate(() => state.lastRun.unsaved), true);
  await page.click('.tab[data-view=preview]');
  assert.equal(await page.textContent('#previewPane h1'), 'T');
  assert.equal(await page.evaluate(() => state.view), 'preview');
  assert.equal(await page.$$eval('.tab.on', (tabs) => tabs.map((t) => t.dataset.view).join()), 'preview');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.$eval('#previewPane img', (img) => img.getAttribute('onerror')), null);
  await page.close();
});
