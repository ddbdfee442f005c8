// Settings saved, then a run started with Ctrl+Enter while the save is still
// being answered: with a long history the page is busy with the history's
// reply of the run before, so the save's own reply reaches it late, when the
// gateway can already read the new settings. The model the provider
// receives, the one the status line names ("In attesa di … (model)") and the
// one the history entry stores must be the same, whenever "Salva" comes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitUntil, sleep } from './lib/app.mjs';
import { startFakeProvider } from './lib/fake_provider.mjs';

// When "Salva" is clicked, in milliseconds after the run before has its
// answer: while its entry is stored, while the long history goes back to
// the page, and after.
const OFFSETS = [0, 250, 500, 800, 1200, 1800];
const ENTRIES = 5000;
// The provider holds each answer back this long.
const ANSWER_DELAY_MS = 8000;
// Places in the 1280 x 820 window: the provider form's model field, the
// dialog's "Salva" and the status line.
const MODEL_FIELD = [710, 352];
const SAVE = [1058, 722];
const STATUS = [680, 155];

function longHistory(count) {
  const para = 'La riunione di martedì ha fissato il rilascio a marzo e la demo di Luca. ';
  return Array.from({ length: count }, (_, i) => ({
    id: `e${i}`,
    created_at: new Date(Date.UTC(2026, 0, 1) + i * 60000).toISOString(),
    category: 'Appunti',
    provider: 'custom',
    model: 'modello-storico',
    input_text: `Nota ${i}: ` + para.repeat(20),
    sent_text: `Nota ${i}: ` + para.repeat(20),
    output_markdown: `# Nota ${i}\n\n` + ('- ' + para + '\n').repeat(40),
    title: `Nota ${i}`,
  }));
}

let provider;
let app;

before(async () => {
  provider = await startFakeProvider({ deltas: ['# Risposta\n'], delayMs: ANSWER_DELAY_MS });
  app = await launchApp({
    label: 'settings-during-run',
    settings: {
      providers: { custom: { enabled: true, model: 'modello-0', base_url: provider.baseUrl, api_version: '' } },
      active_provider: 'custom',
      timeout_secs: 60,
    },
    files: { 'history.json': longHistory(ENTRIES) },
  });
});

after(async () => {
  await app?.stop();
  provider?.close();
});

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });
const at = ([x, y]) => [String(app.geometry.x + x), String(app.geometry.y + y)];

// The status line's text, as a user selects it: a triple click makes it the
// primary selection.
function statusText() {
  // Without --sync, which waits for a move that never comes when the
  // pointer is there already; the server takes the click after the move.
  xdotool('mousemove', ...at(STATUS));
  xdotool('click', '--repeat', '3', '--delay', '40', '1');
  try {
    return execFileSync('xclip', ['-selection', 'primary', '-out'], { encoding: 'utf8', timeout: 2000, stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

// The colour of one point of the window, as [r, g, b].
function pixel(point) {
  const [x, y] = at(point);
  const text = execFileSync('sh', ['-c', `import -window root -crop 1x1+${x}+${y} +repage -depth 8 txt:- | tail -1`], { encoding: 'utf8' });
  return (/\((\d+),(\d+),(\d+)/.exec(text.replace(/\s/g, '')) || []).slice(1).map(Number);
}

// The light scheme's accent, #1597aa.
const isAccent = ([r, g, b]) => Math.abs(r - 0x15) < 12 && Math.abs(g - 0x97) < 12 && Math.abs(b - 0xaa) < 12;

// The model a waiting run's status line names.
async function waitingStatusModel() {
  let last = '';
  const text = await waitUntil(() => {
    last = statusText();
    return /^In attesa di /.test(last) && last;
  }, 'the waiting status', 10000).catch(async (e) => {
    await app.screenshot('status-not-waiting', { settleMs: 0 });
    throw new Error(`${e.message}; the status line read "${last}"`);
  });
  return /\(([^)]*)\)…/.exec(text)?.[1];
}

test('the request, the status line and the history entry name one model whenever "Salva" comes', async () => {
  app.focusEditor();
  await app.paste('Appunti della riunione di martedì: budget, rilascio, demo.');
  // Each row's Ctrl+Enter starts the run whose answer the next row's "Salva"
  // follows. Until start-up has loaded the long history the shortcut finds no
  // provider and does nothing.
  await waitUntil(() => {
    app.key('ctrl+Return');
    return waitUntil(() => provider.requests().length === 1, 'the first request', 3000).catch(() => false);
  }, 'the first request', 90000);
  const statuses = [];
  for (const [i, offset] of OFFSETS.entries()) {
    await waitUntil(() => provider.requests().length === i + 1, `request ${i + 1}`, 60000);
    const received = Date.now();
    statuses.push(await waitingStatusModel());
    // Opened once "Salva" is drawn: the primary button's colour at its left end.
    app.key('ctrl+comma');
    await waitUntil(() => isAccent(pixel([SAVE[0] - 28, SAVE[1]])), 'the settings dialog', 15000);
    xdotool('mousemove', '--sync', ...at(MODEL_FIELD));
    xdotool('click', '1');
    app.key('ctrl+a');
    await app.paste(`modello-${i + 1}`);
    xdotool('mousemove', '--sync', ...at(SAVE));
    // "Salva" a while after the answer is in, as its entry is being stored
    // and the long history goes back to the page.
    await sleep(Math.max(0, received + ANSWER_DELAY_MS + offset - Date.now()));
    xdotool('click', '1');
    // Then Ctrl+Enter, again and again, as a user does until the run starts:
    // the shortcut does nothing while the run before still waits for its entry.
    await waitUntil(() => {
      app.key('ctrl+Return');
      return provider.requests().length === i + 2;
    }, `the request after "Salva" at ${offset} ms`, 60000);
  }
  await waitUntil(() => provider.requests().length === OFFSETS.length + 1, 'the last request', 60000);
  statuses.push(await waitingStatusModel());
  const entries = await waitUntil(() => {
    const list = app.json('history.json');
    return list?.length === ENTRIES + OFFSETS.length + 1 && list.slice(ENTRIES);
  }, 'the last run in the history', 60000);

  const rows = provider.requests().map((r, n) => ({
    salva: n === 0 ? null : OFFSETS[n - 1],
    request: JSON.parse(r.body).model,
    status: statuses[n],
    entry: entries[n].model,
  }));
  console.log(rows.map((r) => `# ${JSON.stringify(r)}`).join('\n'));
  for (const row of rows) {
    assert.deepEqual([row.status, row.entry], [row.request, row.request], `"Salva" ${row.salva} ms after the answer: ${JSON.stringify(row)}`);
  }
});
