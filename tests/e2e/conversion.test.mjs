// The whole road of a conversion in the real application: a text typed into
// the editor, the shortcut pressed, the answer streamed from a loopback
// provider, cleaned and stored in "history.json" with the request that was
// sent; a run stopped with Escape stores nothing; a key written in clear into
// the settings file is stored protected once the application has started,
// and still opens after a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, waitUntil } from './lib/app.mjs';
import { startFakeProvider } from './lib/fake_provider.mjs';

const CLEAR_KEY = 'sk-e2e-in-chiaro-4f1c9a';
const STRICT_RULES = [
  'Regole di output:',
  '- Restituisci esclusivamente il documento Markdown finale, senza frasi introduttive o conclusive e senza commenti sul lavoro svolto.',
  "- Non racchiudere l'intero documento in un blocco di codice ```markdown.",
  "- Mantieni la lingua del testo originale e non omettere informazioni.",
].join('\n');

let provider;
let app;

// The same answer for every run, in pieces a while apart: long enough to stop
// the second run with Escape before its first piece arrives.
const ANSWER = [
  'Ecco il documento riorganizzato:\n\n```mark',
  'down\n# Riunione di martedì\n\n- Budget approvato\n',
  '- Rilascio a marzo\n- Demo: Luca\n```\n',
];
const CLEANED = '# Riunione di martedì\n\n- Budget approvato\n- Rilascio a marzo\n- Demo: Luca';

before(async () => {
  provider = await startFakeProvider({ deltas: ANSWER, delayMs: 700 });
  app = await launchApp({
    label: 'conversion',
    settings: {
      providers: {
        custom: { enabled: true, api_key: CLEAR_KEY, model: 'e2e-model', base_url: provider.baseUrl, api_version: '' },
      },
      active_provider: 'custom',
      timeout_secs: 30,
    },
    files: {
      'phrases.json': [
        { id: 'testa', text: '  Rispondi in italiano.  ', enabled: true, position: 'head' },
        { id: 'spenta', text: 'Frase spenta', enabled: false, position: 'head' },
        { id: 'coda', text: 'Usa elenchi puntati.', enabled: true, position: 'altrove' },
      ],
    },
  });
});

after(async () => {
  await app?.stop();
  provider?.close();
});

// What the page must send for a source text: the first category's prompt with
// the strict rules, and the text between the enabled head and tail phrases.
function expectedRequest(source) {
  const [first] = app.json('categories.json');
  return {
    category: first.label,
    system: `${first.prompt.trim()}\n\n${STRICT_RULES}`,
    user: `Rispondi in italiano.\n\n${source.trim()}\n\nUsa elenchi puntati.`,
  };
}

test('a clear key in the settings file is stored protected after the start', async () => {
  await app.screenshot('started');
  console.log(`# page drawn ${app.drawnAfterMs} ms after the start`);
  const stored = app.json('settings.json');
  assert.ok(stored, 'settings.json reads as JSON');
  const key = stored.providers.custom.api_key;
  assert.equal(typeof key, 'string');
  assert.notEqual(key, '');
  assert.ok(!key.includes(CLEAR_KEY), `the key is still in clear: ${key}`);
  assert.ok(!JSON.stringify(stored).includes(CLEAR_KEY));
  assert.equal(stored.providers.custom.base_url, provider.baseUrl);
});

test('a typed text is formatted with the shortcut and the cleaned answer is stored', async () => {
  const source = '  Appunti riunione di martedi: budget approvato, rilascio a marzo, Luca prepara la demo.  ';
  app.focusEditor();
  app.type(source);
  await app.screenshot('typed');
  app.key('ctrl+Return');
  await waitUntil(() => provider.requests().length === 1, 'the request');
  await app.screenshot('waiting-for-the-answer', { settleMs: 500 });
  const history = await waitUntil(() => app.json('history.json')?.length === 1 && app.json('history.json'), 'the entry');
  await app.screenshot('answered');

  const expected = expectedRequest(source);
  const [request] = provider.requests();
  assert.equal(request.line, 'POST /v1/chat/completions HTTP/1.1');
  assert.equal(request.headers['authorization'], `Bearer ${CLEAR_KEY}`);
  assert.equal(request.headers['user-agent'], 'Vellora/2.0.0');
  assert.equal(request.headers['content-type'], 'application/json');
  assert.equal(request.headers['accept'], '*/*');
  assert.equal(request.headers['x-title'], undefined);
  // Compact, keys in ascending order at every level, texts sent unchanged.
  assert.equal(
    request.body,
    JSON.stringify({
      messages: [
        { content: expected.system, role: 'system' },
        { content: expected.user, role: 'user' },
      ],
      model: 'e2e-model',
      stream: true,
    }),
  );

  const [entry] = history;
  assert.deepEqual(Object.keys(entry), [
    'id', 'created_at', 'category', 'provider', 'model', 'input_text', 'sent_text', 'output_markdown', 'title',
  ]);
  assert.match(entry.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.match(entry.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
  assert.equal(entry.category, expected.category);
  assert.equal(entry.provider, 'custom');
  assert.equal(entry.model, 'e2e-model');
  assert.equal(entry.input_text, source.trim());
  assert.equal(entry.sent_text, expected.user);
  // The courtesy line and the wrapping fence are gone; the pane's text is stored trimmed.
  assert.equal(entry.output_markdown, CLEANED);
  assert.equal(entry.title, source.trim().slice(0, 70).replace(/\s+/g, ' ').trim());
});

test('a run stopped with Escape ends without a history entry', async () => {
  app.key('ctrl+Return');
  await waitUntil(() => provider.requests().length === 2, 'the second request');
  app.key('Escape');
  await app.screenshot('cancelled');

  // A third run can start only once the second has ended in the page, after
  // any save of its answer; so when the third request arrives, the history
  // already holds all that the second run stored.
  app.key('ctrl+Return');
  await waitUntil(() => provider.requests().length === 3, 'the third request');
  assert.equal(app.json('history.json').length, 1, 'the stopped run stored an entry');
  const history = await waitUntil(() => app.json('history.json')?.length === 2 && app.json('history.json'), 'the entry');
  await app.screenshot('third-run');
  assert.equal(history[1].output_markdown, CLEANED);
});

test('after a restart the protected key is still sent and the history is kept', async () => {
  const sealed = app.json('settings.json').providers.custom.api_key;
  await app.stop({ keep: true });
  app = await launchApp({ label: 'restart', reuse: app.root });
  assert.equal(app.json('settings.json').providers.custom.api_key.includes(CLEAR_KEY), false);
  app.focusEditor();
  app.type('Di nuovo, dopo il riavvio.');
  app.key('ctrl+Return');
  await waitUntil(() => provider.requests().length === 4, 'the request after the restart');
  const history = await waitUntil(() => app.json('history.json')?.length === 3 && app.json('history.json'), 'the entry');
  await app.screenshot('after-restart');
  assert.equal(provider.requests()[3].headers['authorization'], `Bearer ${CLEAR_KEY}`);
  assert.equal(history[2].output_markdown, CLEANED);
  assert.equal(history[2].input_text, 'Di nuovo, dopo il riavvio.');
  assert.ok(sealed && !sealed.includes(CLEAR_KEY));
});
