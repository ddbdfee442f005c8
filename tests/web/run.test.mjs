import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, calls, waitCalls, double, settle, pauseClock } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env.close();
});

const settings = (providers) => ({
  providers,
  active_provider: '',
  timeout_secs: 120,
  strict_markdown: false,
  copy_context_enabled: true,
  copy_context_text: '',
  last_category: '',
  imported_legacy: false,
});

const OLLAMA = { ollama: { enabled: true, api_key: '', model: '', base_url: '', api_version: '' } };

// The page's clock is steered by the test so that the elapsed seconds are exact.
async function openRunPage(options = {}) {
  const page = await env.open({ ...options, store: { settings: settings(OLLAMA), ...(options.store || {}) } });
  await page.evaluate(() => {
    window.__now = 0;
    performance.now = () => window.__now;
  });
  return page;
}

const setClock = (page, ms) => page.evaluate((v) => (window.__now = v), ms);

const status = (page) =>
  page.evaluate(() => {
    const s = document.getElementById('statusLine');
    return { text: s.textContent, cls: s.className };
  });

const controls = (page) =>
  page.evaluate(() => ({
    formatDisabled: document.getElementById('formatBtn').disabled,
    cancelShown: !document.getElementById('cancelBtn').classList.contains('hidden'),
    providerDisabled: document.getElementById('provider').disabled,
    outputReadOnly: document.getElementById('outputText').readOnly,
  }));

const emit = (page, event) => double(page, (d, ev) => d.emit(d.channelOf('format_text', 'onEvent'), ev), event);

async function startRun(page, text = 'Appunti della riunione') {
  await page.fill('#inputText', text);
  await page.click('#formatBtn');
  return waitCalls(page, 'format_text', 1);
}

const waitStatus = (page, text) =>
  page.waitForFunction((t) => document.getElementById('statusLine').textContent === t, text, { timeout: 5000 });

test('a streamed run: ticker texts, counters, controls, then the cleaned answer saved', async () => {
  const page = await openRunPage({ hold: ['format_text'], store: { answer: 'Ecco il documento:\n\n# Titolo\n\nCorpo' } });
  const [call] = await startRun(page, '  Appunti della riunione \n');
  assert.equal(call.args.providerId, 'ollama');
  assert.equal(call.args.userText, 'Appunti della riunione');
  assert.equal(call.args.systemPrompt, 'Trasforma il testo in documentazione tecnica.');
  assert.match(call.args.onEvent, /^__CHANNEL__:\d+$/);
  assert.match(call.args.requestId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

  assert.deepEqual(await status(page), { text: 'In attesa di Ollama (llama3.2)… 0s', cls: 'status busy' });
  assert.deepEqual(await controls(page), { formatDisabled: true, cancelShown: true, providerDisabled: true, outputReadOnly: true });

  await setClock(page, 2500); // 2.5 s rounds half up
  await page.waitForFunction(() => document.getElementById('statusLine').textContent.endsWith('3s'));
  assert.equal((await status(page)).text, 'In attesa di Ollama (llama3.2)… 3s');

  const chunk = 'x'.repeat(12000);
  await emit(page, { type: 'delta', text: chunk });
  await emit(page, { type: 'unknown', text: 'ignored' });
  await emit(page, { type: 'delta', text: 'àé' });
  await page.waitForFunction(() => document.getElementById('outputText').value.length === 12002);
  assert.equal(await page.textContent('#outputCount'), '12.002 caratteri');
  await setClock(page, 4000);
  await waitStatus(page, 'Ollama sta scrivendo… 12.002 caratteri · 4s');
  assert.equal((await status(page)).cls, 'status busy');

  await setClock(page, 6400);
  await double(page, (d) => d.release('format_text'));
  await waitStatus(page, 'Completato in 6s con Ollama · salvato nello storico.');
  assert.equal((await status(page)).cls, 'status');
  assert.equal(await page.inputValue('#outputText'), '# Titolo\n\nCorpo\n');
  assert.deepEqual(await controls(page), { formatDisabled: false, cancelShown: false, providerDisabled: false, outputReadOnly: false });

  const [save] = await calls(page, 'save_history_entry');
  assert.deepEqual(save.args, {
    category: 'Documentazione tecnica',
    provider: 'ollama',
    model: 'llama3.2',
    inputText: 'Appunti della riunione',
    sentText: 'Appunti della riunione',
    outputMarkdown: '# Titolo\n\nCorpo',
    title: 'Appunti della riunione',
  });
  assert.equal(await page.locator('#historyList .history-item').count(), 1);
  // Saved, so the next run replaces the text without a question.
  assert.equal(await page.evaluate(() => state.lastRun.unsaved), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the output follows the stream only while scrolled near its end', async () => {
  const page = await openRunPage({ hold: ['format_text'] });
  await startRun(page);
  const line = 'riga di testo\n';
  await emit(page, { type: 'delta', text: line.repeat(400) });
  await page.waitForFunction(() => document.getElementById('outputText').value.length > 0);
  const atEnd = () =>
    page.evaluate(() => {
      const o = document.getElementById('outputText');
      return { gap: o.scrollHeight - o.scrollTop - o.clientHeight, top: o.scrollTop };
    });
  assert.ok((await atEnd()).gap < 1, 'follows while at the end');

  await page.evaluate(() => (document.getElementById('outputText').scrollTop = 0));
  await emit(page, { type: 'delta', text: line.repeat(50) });
  await page.waitForFunction((n) => document.getElementById('outputText').value.length === n, line.length * 450);
  assert.equal((await atEnd()).top, 0, 'stays where the user scrolled');

  await double(page, (d) => d.release('format_text'));
  await page.waitForFunction(() => !document.getElementById('formatBtn').disabled);
  await page.close();
});

test('the preview follows the stream at most every 250 ms while shown', async () => {
  const page = await openRunPage({ hold: ['format_text'] });
  await page.click('.tab[data-view="preview"]');
  await page.evaluate(() => {
    // Counts the renderings of the preview while streaming: the first one
    // makes the answer's host, the later ones change its shadow root's body.
    window.__renders = 0;
    const pane = document.getElementById('previewPane');
    const inBody = new MutationObserver(() => (window.__renders += 1));
    new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.addedNodes) {
          if (!node.classList || !node.classList.contains('md-host')) continue;
          window.__renders += 1;
          inBody.observe(node.shadowRoot.querySelector('.md-body'), { childList: true });
        }
      }
    }).observe(pane, { childList: true });
  });
  // On the page's clock the pieces come 25 ms apart, half a second in all, so
  // each one is drawn into the text area before the next arrives.
  await pauseClock(page);
  await startRun(page);
  await page.evaluate(() => (window.__renders = 0));
  for (let i = 0; i < 20; i += 1) {
    await emit(page, { type: 'delta', text: i === 0 ? '# Uno\n' : 'testo ' });
    await page.clock.runFor(25);
  }
  await page.clock.runFor(300);
  await page.waitForFunction(() => {
    const host = document.querySelector('#previewPane .md-host');
    return host !== null && host.shadowRoot.querySelector('h1') !== null;
  });
  const renders = await page.evaluate(() => window.__renders);
  assert.ok(renders >= 1 && renders <= 2, `rendered ${renders} times for 20 pieces`);
  await double(page, (d) => d.release('format_text'));
  await page.clock.runFor(1000);
  await page.waitForFunction(() => !document.getElementById('formatBtn').disabled);
  await page.close();
});

test('how a run ends: warnings, cancel, failure, a failing silent save', async (t) => {
  const rows = [
    {
      name: 'warnings',
      events: [
        { type: 'delta', text: 'parziale' },
        { type: 'warning', message: 'Risposta troncata.' },
        { type: 'warning', message: 'Filtro di sicurezza.' },
      ],
      reply: { value: 'Testo **finale**' },
      status: { text: 'Completato in 2s, con avvisi: Risposta troncata. Filtro di sicurezza.', cls: 'status warn' },
      output: 'Testo **finale**\n',
      saved: true,
      unsaved: false,
    },
    {
      name: 'cancelled by the user',
      events: [{ type: 'delta', text: '```markdown\nparz' }],
      cancel: true,
      reply: { error: '__cancelled__' },
      status: { text: 'Richiesta interrotta. Il testo parziale non è stato salvato.', cls: 'status warn' },
      output: '```markdown\nparz',
      saved: false,
      unsaved: true,
    },
    {
      name: 'failed',
      events: [{ type: 'delta', text: 'inizio' }],
      reply: { error: 'Chiave API non valida (HTTP 401).' },
      status: { text: 'Errore: Chiave API non valida (HTTP 401).', cls: 'status err' },
      dialog: 'Chiave API non valida (HTTP 401).',
      output: 'inizio',
      saved: false,
      unsaved: null,
    },
    {
      name: 'succeeded but the silent save failed',
      events: [],
      reply: { value: 'Risposta' },
      saveError: 'Scrittura di history.json non riuscita: disco pieno',
      status: { text: 'Completato in 2s con Ollama · non salvato nello storico.', cls: 'status warn' },
      toast: 'Errore nel salvataggio: Scrittura di history.json non riuscita: disco pieno',
      output: 'Risposta\n',
      saved: false,
      unsaved: true,
    },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const replies = row.saveError ? { save_history_entry: { error: row.saveError } } : {};
      const page = await openRunPage({ hold: ['format_text'], replies });
      await startRun(page);
      for (const ev of row.events) await emit(page, ev);
      const streamed = row.events.filter((e) => e.type === 'delta').map((e) => e.text).join('');
      await page.waitForFunction((s) => document.getElementById('outputText').value === s, streamed);
      if (row.cancel) {
        await page.click('#cancelBtn');
        const [cancel] = await waitCalls(page, 'cancel_request', 1);
        const [run] = await calls(page, 'format_text');
        assert.deepEqual(cancel.args, { requestId: run.args.requestId });
      }
      await double(page, (d, spec) => d.setReply('format_text', spec), row.reply);
      await setClock(page, 1500);
      await double(page, (d) => d.release('format_text'));
      await page.waitForFunction(() => !document.getElementById('formatBtn').disabled);

      assert.deepEqual(await status(page), row.status);
      assert.equal(await page.inputValue('#outputText'), row.output);
      const saves = await calls(page, 'save_history_entry');
      assert.equal(saves.length, row.saveError ? 1 : row.saved ? 1 : 0);
      assert.equal(await page.evaluate(() => state.history.length), row.saved ? 1 : 0);
      assert.equal(await page.evaluate(() => (state.lastRun ? state.lastRun.unsaved : null)), row.unsaved);
      assert.equal(await page.evaluate(() => state.running), null);
      const dialogs = await page.evaluate(() => window.__double__.dialogs);
      assert.deepEqual(dialogs, row.dialog ? [{ message: row.dialog, title: 'Vellora', kind: 'error', ask: false }] : []);
      if (row.toast) {
        assert.equal(await page.textContent('#toast'), row.toast);
        assert.ok(await page.evaluate(() => document.getElementById('toast').classList.contains('err')));
      }
      await page.close();
    });
  }
});

test('while the error dialog is open the run still holds the controls', async () => {
  const page = await openRunPage({ hold: ['plugin:dialog|message'], replies: { format_text: { error: 'Timeout.' } } });
  await startRun(page);
  await waitCalls(page, 'plugin:dialog|message', 1);
  assert.deepEqual(await status(page), { text: 'Errore: Timeout.', cls: 'status err' });
  assert.deepEqual(await controls(page), { formatDisabled: true, cancelShown: true, providerDisabled: true, outputReadOnly: true });
  await double(page, (d) => d.release('plugin:dialog|message'));
  await page.waitForFunction(() => !document.getElementById('formatBtn').disabled);
  assert.equal(await page.evaluate(() => state.running), null);
  await page.close();
});

test('an unsaved output asks before it is overwritten; a blank one does not', async () => {
  const page = await openRunPage({ replies: { format_text: { error: '__cancelled__' } } });
  await startRun(page);
  await waitStatus(page, 'Richiesta interrotta. Il testo parziale non è stato salvato.');
  // Cancelled before any text: the area is blank, so the next run asks nothing.
  await page.click('#formatBtn');
  await waitCalls(page, 'format_text', 2);
  await page.waitForFunction(() => !document.getElementById('formatBtn').disabled);
  assert.deepEqual(await page.evaluate(() => window.__double__.dialogs), []);

  await page.evaluate(() => {
    document.getElementById('outputText').value = 'testo parziale';
    window.__double__.askAnswer = false;
  });
  // The no reaches the page within the clock's run, and no run may follow it.
  await pauseClock(page);
  await page.click('#formatBtn');
  await waitCalls(page, 'plugin:dialog|message', 1);
  await page.clock.runFor(1000);
  const dialogs = await page.evaluate(() => window.__double__.dialogs);
  assert.deepEqual(dialogs, [
    {
      message: 'Il testo nel riquadro Markdown non è stato salvato nello storico. Sovrascriverlo?',
      title: 'Vellora',
      kind: 'warning',
      ask: true,
    },
  ]);
  assert.equal((await calls(page, 'format_text')).length, 2, 'a no keeps the text');
  assert.equal(await page.inputValue('#outputText'), 'testo parziale');

  await page.evaluate(() => (window.__double__.askAnswer = true));
  await page.click('#formatBtn');
  await page.clock.runFor(1000);
  await waitCalls(page, 'format_text', 3);
  await page.close();
});

test('the checks before sending', async (t) => {
  const rows = [
    {
      name: 'blank source text',
      providers: OLLAMA,
      input: '  \n ',
      toast: 'Scrivi o incolla prima il testo da riorganizzare.',
      settingsOpen: false,
      focus: 'inputText',
    },
    {
      name: 'no enabled provider',
      providers: {},
      input: 'testo',
      toast: null,
      settingsOpen: true,
      selected: 'OpenAI (ChatGPT)',
    },
    {
      name: 'custom provider without its endpoint',
      providers: { custom: { enabled: true, api_key: '', model: 'm', base_url: '', api_version: '' } },
      input: 'testo',
      toast: 'Personalizzato (OpenAI-compatibile) non è ancora configurato: inserisci la chiave API.',
      settingsOpen: true,
      selected: 'Personalizzato (OpenAI-compatibile)',
    },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const page = await env.open({ store: { settings: settings(row.providers) } });
      await page.fill('#inputText', row.input);
      await page.keyboard.press('Control+Enter');
      // The checks use no timer: what they do is done once the page settles.
      await settle(page);
      assert.equal((await calls(page, 'format_text')).length, 0);
      const seen = await page.evaluate(() => ({
        toast: document.getElementById('toast').classList.contains('hidden') ? null : document.getElementById('toast').textContent,
        settingsOpen: !document.getElementById('settingsOverlay').classList.contains('hidden'),
        providersTab: !document.getElementById('tabProviders').classList.contains('hidden'),
        selected: (document.querySelector('#providerList .sel') || {}).textContent || null,
        focus: document.activeElement && document.activeElement.id,
      }));
      assert.equal(seen.toast, row.toast);
      assert.equal(seen.settingsOpen, row.settingsOpen);
      if (row.settingsOpen) {
        assert.equal(seen.providersTab, true);
        assert.equal(seen.selected, row.selected);
      }
      if (row.focus) assert.equal(seen.focus, row.focus);
      await page.close();
    });
  }
});

test('a source text edited during the run is saved as an entry without a run', async () => {
  const page = await openRunPage({ hold: ['format_text'], store: { answer: 'Risposta' } });
  await startRun(page, 'prima versione');
  await page.fill('#inputText', 'seconda versione');
  await double(page, (d) => d.release('format_text'));
  const [save] = await waitCalls(page, 'save_history_entry', 1);
  assert.deepEqual(
    [save.args.provider, save.args.model, save.args.inputText, save.args.sentText],
    ['manuale', '', 'seconda versione', 'seconda versione']
  );
  await page.close();
});

test('a burst larger than one write of the pane', async (t) => {
  const line = 'una riga della risposta, abbastanza lunga da contare\n';
  const burst = line.repeat(1000);
  // Every value the pane shows at a frame, to check it was always a beginning of the stream.
  const watch = (page) =>
    page.evaluate(() => {
      window.__seen = [];
      const look = () => {
        window.__seen.push(document.getElementById('outputText').value);
        requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
  const seenPrefixes = (page, text) =>
    page.evaluate((s) => window.__seen.every((v) => s.startsWith(v)), text);

  await t.test('streamed, then cancelled: the pane holds all that came', async () => {
    const page = await openRunPage({ hold: ['format_text'] });
    await startRun(page);
    await watch(page);
    await emit(page, { type: 'delta', text: burst });
    await emit(page, { type: 'delta', text: 'coda' });
    await page.waitForFunction((n) => document.getElementById('outputText').value.length === n, burst.length + 4);
    assert.equal(await page.inputValue('#outputText'), burst + 'coda');
    assert.ok(await seenPrefixes(page, burst + 'coda'));
    await double(page, (d) => d.setReply('format_text', { error: '__cancelled__' }));
    await double(page, (d) => d.release('format_text'));
    await page.waitForFunction(() => !document.getElementById('formatBtn').disabled);
    assert.equal(await page.inputValue('#outputText'), burst + 'coda');
    await page.close();
  });

  await t.test('cancelled before the pane took it all: nothing streamed is lost', async () => {
    const page = await openRunPage({ hold: ['format_text'] });
    await startRun(page);
    await double(
      page,
      (d, text) => {
        d.emit(d.channelOf('format_text', 'onEvent'), { type: 'delta', text });
        d.setReply('format_text', { error: '__cancelled__' });
        d.release('format_text');
      },
      burst
    );
    await page.waitForFunction(() => !document.getElementById('formatBtn').disabled);
    assert.equal(await page.inputValue('#outputText'), burst);
    await page.close();
  });

  await t.test('answered at once: the cleaned answer is shown and saved', async () => {
    const page = await openRunPage({ hold: ['format_text'] });
    await startRun(page);
    await watch(page);
    await double(
      page,
      (d, text) => {
        d.emit(d.channelOf('format_text', 'onEvent'), { type: 'delta', text: '```markdown\n' + text + '```' });
        d.setReply('format_text', { value: '```markdown\n' + text + '```' });
        d.release('format_text');
      },
      burst
    );
    await page.waitForFunction(() => !document.getElementById('formatBtn').disabled);
    assert.equal(await page.inputValue('#outputText'), burst);
    const [save] = await waitCalls(page, 'save_history_entry', 1);
    assert.equal(save.args.outputMarkdown, burst.trim());
    const seen = await page.evaluate(() => window.__seen);
    assert.ok(seen.every((v) => ('```markdown\n' + burst + '```').startsWith(v) || v === burst), 'the pane showed only a beginning of the stream, then the answer');
    await page.close();
  });
});

// The run's model is the one its request carries: the status line and the
// history entry never name another, however the replies are timed.
test('a start while the settings save is answered waits for it, and names its new model', async () => {
  const page = await openRunPage({ store: { answer: 'Risposta' } });
  await page.fill('#inputText', 'Appunti della riunione');
  await page.click('#openSettings');
  await page.fill('#pModel', 'qwen3');
  await double(page, (d) => d.hold('save_settings'));
  await page.click('#saveSettings');
  await waitCalls(page, 'save_settings', 1);
  await double(page, (d) => d.hold('format_text'));
  await page.keyboard.press('Control+Enter');
  await settle(page);
  assert.equal((await calls(page, 'format_text')).length, 0, 'the run started before the save was answered');
  await double(page, (d) => d.release('save_settings'));
  await waitCalls(page, 'format_text', 1);
  await waitStatus(page, 'In attesa di Ollama (qwen3)… 0s');
  await double(page, (d) => d.release('format_text'));
  const [save] = await waitCalls(page, 'save_history_entry', 1);
  assert.equal(save.args.model, 'qwen3');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the model the gateway names at the start is the one shown and stored', async () => {
  const page = await openRunPage({ hold: ['format_text'], store: { answer: 'Risposta' } });
  await startRun(page);
  await waitStatus(page, 'In attesa di Ollama (llama3.2)… 0s');
  await emit(page, { type: 'start', model: 'gemma3' });
  await waitStatus(page, 'In attesa di Ollama (gemma3)… 0s');
  await double(page, (d) => d.release('format_text'));
  const [save] = await waitCalls(page, 'save_history_entry', 1);
  assert.equal(save.args.model, 'gemma3');
  assert.equal(await page.evaluate(() => state.lastRun.model), 'gemma3');
  await page.close();
});
