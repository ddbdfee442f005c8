// The real window as a screen reader reads it: the AT-SPI tree of the
// application (GTK's and the page's objects, which WebKit exposes) and the
// events it sends, read with pyatspi over the test session's accessibility
// bus. One row a behaviour, in the order a person would meet them: the
// fields' names, the switches' and tabs' states, the toasts and the status
// line said as they change, where the focus is during and after a run, the
// history entries as a named list, the icon-only buttons' names, the
// provider rows' state, the key's "Mostra" and the settings tabs. The rows
// click by name, at the extents the tree gives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil } from './lib/app.mjs';
import { openAccessibility } from './lib/atspi.mjs';
import { startFakeProvider, customProviderSettings } from './lib/fake_provider.mjs';

const entry = (id, created_at, title) => ({
  id,
  created_at,
  title,
  category: 'Appunti',
  provider: 'manuale',
  model: '',
  input_text: `sorgente di ${title}`,
  sent_text: '',
  output_markdown: `# ${title}`,
});
const HISTORY = [
  entry('e-1', '2026-03-01T09:00:00Z', 'Verbale di marzo'),
  entry('e-2', '2026-03-02T09:00:00Z', 'Lettera al fornitore'),
  entry('e-3', '2026-03-03T09:00:00Z', 'Note sul rilascio'),
];
const PHRASES = [
  { id: 'p-1', text: 'Rispondi in italiano.', enabled: true, position: 'head' },
  { id: 'p-2', text: 'Usa elenchi puntati.', enabled: false, position: 'tail' },
];
const RUN_NAME = 'Personalizzato';
const SOURCE = 'riunione di martedì: budget approvato, rilascio a marzo';

let provider;
let app;
let a11y;

before(async () => {
  // Pieces far enough apart for the run's two phases and its buttons to be seen.
  provider = await startFakeProvider({ deltas: ['# Riunione\n', '- Budget approvato\n', '- Rilascio a marzo\n'], delayMs: 900 });
  const settings = customProviderSettings(provider);
  // A second provider shown on the main screen but not set up: no key.
  settings.providers.openai = { enabled: true, api_key: '', model: '', base_url: '', api_version: '' };
  app = await launchApp({ label: 'accessibility', settings, files: { 'history.json': HISTORY, 'phrases.json': PHRASES } });
  a11y = await openAccessibility(app.child.pid);
  // The page's objects, read once: the engine sends events for what was read.
  await a11y.one({ role: 'document web' }, 'the page in the tree');
  await a11y.tree();
});

after(async () => {
  await a11y?.close();
  await app?.stop();
  provider?.close();
});

async function click(query) {
  const [x, y] = await a11y.centreOf(query);
  execFileSync('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1']);
}

const has = (node, state) => node.states.includes(state);

// A child added to a live region (or an alert) whose text holds `text`,
// among the events since `since`.
async function liveAddition(since, live, text, what, ms = 8000) {
  return waitUntil(
    async () =>
      (await a11y.events(since)).find(
        (e) => e.type === 'object:children-changed:add' && e.live === live && e.data && (e.data.text || '').includes(text),
      ),
    what,
    ms,
  );
}

async function focusedName() {
  const node = await a11y.focused();
  return node ? `${node.role}: ${node.name}` : 'nothing';
}

// The focus once it has come to `expected`, or where it is after a while:
// the engine's tree follows the page's focus moves a little later.
async function settledFocus(expected) {
  try {
    return await waitUntil(async () => (await focusedName()) === expected && expected, `the focus on ${expected}`, 3000);
  } catch {
    return focusedName();
  }
}

// Each row opens what it reads, so that a row that fails leaves the next
// ones their own verdict.
async function historyPanelShown() {
  if ((await a11y.find({ attribute: { id: 'historySearch' }, showing: true })).length === 0) app.key('ctrl+h');
  await a11y.one({ attribute: { id: 'historySearch' }, showing: true }, 'the history panel', 5000);
}

async function settingsShown() {
  if ((await a11y.find({ attribute: { id: 'saveSettings' }, showing: true })).length === 0) {
    app.key('Escape');
    app.key('ctrl+comma');
  }
  await a11y.one({ attribute: { id: 'saveSettings' }, showing: true }, 'the settings dialog', 5000);
}

// What the run row sees of the focus, for the focus row to judge.
const runFocus = { during: null, after: null };

const ROWS = [
  {
    name: 'the phrase fields, their check boxes and the output area have names of their own',
    async check() {
      const fields = await a11y.find({ role: 'entry', within: { attribute: { id: 'phrasesList' } } });
      assert.deepEqual(
        fields.map((f) => [f.name, f.text]),
        PHRASES.map((p) => ['Frase standard', p.text]),
      );
      const boxes = await a11y.find({ role: 'check box', within: { attribute: { id: 'phrasesList' } } });
      assert.deepEqual(
        boxes.map((b) => b.name),
        PHRASES.map((p) => `Includi a ogni invio: ${p.text}`),
      );
      const [output] = await a11y.find({ attribute: { id: 'outputText' } });
      assert.equal(output.name, 'Markdown');
    },
  },
  {
    name: 'the position switches are radio groups whose on half is checked',
    async check() {
      const halves = async (label) => (await a11y.find({ name: label, showing: true })).map((n) => [n.role, has(n, 'checked')]);
      // The two phrases' switches, then the new phrase's.
      assert.deepEqual(await halves('In testa'), [['radio button', true], ['radio button', false], ['radio button', false]]);
      assert.deepEqual(await halves('In coda'), [['radio button', false], ['radio button', true], ['radio button', true]]);
      const [group] = await a11y.find({ attribute: { id: 'newPhrasePos' } });
      assert.equal(group.name, 'Posizione della nuova frase');
      const newHead = (await a11y.find({ name: 'In testa', showing: true }))[2];
      const [x, y, w, h] = newHead.extents;
      execFileSync('xdotool', ['mousemove', '--sync', String(x + w / 2), String(y + h / 2), 'click', '1']);
      await waitUntil(async () => (await halves('In testa'))[2]?.[1] === true, 'the new phrase at the head', 5000);
      assert.equal((await halves('In coda'))[2][1], false);
    },
  },
  {
    name: 'the result tabs say which one is selected',
    async check() {
      const state = async () => {
        const found = [];
        for (const name of ['Testo', 'Anteprima']) {
          const [tab] = await a11y.find({ role: 'page tab', name });
          found.push([name, tab ? has(tab, 'selected') : null]);
        }
        return found;
      };
      assert.deepEqual(await state(), [['Testo', true], ['Anteprima', false]]);
      await click({ role: 'page tab', name: 'Anteprima' });
      await waitUntil(async () => (await state())[1][1] === true, 'Anteprima selected', 5000);
      assert.deepEqual(await state(), [['Testo', false], ['Anteprima', true]]);
      await click({ role: 'page tab', name: 'Testo' });
      await waitUntil(async () => (await state())[0][1] === true, 'Testo selected again', 5000);
    },
  },
  {
    name: 'an error toast is an alert, said each time it shows, the same text twice too',
    async check() {
      const message = 'Scrivi o incolla prima il testo da riorganizzare.';
      for (const time of ['first', 'second']) {
        const since = await a11y.mark();
        await click({ role: 'push button', name_contains: 'Formatta' });
        const seen = await liveAddition(since, 'assertive', message, `the ${time} error toast said`);
        assert.equal(seen.source.role, 'notification');
      }
    },
  },
  {
    name: "the status line is a live region that says a run's start, its text arriving and its end",
    async check() {
      await click({ attribute: { id: 'inputText' } });
      await app.paste(SOURCE);
      const since = await a11y.mark();
      await click({ role: 'push button', name_contains: 'Formatta' });
      // The focus while the run goes on, for the focus row.
      await waitUntil(async () => (await a11y.find({ role: 'push button', name: 'Interrompi', showing: true })).length > 0, 'the cancel button');
      runFocus.during = await settledFocus('push button: Interrompi');
      await waitUntil(() => app.json('history.json')?.length === HISTORY.length + 1, 'the run saved', 20000);
      runFocus.after = await settledFocus(`push button: Formatta con ${RUN_NAME}`);
      await liveAddition(since, 'polite', `In attesa di ${RUN_NAME}`, "the run's start said");
      await liveAddition(since, 'polite', `${RUN_NAME} sta scrivendo…`, 'the arriving text said');
      const end = await liveAddition(since, 'polite', 'Completato in', "the run's end said", 20000);
      assert.match(end.data.text, /salvato nello storico\./);
      // The ticking seconds are shown, not said: one announcement a phase.
      const said = (await a11y.events(since)).filter((e) => e.type === 'object:children-changed:add' && e.live === 'polite');
      assert.equal(said.length, 3, said.map((e) => e.data.text).join(' | '));
    },
  },
  {
    name: 'a run started from the focused format button keeps the focus: on "Interrompi", then back',
    async check() {
      assert.equal(runFocus.during, 'push button: Interrompi');
      assert.equal(runFocus.after, `push button: Formatta con ${RUN_NAME}`);
    },
  },
  {
    name: 'the history entries are a named list of items, named by title and date, that open',
    async check() {
      await historyPanelShown();
      const list = await a11y.one({ attribute: { id: 'historyList' } }, 'the history list');
      assert.equal(`${list.role}: ${list.name}`, 'list: Storico');
      const items = await waitUntil(async () => {
        const found = await a11y.items({ within: { attribute: { id: 'historyList' } } });
        return found.length === HISTORY.length + 1 && found;
      }, 'the entries as list items', 5000);
      const titles = [SOURCE, ...HISTORY.map((e) => e.title).reverse()];
      items.forEach((item, i) => {
        assert.match(item.name, /, \d{2}\/\d{2}\/\d{2}, \d{2}:\d{2}$/);
        assert.ok(item.name.startsWith(`${titles[i]}, `), `${item.name} is not entry ${titles[i]}`);
        assert.equal(`${item.position} of ${item.count}`, `${i + 1} of ${items.length}`);
        assert.equal(item.description, 'Invio per aprire la voce');
      });
    },
  },
  {
    name: 'every icon-only button says what it does',
    async check() {
      await historyPanelShown();
      const panelButtons = async (name) => a11y.find({ role: 'push button', name, within: { attribute: { id: 'historyPanel' } } });
      assert.equal((await panelButtons('Chiudi')).length, 1);
      assert.equal((await panelButtons('Elimina voce')).length, HISTORY.length + 1);
      assert.equal((await a11y.find({ role: 'push button', name: 'Elimina frase' })).length, PHRASES.length);
      // The entry's dialog and the send preview open with the focus on their close button.
      await click({ role: 'list item', name_contains: HISTORY[2].title });
      await waitUntil(async () => (await a11y.find({ role: 'dialog', showing: true })).length > 0, 'the entry dialog', 5000);
      assert.equal(await focusedName(), 'push button: Chiudi');
      app.key('Escape');
      app.key('ctrl+h');
      await waitUntil(async () => (await a11y.find({ role: 'dialog', showing: true })).length === 0, 'the entry dialog closed', 5000);
      await click({ role: 'push button', name: 'Anteprima invio' });
      await waitUntil(async () => (await a11y.find({ role: 'dialog', showing: true })).length > 0, 'the send preview', 5000);
      assert.equal(await focusedName(), 'push button: Chiudi');
      app.key('Escape');
      await settingsShown();
      assert.equal((await a11y.find({ role: 'push button', name: 'Chiudi', within: { role: 'dialog', name: 'Impostazioni' } })).length, 1);
      // Nowhere a button named by its glyph.
      assert.deepEqual(await a11y.find({ name: '✕' }), []);
    },
  },
  {
    name: 'the provider rows say whether the provider is set up',
    async check() {
      await settingsShown();
      const rows = await a11y.find({ role: 'list item', within: { role: 'list box', name: 'AI' } });
      assert.equal(rows.length, 12);
      // Set up: the loopback provider; shown on the main screen without a key: OpenAI.
      assert.deepEqual(
        rows.filter((r) => /configurato/.test(r.name)).map((r) => r.name),
        ['Personalizzato (OpenAI-compatibile) · configurato · predefinita'],
      );
    },
  },
  {
    name: 'the key\'s "Mostra" is a toggle that says whether the key is shown',
    async check() {
      await settingsShown();
      const toggle = async () => (await a11y.find({ attribute: { id: 'pKeyToggle' } }))[0];
      const before = await toggle();
      assert.equal(`${before.role}: ${before.name}`, 'toggle button: Mostra');
      assert.equal(has(before, 'pressed'), false);
      await click({ attribute: { id: 'pKeyToggle' } });
      await waitUntil(async () => has(await toggle(), 'pressed'), 'Mostra pressed', 5000);
      assert.equal((await a11y.find({ attribute: { id: 'pKey' } }))[0].role, 'entry');
      await click({ attribute: { id: 'pKeyToggle' } });
      await waitUntil(async () => !has(await toggle(), 'pressed'), 'Mostra released', 5000);
    },
  },
  {
    name: 'the settings tabs say which one is selected',
    async check() {
      await settingsShown();
      const selected = async () =>
        (await a11y.find({ role: 'page tab', within: { role: 'dialog', name: 'Impostazioni' } })).filter((t) => has(t, 'selected')).map((t) => t.name);
      assert.deepEqual(await selected(), ['AI e chiavi API']);
      await click({ role: 'page tab', name: 'Generale' });
      await waitUntil(async () => (await selected()).join() === 'Generale', 'Generale selected', 5000);
    },
  },
  {
    name: 'the second-agent instruction in "Generale" has a name',
    async check() {
      await settingsShown();
      await click({ role: 'page tab', name: 'Generale' });
      const area = await a11y.one({ attribute: { id: 'copyContextText' }, showing: true }, 'the instruction field', 5000);
      assert.equal(area.name, 'Istruzione per "Copia per un\'altra AI"');
    },
  },
  {
    name: 'a success toast is said when the reader is free',
    async check() {
      const since = await a11y.mark();
      await click({ role: 'push button', name: 'Salva', within: { role: 'dialog', name: 'Impostazioni' } });
      const seen = await liveAddition(since, 'polite', 'Impostazioni salvate.', 'the success toast said');
      assert.equal(seen.source.role, 'status bar');
    },
  },
];

test('the window as a screen reader reads it', async (t) => {
  for (const row of ROWS) await t.test(row.name, row.check);
});
