import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, calls, waitCalls, double } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env.close();
});

const RECORDS = ['get_catalog', 'load_categories', 'load_history', 'load_phrases', 'load_settings'];

test('start-up waits for the app info, then loads the five records together and renders', async () => {
  const page = await env.open({ hold: ['get_app_info'], waitReady: false });
  await waitCalls(page, 'get_app_info');
  assert.deepEqual((await calls(page)).map((c) => c.cmd), ['get_app_info'], 'nothing else before the app info');
  // The Markdown libraries come after start-up; what asks for them before
  // gets them then, unless its target has been given other content meanwhile.
  assert.equal(await page.evaluate(() => typeof window.marked), 'undefined');
  await page.evaluate(() => {
    renderMarkdownInto($('previewPane'), '# presto');
    clearMarkdownInto($('previewPane'));
    renderMarkdownInto($('detailOutput'), '**dopo**');
  });
  // The rendered answer is in a shadow root of its own, inside the target;
  // each rendered block takes the direction of its own text.
  await page.waitForFunction(() => {
    const host = $('detailOutput').querySelector('.md-host');
    return host !== null && host.shadowRoot.querySelector('.md-body').innerHTML === '<p dir="auto"><strong>dopo</strong></p>\n';
  });
  assert.equal(await page.evaluate(() => $('previewPane').innerHTML), '');
  await double(page, (d) => {
    d.unhold('get_app_info');
    d.release('get_app_info');
  });
  await page.waitForFunction(() => document.activeElement.id === 'inputText');
  const names = (await calls(page)).map((c) => c.cmd);
  assert.deepEqual(names.slice(1, 6).sort(), RECORDS);
  assert.equal(await page.textContent('#appVersion'), 'v2.0.0');
  assert.equal(await page.textContent('#modKey'), 'Ctrl');
  assert.equal(await page.$eval('#category', (s) => s.options.length), 2);
  assert.equal(await page.textContent('#inputCount'), '0 caratteri · 0 parole');
  assert.equal(await page.textContent('#phrasesSummary'), 'nessuna attiva');
  assert.equal(
    await page.textContent('#statusLine'),
    "Configura almeno un'AI per iniziare (Impostazioni → AI e chiavi API)."
  );
  assert.ok(await page.$eval('#toast', (t) => t.classList.contains('hidden')));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a failing start-up call stops start-up with its message', async (t) => {
  const rows = [
    { name: 'app info fails', replies: { get_app_info: { error: 'dati illeggibili' } }, version: '', text: 'dati illeggibili', records: 0 },
    { name: 'history fails', replies: { load_history: { error: 'storico rotto' } }, version: 'v2.0.0', text: 'storico rotto', records: 5 },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const page = await env.open({ replies: row.replies, waitReady: false });
      await page.waitForFunction(() => window.__double__.dialogs.length > 0);
      const dialogs = await double(page, (d) => d.dialogs);
      assert.deepEqual(dialogs, [{ message: "Errore durante l'avvio: " + row.text, title: 'Vellora', kind: 'error', ask: false }]);
      assert.equal(await page.textContent('#appVersion'), row.version);
      assert.equal((await calls(page)).filter((c) => RECORDS.includes(c.cmd)).length, row.records);
      assert.equal(await page.$eval('#category', (s) => s.options.length), 0, 'nothing rendered');
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'inputText');
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});

test('the first failure is shown without waiting for the slower calls', async () => {
  const page = await env.open({
    hold: ['load_settings'],
    replies: { load_phrases: { error: 'frasi rotte' } },
    waitReady: false,
  });
  await page.waitForFunction(() => window.__double__.dialogs.length > 0);
  assert.equal(await double(page, (d) => d.heldCount('load_settings')), 1, 'settings still on their way');
  assert.equal(await double(page, (d) => d.dialogs[0].message), "Errore durante l'avvio: frasi rotte");
  await page.close();
});

test('the import toast and a configured provider leave the status alone', async () => {
  const page = await env.open({
    store: {
      appInfo: { version: '2.0.0', data_dir: '/d', os: 'windows', legacy_imported: true },
      settings: { providers: { ollama: { enabled: true } }, strict_markdown: true, copy_context_enabled: true, copy_context_text: '' },
    },
  });
  assert.equal(await page.textContent('#toast'), 'Importati storico, categorie e chiave Gemini dal vecchio Prosewright.');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');
  assert.equal(await page.textContent('#statusLine'), 'Pronto.');
  await page.close();
});
