// What the page gives screen readers, in the page's own terms: the live
// regions take each message as a new child (the engine announces additions),
// the ticking counts stay out of them, toggles keep their ARIA state with
// their look, names follow the text they name, the history's items carry
// their place, and a run keeps the focus on its buttons. The real window's
// reading of the same is tests/e2e/accessibility.test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, waitCalls, double, settle, pauseClock } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env.close();
});

const OLLAMA = { ollama: { enabled: true, api_key: '', model: '', base_url: '', api_version: '' } };
const settings = { providers: OLLAMA, active_provider: 'ollama' };

const entry = (id, created_at, title) => ({
  id,
  created_at,
  title,
  category: 'Appunti',
  provider: 'manuale',
  model: '',
  input_text: title,
  sent_text: '',
  output_markdown: '# ' + title,
});

// The live region's child that a screen reader is told of, and what it says.
const statusChild = (page) =>
  page.evaluate(() => {
    const said = document.getElementById('statusLine').firstElementChild;
    if (window.__lastSaid__ === undefined) window.__lastSaid__ = null;
    const fresh = said !== window.__lastSaid__;
    window.__lastSaid__ = said;
    const hidden = said.querySelector('[aria-hidden="true"]');
    return { fresh, said: said.firstChild.nodeValue, hidden: hidden ? hidden.textContent : null, shown: said.textContent };
  });

test('the status line: a new child for each message, the same one twice too; the ticking counts shown, not said', async () => {
  const page = await env.open({ store: { settings, answer: '# Fatto' }, hold: ['format_text'] });
  assert.equal(await page.getAttribute('#statusLine', 'role'), 'status');
  await page.evaluate(() => {
    window.__now = 0;
    performance.now = () => window.__now;
  });
  await page.fill('#inputText', 'appunti');
  await page.click('#formatBtn');
  await waitCalls(page, 'format_text', 1);
  const rows = [
    { name: 'the start', step: () => {}, expected: { fresh: true, said: 'In attesa di Ollama (llama3.2)…', hidden: ' 0s', shown: 'In attesa di Ollama (llama3.2)… 0s' } },
    {
      name: 'a tick',
      step: () => page.evaluate(() => (window.__now = 3000)),
      wait: '3s',
      expected: { fresh: false, said: 'In attesa di Ollama (llama3.2)…', hidden: ' 3s', shown: 'In attesa di Ollama (llama3.2)… 3s' },
    },
    {
      name: 'text arriving',
      step: () => double(page, (d) => d.emit(d.channelOf('format_text', 'onEvent'), { type: 'delta', text: 'abc' })),
      wait: 'caratteri · 3s',
      expected: { fresh: true, said: 'Ollama sta scrivendo…', hidden: ' 3 caratteri · 3s', shown: 'Ollama sta scrivendo… 3 caratteri · 3s' },
    },
    {
      name: 'the end',
      step: () => double(page, (d) => d.release('format_text')),
      wait: 'storico.',
      expected: { fresh: true, said: 'Completato in 3s con Ollama · salvato nello storico.', hidden: null, shown: 'Completato in 3s con Ollama · salvato nello storico.' },
    },
    { name: 'the same message again', step: () => page.evaluate(() => setStatus('Completato in 3s con Ollama · salvato nello storico.')), expected: null },
  ];
  for (const row of rows) {
    await row.step();
    if (row.wait) await page.waitForFunction((w) => document.getElementById('statusLine').textContent.endsWith(w), row.wait, { timeout: 5000 });
    await settle(page);
    const seen = await statusChild(page);
    assert.deepEqual(seen, row.expected || { ...rows[3].expected }, row.name);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the toast: errors in its alert, other messages in its status, each a new child, emptied when hidden', async () => {
  const page = await env.open({});
  await pauseClock(page);
  const regions = () =>
    page.evaluate(() => {
      const [alert, status] = document.getElementById('toast').children;
      const shown = alert.firstElementChild || status.firstElementChild;
      const fresh = shown !== null && shown !== window.__lastToast__;
      window.__lastToast__ = shown;
      return {
        roles: [alert.getAttribute('role'), status.getAttribute('role')],
        alert: alert.textContent,
        status: status.textContent,
        fresh,
        cls: document.getElementById('toast').className,
      };
    });
  const rows = [
    { name: 'an error', call: ['Copia non riuscita: x', true], expected: { alert: 'Copia non riuscita: x', status: '', fresh: true, cls: 'toast err' } },
    { name: 'the same error again', call: ['Copia non riuscita: x', true], expected: { alert: 'Copia non riuscita: x', status: '', fresh: true, cls: 'toast err' } },
    { name: 'a success', call: ['Impostazioni salvate.', false], expected: { alert: '', status: 'Impostazioni salvate.', fresh: true, cls: 'toast' } },
    { name: 'hidden after its time', wait: 2800, expected: { alert: '', status: '', fresh: false, cls: 'toast hidden' } },
  ];
  for (const row of rows) {
    if (row.call) await page.evaluate(([message, isError]) => toast(message, isError), row.call);
    if (row.wait) await page.clock.runFor(row.wait);
    assert.deepEqual(await regions(), { roles: ['alert', 'status'], ...row.expected }, row.name);
  }
  await page.close();
});

test('toggles keep their ARIA state with their look, and names follow the text they name', async () => {
  const page = await env.open({
    store: { settings, phrases: [{ id: 'p', text: 'Rispondi in italiano.', enabled: true, position: 'head' }] },
  });
  const state = () =>
    page.evaluate(() => {
      const pick = (sel, attr) => [...document.querySelectorAll(sel)].map((b) => `${b.textContent}:${b.getAttribute(attr)}:${b.classList.contains('on')}`);
      const check = document.querySelector('#phrasesList input[type=checkbox]');
      return {
        tabs: pick('.tab', 'aria-selected'),
        phraseSwitch: pick('#phrasesList .seg button', 'aria-checked'),
        newSwitch: pick('#newPhrasePos button', 'aria-checked'),
        check: check.getAttribute('aria-label'),
        item: check.closest('li').getAttribute('aria-label'),
      };
    });
  assert.deepEqual(await state(), {
    tabs: ['Testo:true:true', 'Anteprima:false:false'],
    phraseSwitch: ['In testa:true:true', 'In coda:false:false'],
    newSwitch: ['In testa:false:false', 'In coda:true:true'],
    check: 'Includi a ogni invio: Rispondi in italiano.',
    item: 'Rispondi in italiano.',
  });
  await page.click('.tab[data-view="preview"]');
  await page.click('#phrasesList .seg button[data-pos="tail"]');
  await page.click('#newPhrasePos button[data-pos="head"]');
  await page.fill('#phrasesList .phrase-text', 'Usa elenchi puntati.');
  assert.deepEqual(await state(), {
    tabs: ['Testo:false:false', 'Anteprima:true:true'],
    phraseSwitch: ['In testa:false:false', 'In coda:true:true'],
    newSwitch: ['In testa:true:true', 'In coda:false:false'],
    check: 'Includi a ogni invio: Usa elenchi puntati.',
    item: 'Usa elenchi puntati.',
  });

  await page.keyboard.press('Control+,');
  await page.waitForSelector('#settingsOverlay:not(.hidden)');
  const dialog = () =>
    page.evaluate(() => ({
      tabs: [...document.querySelectorAll('.stab')].map((b) => `${b.textContent}:${b.getAttribute('aria-selected')}`),
      show: `${document.getElementById('pKeyToggle')?.textContent}:${document.getElementById('pKeyToggle')?.getAttribute('aria-pressed')}`,
    }));
  await page.click('.provider-row:has-text("OpenAI")');
  assert.deepEqual(await dialog(), { tabs: ['AI e chiavi API:true', 'Categorie:false', 'Generale:false'], show: 'Mostra:false' });
  await page.click('#pKeyToggle');
  await page.click('.stab[data-tab="tabGeneral"]');
  assert.deepEqual(await dialog(), { tabs: ['AI e chiavi API:false', 'Categorie:false', 'Generale:true'], show: 'Nascondi:true' });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the history items carry their place among all the list shows, after a search too', async () => {
  const history = [
    entry('a', '2026-03-01T09:00:00Z', 'Verbale di marzo'),
    entry('b', '2026-03-02T09:00:00Z', 'Lettera al fornitore'),
    entry('c', '2026-03-03T09:00:00Z', 'Verbale di aprile'),
  ];
  const page = await env.open({ store: { history } });
  await page.click('#toggleHistory');
  const places = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#historyList .history-item')].map(
        (i) => `${i.getAttribute('role')} ${i.getAttribute('aria-posinset')}/${i.getAttribute('aria-setsize')} ${i.getAttribute('aria-label').split(',')[0]}`,
      ),
    );
  assert.equal(await page.getAttribute('#historyList', 'role'), 'list');
  assert.deepEqual(await places(), ['listitem 1/3 Verbale di aprile', 'listitem 2/3 Lettera al fornitore', 'listitem 3/3 Verbale di marzo']);
  await page.fill('#historySearch', 'verbale');
  await page.waitForFunction(() => document.querySelectorAll('#historyList .history-item').length === 2);
  assert.deepEqual(await places(), ['listitem 1/2 Verbale di aprile', 'listitem 2/2 Verbale di marzo']);
  await page.close();
});

test('a run keeps the focus: from the format button to the cancel button and back; from the source it stays', async () => {
  const rows = [
    { name: 'started from the focused format button', start: ['#formatBtn', 'Enter'], during: 'cancelBtn', after: 'formatBtn' },
    { name: 'started with the shortcut in the source', start: ['#inputText', 'Control+Enter'], during: 'inputText', after: 'inputText' },
  ];
  for (const row of rows) {
    const page = await env.open({ store: { settings, answer: '# Fatto' }, hold: ['format_text'] });
    await page.fill('#inputText', 'appunti');
    await page.focus(row.start[0]);
    await page.keyboard.press(row.start[1]);
    await waitCalls(page, 'format_text', 1);
    assert.equal(await page.evaluate(() => document.activeElement.id), row.during, `${row.name}: during the run`);
    await double(page, (d) => d.release('format_text'));
    await page.waitForFunction(() => !document.getElementById('formatBtn').disabled);
    assert.equal(await page.evaluate(() => document.activeElement.id), row.after, `${row.name}: after the run`);
    await page.close();
  }
});
