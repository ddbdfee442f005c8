import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, calls, waitCalls, waitReady, pauseClock } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env.close();
});

const entry = (fields) => ({
  id: '',
  created_at: '',
  category: '',
  provider: '',
  model: '',
  input_text: '',
  sent_text: '',
  output_markdown: '',
  title: '',
  ...fields,
});

// Stored order (oldest first, as the core keeps it), with two entries of the same time.
const HISTORY = [
  entry({ id: 'old', created_at: '2025-12-31T23:59:59+01:00', title: 'Perché vecchia', input_text: 'prima' }),
  entry({
    id: 'gem',
    created_at: '2026-01-01T10:00:00+00:00',
    category: 'Appunti',
    provider: 'gemini',
    model: 'gemini-3.6-flash',
    input_text: 'testo uno',
    sent_text: 'SEGRETO inviato',
    output_markdown: '# Risposta\n\nuno',
    title: 'Verbale riunione',
  }),
  entry({ id: 'man', created_at: '2026-01-01T10:00:00Z', provider: 'manuale', title: '<b>Secondo</b>', output_markdown: 'a mano' }),
  entry({
    id: 'az',
    created_at: '2026-03-05T08:00:00.123456789+00:00',
    category: 'Email formale',
    provider: 'azure',
    model: 'dep1',
    input_text: 'scrivi',
    title: 'Ultima',
  }),
];

async function openHistoryPage(options = {}, timezoneId = 'Europe/Rome') {
  const page = await env.open({ ...options, store: { history: HISTORY, ...(options.store || {}) } });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTimezoneOverride', { timezoneId });
  // Start again under the emulated zone, so that the first drawing uses it.
  await page.reload();
  await waitReady(page);
  return page;
}

const listed = (page) =>
  page.evaluate(() => {
    const empty = document.querySelector('#historyList > .empty');
    if (empty) return empty.textContent;
    return [...document.querySelectorAll('#historyList .history-item')].map((item) => [
      item.querySelector('.h-title').textContent,
      ...[...item.querySelectorAll('.h-meta > *')].map((s) => s.textContent),
    ]);
  });

const search = async (page, query) => {
  await page.fill('#historySearch', query);
};

test('the list: newest first, stable, short dates, escaped texts', async () => {
  const page = await openHistoryPage({ store: { history: HISTORY } });
  await page.click('#toggleHistory');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'historySearch');
  await search(page, '');
  assert.deepEqual(await listed(page), [
    ['Ultima', 'Email formale · Azure OpenAI', '05/03/26, 09:00'],
    ['Verbale riunione', 'Appunti · Google Gemini', '01/01/26, 11:00'],
    ['<b>Secondo</b>', '— · manuale', '01/01/26, 11:00'],
    ['Perché vecchia', '— · n/d', '31/12/25, 23:59'],
  ]);
  assert.equal(await page.locator('#historyList b').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the search: six fields, Unicode case, not accents, not the sent text', async (t) => {
  const page = await openHistoryPage({ store: { history: HISTORY } });
  await page.click('#toggleHistory');
  const rows = [
    { name: 'blanks only count as no query', query: '   ', expected: ['Ultima', 'Verbale riunione', '<b>Secondo</b>', 'Perché vecchia'] },
    { name: 'provider name, any case', query: 'GEMINI', expected: ['Verbale riunione'] },
    { name: 'full provider name', query: 'microsoft', expected: ['Ultima'] },
    { name: 'model', query: 'DEP1', expected: ['Ultima'] },
    { name: 'input text', query: ' testo uno ', expected: ['Verbale riunione'] },
    { name: 'output', query: 'a mano', expected: ['<b>Secondo</b>'] },
    { name: 'category', query: 'email', expected: ['Ultima'] },
    { name: 'manual entries by their provider id', query: 'manuale', expected: ['<b>Secondo</b>'] },
    { name: 'upper-case accented letter', query: 'PERCHÉ', expected: ['Perché vecchia'] },
    { name: 'accents are not ignored', query: 'perche', expected: 'Nessun risultato.' },
    { name: 'the sent text is not searched', query: 'segreto', expected: 'Nessun risultato.' },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      await search(page, row.query);
      const got = await listed(page);
      assert.deepEqual(Array.isArray(got) ? got.map((r) => r[0]) : got, row.expected);
    });
  }
  await page.close();
});

test('an empty history, clearing and deleting', async () => {
  const page = await openHistoryPage({ store: { history: [] } });
  await page.click('#toggleHistory');
  assert.equal(await listed(page), 'Lo storico è vuoto.');
  await page.click('#clearHistory');
  await page.click('#exportAllHistory');
  await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  assert.equal(await page.textContent('#toast'), 'Lo storico è vuoto.');
  const names = (await calls(page)).map((c) => c.cmd);
  assert.ok(!names.includes('clear_history') && !names.includes('plugin:dialog|message') && !names.includes('plugin:dialog|save'));
  await page.close();

  const full = await openHistoryPage({ store: { history: HISTORY } });
  await full.click('#toggleHistory');
  await search(full, 'e'); // deleting keeps the query
  await full.evaluate(() => (window.__double__.askAnswer = false));
  // The no reaches the page within the clock's run, and nothing may follow it.
  await pauseClock(full);
  await full.click('#historyList .history-item:nth-child(2) .h-delete');
  await waitCalls(full, 'plugin:dialog|message', 1);
  await full.clock.runFor(1000);
  assert.equal((await calls(full, 'delete_history_entry')).length, 0);
  await full.clock.resume();
  await full.evaluate(() => (window.__double__.askAnswer = true));
  await full.click('#historyList .history-item:nth-child(2) .h-delete');
  const [del] = await waitCalls(full, 'delete_history_entry', 1);
  assert.deepEqual(del.args, { id: 'gem' });
  await full.waitForFunction(() => document.querySelectorAll('#historyList .history-item').length === 3);
  assert.deepEqual((await listed(full)).map((r) => r[0]), ['Ultima', '<b>Secondo</b>', 'Perché vecchia']);
  assert.ok(await full.evaluate(() => document.getElementById('historyDetailOverlay').classList.contains('hidden')));
  const asked = await full.evaluate(() => window.__double__.dialogs.map((d) => d.message));
  assert.deepEqual(asked, ['Eliminare questa voce dallo storico?', 'Eliminare questa voce dallo storico?']);

  await full.click('#clearHistory');
  await waitCalls(full, 'clear_history', 1);
  await full.waitForFunction(() => document.getElementById('toast').textContent === 'Storico svuotato.');
  await search(full, '');
  assert.equal(await listed(full), 'Lo storico è vuoto.');
  assert.equal(
    await full.evaluate(() => window.__double__.dialogs[2].message),
    "Cancellare tutto lo storico? L'operazione non è reversibile."
  );
  await full.close();
});

test('a failing delete leaves the list as it was', async () => {
  const page = await openHistoryPage({ store: { history: HISTORY }, replies: { delete_history_entry: { error: 'Disco pieno' } } });
  await page.click('#toggleHistory');
  await page.click('#historyList .history-item:first-child .h-delete');
  await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  assert.equal((await listed(page)).length, 4);
  assert.equal(await page.evaluate(() => state.history.length), 4);
  await page.close();
});

test('the whole-history export: oldest first, exact text, the UTC date in the name', async () => {
  // 00:30 on 15 December in Tokyo is still 14 December in UTC.
  const page = await openHistoryPage({ store: { history: HISTORY.slice(1) } }, 'Asia/Tokyo');
  await page.clock.setFixedTime(new Date('2026-12-14T15:30:00Z'));
  await page.evaluate(() => (window.__double__.savePath = '/tmp/storico.md'));
  await page.click('#toggleHistory');
  await page.click('#exportAllHistory');
  const [save] = await waitCalls(page, 'plugin:dialog|save', 1);
  assert.deepEqual(save.args, {
    defaultPath: 'storico-vellora-2026-12-14.md',
    filters: [
      { name: 'Markdown', extensions: ['md'] },
      { name: 'Testo semplice', extensions: ['txt'] },
    ],
  });
  const [exp] = await waitCalls(page, 'export_text_file', 1);
  assert.equal(exp.args.path, '/tmp/storico.md');
  assert.equal(
    exp.args.content,
    [
      '# Verbale riunione',
      '',
      '**Categoria:** Appunti  ',
      '**AI:** Google Gemini (gemini-3.6-flash)  ',
      '**Data:** 1/1/2026, 19:00:00',
      '',
      '## Testo inviato',
      '',
      'SEGRETO inviato',
      '',
      '## Risposta ricevuta',
      '',
      '# Risposta',
      '',
      'uno',
      '',
      '---',
      '',
      '# <b>Secondo</b>',
      '',
      '**Categoria:** —  ',
      '**AI:** manuale  ',
      '**Data:** 1/1/2026, 19:00:00',
      '',
      '## Testo inviato',
      '',
      '_(vuoto)_',
      '',
      '## Risposta ricevuta',
      '',
      'a mano',
      '',
      '---',
      '',
      '# Ultima',
      '',
      '**Categoria:** Email formale  ',
      '**AI:** Azure OpenAI (Microsoft) (dep1)  ',
      '**Data:** 5/3/2026, 17:00:00',
      '',
      '## Testo inviato',
      '',
      'scrivi',
      '',
      '## Risposta ricevuta',
      '',
      '_(vuoto)_',
      '',
    ].join('\n')
  );
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Esportazione completata.');
  await page.close();
});

test('the detail dialog and its three actions', async (t) => {
  const long = 'Un titolo molto lungo che supera abbondantemente i sessanta caratteri, anzi ottanta';
  const history = [
    entry({
      id: 'd1',
      created_at: '2026-02-04T08:05:39+00:00',
      category: 'Appunti',
      provider: 'openai',
      model: 'gpt-5',
      input_text: 'testo originale',
      sent_text: 'In testa\n\ntesto originale',
      output_markdown: '# Titolo\n\n[sito](https://example.com)',
      title: long,
    }),
    entry({ id: 'd2', created_at: '2026-02-04T09:00:00+00:00', category: 'Rimossa', provider: '', input_text: 'solo input' }),
  ];
  const page = await openHistoryPage({ store: { history } });
  await page.click('#toggleHistory');

  await t.test('opening shows title, meta, sent text and the rendered answer', async () => {
    await page.click('#historyList .history-item:nth-child(2) .h-title');
    // The answer renders in a worker, into a shadow root (which the locator
    // looks into).
    await page.waitForSelector('#detailOutput h1');
    const heading = await page.textContent('#detailOutput h1');
    const shown = await page.evaluate(() => ({
      open: !document.getElementById('historyDetailOverlay').classList.contains('hidden'),
      title: document.getElementById('detailTitle').textContent,
      meta: document.getElementById('detailMeta').textContent,
      input: document.getElementById('detailInput').textContent,
    }));
    shown.heading = heading;
    assert.deepEqual(shown, {
      open: true,
      title: long,
      meta: 'Appunti · OpenAI (ChatGPT) (gpt-5) · 4/2/2026, 09:05:39',
      input: 'In testa\n\ntesto originale',
      heading: 'Titolo',
    });
  });

  await t.test('export of the entry', async () => {
    await page.evaluate(() => (window.__double__.savePath = '/tmp/voce.md'));
    await page.click('#exportSingleEntry');
    const [save] = await waitCalls(page, 'plugin:dialog|save', 1);
    const name = save.args.defaultPath;
    assert.equal(name, 'un-titolo-molto-lungo-che-supera-abbondantemente-i-sessanta-.md');
    assert.ok(name.length - 3 <= 60);
    const [exp] = await waitCalls(page, 'export_text_file', 1);
    assert.ok(exp.args.content.startsWith('# ' + long + '\n\n**Categoria:** Appunti  \n**AI:** OpenAI (ChatGPT) (gpt-5)  \n'));
    assert.ok(exp.args.content.endsWith('## Risposta ricevuta\n\n# Titolo\n\n[sito](https://example.com)\n'));
  });

  await t.test('copy of the answer', async () => {
    await page.click('#copyDetailOutput');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Risposta copiata negli appunti.');
    assert.equal(await page.evaluate(() => window.__double__.clipboard), '# Titolo\n\n[sito](https://example.com)');
  });

  await t.test('loading into the editor', async () => {
    await page.evaluate(() => {
      state.lastRun = { provider: 'x', model: '', inputText: '', sentText: '', unsaved: true };
      document.getElementById('category').value = 'documentazione-tecnica';
    });
    await page.click('#loadDetailIntoEditor');
    const loaded = await page.evaluate(() => ({
      input: document.getElementById('inputText').value,
      output: document.getElementById('outputText').value,
      category: document.getElementById('category').value,
      lastRun: state.lastRun,
      detailOpen: !document.getElementById('historyDetailOverlay').classList.contains('hidden'),
      panelShown: !document.getElementById('historyPanel').classList.contains('hidden'),
      count: document.getElementById('inputCount').textContent,
    }));
    assert.deepEqual(loaded, {
      input: 'testo originale',
      output: '# Titolo\n\n[sito](https://example.com)',
      category: 'appunti',
      lastRun: null,
      detailOpen: false,
      panelShown: false,
      count: '15 caratteri · 2 parole',
    });
    assert.equal((await calls(page, 'save_settings')).length, 0);
  });

  await t.test('an entry without title, provider or answer; a category that no longer exists', async () => {
    await page.click('#toggleHistory');
    await page.click('#historyList .history-item:nth-child(1)');
    assert.equal(await page.textContent('#detailTitle'), 'Senza titolo');
    assert.equal(await page.textContent('#detailMeta'), 'Rimossa · n/d · 4/2/2026, 10:00:00');
    assert.equal(await page.textContent('#detailInput'), 'solo input');
    await page.click('#exportSingleEntry');
    const saves = await waitCalls(page, 'plugin:dialog|save', 2);
    assert.equal(saves[1].args.defaultPath, 'voce.md');
    const exps = await waitCalls(page, 'export_text_file', 2);
    assert.ok(exps[1].args.content.startsWith('# Senza titolo\n'));
    assert.ok(exps[1].args.content.endsWith('## Risposta ricevuta\n\n_(vuoto)_\n'));
    await page.click('#loadDetailIntoEditor');
    assert.equal(await page.inputValue('#category'), 'appunti');
  });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a long answer's detail keeps its size and its buttons' place from opening until the answer is drawn", async () => {
  let text = '';
  for (let i = 0; text.length < 200 * 1024; i++) text += `Punto ${i}: il budget è approvato.\n\n`;
  const page = await openHistoryPage({ store: { history: [entry({ id: 'long', output_markdown: text, title: 'Lunga' })] } });
  await page.click('#toggleHistory');
  await page.waitForSelector('#historyList .history-item');
  const place = () => {
    const rect = (id) => document.getElementById(id).getBoundingClientRect();
    return { box: Math.round(rect('detailOutput').height), button: Math.round(rect('exportSingleEntry').top) };
  };
  // Read in the same task as the click: the worker's answer cannot be there.
  const opened = await page.evaluate(`(() => {
    document.querySelector('#historyList .history-item').click();
    return (${place})();
  })()`);
  await page.waitForSelector('#detailOutput p:has-text("Punto 5719:")', { state: 'attached', timeout: 60000 });
  assert.deepEqual(await page.evaluate(`(${place})()`), opened);
  assert.ok(opened.box > 200, `the box is ${opened.box} px high`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a long answer inserted a part at a time is laid out as its whole HTML set at once', async () => {
  let text = '';
  for (let i = 0; text.length < 120 * 1024; i++) {
    text += i % 40 === 0 ? `## Parte ${i}\n\n` : i % 7 === 0 ? `- voce ${i}\n- altra voce\n\n` : `Punto ${i}: il budget è approvato.\n\n`;
  }
  const page = await openHistoryPage({ store: { history: [entry({ id: 'long', output_markdown: text, title: 'Lunga' })] } });
  await page.click('#toggleHistory');
  await page.click('#historyList .history-item');
  await page.waitForFunction(
    () => {
      const host = document.querySelector('#detailOutput .md-host');
      return host !== null && host.shadowRoot.querySelectorAll('p').length > 2500;
    },
    null,
    { timeout: 60000 },
  );
  await page.waitForTimeout(500);
  const tops = () => {
    const body = document.querySelector('#detailOutput .md-host').shadowRoot.querySelector('.md-body');
    const origin = document.getElementById('detailOutput').getBoundingClientRect().top;
    return { html: body.textContent.length, tops: [...body.querySelectorAll('h2, p, li')].map((n) => Math.round(n.getBoundingClientRect().top - origin)) };
  };
  const sliced = await page.evaluate(`(${tops})()`);
  const atOnce = await page.evaluate(`(() => {
    const body = document.querySelector('#detailOutput .md-host').shadowRoot.querySelector('.md-body');
    body.innerHTML = renderMarkdown(${JSON.stringify(text)});
    return (${tops})();
  })()`);
  assert.equal(sliced.tops.length, atOnce.tops.length);
  assert.deepEqual(sliced, atOnce);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the panel toggles by button, shortcut and close button, keeping its search', async () => {
  const page = await openHistoryPage({ store: { history: HISTORY } });
  const shown = () => page.evaluate(() => !document.getElementById('historyPanel').classList.contains('hidden'));
  await page.keyboard.press('Control+h');
  assert.equal(await shown(), true);
  await search(page, 'gemini');
  await page.keyboard.press('Control+H');
  assert.equal(await shown(), false);
  await page.click('#toggleHistory');
  assert.equal(await shown(), true);
  assert.equal(await page.inputValue('#historySearch'), 'gemini');
  assert.equal((await listed(page)).length, 1);
  await page.click('#closeHistory');
  assert.equal(await shown(), false);
  // Escape from the focused search field hides the panel and keeps the query.
  await page.click('#toggleHistory');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'historySearch');
  await page.keyboard.press('Escape');
  assert.equal(await shown(), false);
  assert.equal(await page.inputValue('#historySearch'), 'gemini');
  await page.keyboard.press('Control+h');
  assert.equal((await listed(page)).length, 1);
  await page.close();
});

test('a long history: the search and the cards stay right when a reply replaces the list', async () => {
  // Stored in no particular time order; every seventh entry mentions the query.
  const long = Array.from({ length: 300 }, (_, i) => {
    const n = (i * 37) % 300;
    return entry({
      id: `e${n}`,
      created_at: new Date(Date.UTC(2025, 5, 1) + n * 60000).toISOString(),
      provider: 'manuale',
      title: `Voce ${n}`,
      input_text: n % 7 === 0 ? `testo con la Parola Cercata ${n}` : `testo ${n}`,
    });
  });
  const newestFirst = (pred) =>
    Array.from({ length: 300 }, (_, k) => 299 - k).filter(pred).map((n) => `Voce ${n}`);
  const page = await openHistoryPage({ store: { history: long } });
  await page.click('#toggleHistory');
  const cards = () => page.evaluate(() => document.querySelectorAll('#historyList .history-item').length);
  // The list takes its cards a batch at a time as it is scrolled to its end.
  const titles = async () => {
    for (let shown = -1; shown !== (await cards()); ) {
      shown = await cards();
      await page.evaluate(() => {
        const list = document.getElementById('historyList');
        list.scrollTop = list.scrollHeight;
      });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    }
    return (await listed(page)).map((r) => r[0]);
  };
  assert.deepEqual(await titles(), newestFirst(() => true));

  await search(page, 'parola cercata');
  assert.deepEqual(await titles(), newestFirst((n) => n % 7 === 0));
  // The same query again shows the very same cards, in the same order.
  const same = await page.evaluate(() => {
    const before = [...document.querySelectorAll('#historyList .history-item')];
    renderHistory();
    const after = [...document.querySelectorAll('#historyList .history-item')];
    return after.length === before.length && after.every((el, i) => el === before[i]);
  });
  assert.ok(same);

  // A save brings a new list holding a new match, newest of all.
  await page.fill('#inputText', 'Nuova nota con la parola cercata');
  // The open panel covers the button.
  await page.evaluate(() => document.getElementById('saveHistory').click());
  await waitCalls(page, 'save_history_entry', 1);
  await page.waitForFunction(() => state.history.length === 301);
  assert.deepEqual(await titles(), ['Nuova nota con la parola cercata', ...newestFirst((n) => n % 7 === 0)]);
  // A delete brings another: the deleted match is gone, the search still holds.
  await page.evaluate(() => (window.__double__.askAnswer = true));
  await page.click('#historyList .history-item:nth-child(2) .h-delete');
  await waitCalls(page, 'delete_history_entry', 1);
  await page.waitForFunction(() => state.history.length === 300);
  assert.deepEqual(await titles(), ['Nuova nota con la parola cercata', ...newestFirst((n) => n % 7 === 0 && n !== 294)]);
  await search(page, 'voce 29');
  assert.deepEqual(await titles(), newestFirst((n) => String(n).startsWith('29') && n !== 294));
  await page.close();
});

test('a long list takes its cards as it is scrolled, and a delete far down keeps its place', async () => {
  const long = Array.from({ length: 300 }, (_, n) =>
    entry({ id: `e${n}`, created_at: new Date(Date.UTC(2025, 5, 1) + n * 60000).toISOString(), title: `Voce ${n}` })
  );
  const page = await openHistoryPage({ store: { history: long } });
  await page.click('#toggleHistory');
  const cards = () => page.evaluate(() => document.querySelectorAll('#historyList .history-item').length);
  const newest = (count) => Array.from({ length: count }, (_, k) => `Voce ${299 - k}`);
  assert.equal(await cards(), 60);
  assert.deepEqual((await listed(page)).map((r) => r[0]), newest(60));
  // The search looks at every entry, not only those with a card in the list.
  await search(page, 'voce 3');
  assert.deepEqual((await listed(page)).map((r) => r[0]), ['Voce 39', 'Voce 38', 'Voce 37', 'Voce 36', 'Voce 35', 'Voce 34', 'Voce 33', 'Voce 32', 'Voce 31', 'Voce 30', 'Voce 3']);
  await search(page, '');
  for (let depth = 60; depth < 300; depth += 60) {
    await page.evaluate(() => {
      const list = document.getElementById('historyList');
      list.scrollTop = list.scrollHeight;
    });
    await page.waitForFunction((d) => document.querySelectorAll('#historyList .history-item').length > d, depth);
  }
  assert.deepEqual((await listed(page)).map((r) => r[0]), newest(300));

  await page.evaluate(() => (window.__double__.askAnswer = true));
  const scrolled = await page.evaluate(() => {
    document.querySelector('#historyList .history-item:nth-child(250)').scrollIntoView();
    return document.getElementById('historyList').scrollTop;
  });
  await page.click('#historyList .history-item:nth-child(250) .h-delete');
  const [del] = await waitCalls(page, 'delete_history_entry', 1);
  assert.deepEqual(del.args, { id: 'e50' });
  await page.waitForFunction(() => state.history.length === 299);
  assert.equal(await cards(), 299);
  // Deep in the list still, not back among the first batch's cards.
  assert.ok((await page.evaluate(() => document.getElementById('historyList').scrollTop)) > scrolled / 2);
  await page.close();
});
