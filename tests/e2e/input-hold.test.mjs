// Keys and clicks at a person's pace into a page that takes each key far
// slower than they come: a source of 1 MB, or the settings dialog while a
// 1 MB answer streams in. The page falls seconds behind the keyboard, and
// still every key must reach the field it was typed into, once and in order,
// before any click made after it acts. Each row runs twice: on a small source
// and an idle page (the control), where the page keeps up, and on the slow
// page; both must come out the same, and as typed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil, setClipboard, keyRepeat } from './lib/app.mjs';
import { startFakeProvider, customProviderSettings } from './lib/fake_provider.mjs';

let app;
let provider;

// The answer: 1 MB in a hundred pieces, 100 ms apart.
const PIECE = 'riga della risposta che arriva a pezzi\n'.repeat(256);

before(async () => {
  provider = await startFakeProvider({ deltas: Array(100).fill(PIECE), delayMs: 100 });
  app = await launchApp({
    label: 'input-hold',
    settings: { ...customProviderSettings(provider), timeout_secs: 300 },
    files: { 'phrases.json': [] },
  });
  keyRepeat(false);
});

after(async () => {
  if (app) keyRepeat(true);
  await app?.stop();
  provider?.close();
});

// Points of the default 1280×820 window, as fractions: the source, the new
// phrase field and its "Aggiungi", "Salva nello storico"; in the settings
// dialog the "Modello" and "Endpoint" fields and "Salva".
const SOURCE = [0.25, 0.5];
const PHRASE = [0.16, 715 / 820];
const ADD_PHRASE = [0.4375, 715 / 820];
const SAVE = [1174 / 1280, 773 / 820];
const MODEL = [0.553, 0.428];
const ENDPOINT = [0.603, 0.542];
const SETTINGS_SAVE = [0.826, 0.88];

function sourceText(bytes) {
  const line = 'testo sorgente di prova, abbastanza lungo da pesare\n';
  return line.repeat(Math.ceil(bytes / line.length)).trimEnd();
}

const sh = (script) => execFileSync('sh', ['-c', script], { encoding: 'utf8' });
const click = (point) => `xdotool mousemove ${app.pointAt(...point).join(' ')} click 1`;
const typed = (keys, gapMs) => `xdotool type --delay ${gapMs} '${keys}'`;

async function newEntry(saved) {
  const history = await waitUntil(() => {
    const h = app.json('history.json');
    return h && h.length > saved && h;
  }, 'the saved entry', 120000);
  return history.at(-1);
}

// Puts `bytes` of text into the source and waits until the page has it.
async function fillSource(bytes) {
  await setClipboard(sourceText(bytes));
  app.click(...SOURCE);
  app.key('ctrl+a', 'ctrl+v');
  const saved = app.json('history.json')?.length ?? 0;
  app.click(...SAVE);
  await newEntry(saved);
}

// Runs `script` in one shell, so nothing of the test's own comes between its
// keys and clicks, and returns the entry its last click on "Salva nello
// storico" saved.
async function playThenSaved(script) {
  const saved = app.json('history.json')?.length ?? 0;
  sh(`${script} && ${click(SAVE)}`);
  return newEntry(saved);
}

const BURSTS = ['ab', 'cde', 'fg', 'hij', 'kl', 'mno', 'pq', 'rst'];

const rows = [
  {
    name: '20 keys at 37 a second, then at once "Salva nello storico"',
    async play(bytes) {
      await fillSource(bytes);
      const entry = await playThenSaved(`${click(SOURCE)} && xdotool key ctrl+End && ${typed('qwertyuiopasdfghjklz', 27)}`);
      return { tail: entry.input_text.slice(sourceText(bytes).length), head: entry.input_text.startsWith(sourceText(bytes)) };
    },
    expected: { tail: 'qwertyuiopasdfghjklz', head: true },
  },
  {
    name: '16 keys at 10 a second, then at once "Salva nello storico"',
    async play(bytes) {
      await fillSource(bytes);
      const entry = await playThenSaved(`${click(SOURCE)} && xdotool key ctrl+End && ${typed('zxcvbnmlkjhgfdsa', 100)}`);
      return { tail: entry.input_text.slice(sourceText(bytes).length), head: entry.input_text.startsWith(sourceText(bytes)) };
    },
    expected: { tail: 'zxcvbnmlkjhgfdsa', head: true },
  },
  {
    name: 'bursts alternating by clicks between the source and a phrase field',
    async play(bytes) {
      await fillSource(bytes);
      const phrases = app.json('phrases.json').length;
      const steps = BURSTS.map((keys, i) =>
        i % 2 === 0
          ? `${click(SOURCE)} && xdotool key ctrl+End && ${typed(keys, 30)}`
          : `${click(PHRASE)} && xdotool key End && ${typed(keys, 30)}`,
      );
      const entry = await playThenSaved(`${steps.join(' && ')} && ${click(ADD_PHRASE)}`);
      return {
        tail: entry.input_text.slice(sourceText(bytes).length),
        head: entry.input_text.startsWith(sourceText(bytes)),
        phrase: (await waitUntil(() => app.json('phrases.json')[phrases], 'the added phrase')).text,
      };
    },
    expected: {
      tail: BURSTS.filter((_, i) => i % 2 === 0).join(''),
      head: true,
      phrase: BURSTS.filter((_, i) => i % 2 === 1).join(''),
    },
  },
  {
    // The slow side here is the page drawing a long answer as it streams in.
    name: 'keys into "Modello" then "Endpoint" while a 1 MB answer streams',
    async play(bytes) {
      await fillSource(2e3);
      const streaming = bytes > 1e5;
      const runs = app.json('history.json')?.length ?? 0;
      const asked = provider.requests().length;
      if (streaming) {
        app.key('ctrl+Return');
        await waitUntil(() => provider.requests().length > asked, 'the run to start');
      }
      // The endpoint is typed anew as it was, so the provider stays the same.
      const model = streaming ? 'modello' : 'mo';
      const saved = app.json('settings.json');
      sh(
        `xdotool key ctrl+comma && ${click(MODEL)} && xdotool key ctrl+a && ${typed(model, 30)} && ` +
          `${click(ENDPOINT)} && xdotool key ctrl+a && ${typed(provider.baseUrl, 30)} && ${click(SETTINGS_SAVE)}`,
      );
      const settings = await waitUntil(() => {
        const s = app.json('settings.json');
        return s && s.providers.custom.model !== saved.providers.custom.model && s;
      }, 'the saved settings', 120000);
      // The run ends on its own and is stored; the next row starts on an idle page.
      if (streaming) await newEntry(runs);
      const { model: m, base_url: endpoint } = settings.providers.custom;
      return { typed: m === model, endpoint: endpoint === provider.baseUrl, model: m, base_url: endpoint };
    },
    expected: () => ({ typed: true, endpoint: true }),
  },
];

const only = process.env.ROWS ? new RegExp(process.env.ROWS) : null;
for (const row of rows.filter((r) => !only || only.test(r.name))) {
  test(row.name, async () => {
    const expected = (result) =>
      typeof row.expected === 'function' ? { ...result, ...row.expected() } : row.expected;
    const control = await row.play(2e3);
    assert.deepEqual(control, expected(control), 'the control');
    const slow = await row.play(1e6);
    assert.deepEqual(slow, expected(slow));
  });
}
