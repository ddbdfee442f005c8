// The page by keyboard alone: a modal dialog keeps Tab inside it and gives
// the focus back where it was, the settings' provider list is one Tab stop
// chosen with the arrow keys, a history entry opens with Enter or Space, and
// every Tab stop shows a focus ring.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, double, settle, until } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env.close();
});

const entry = (id, created_at, title, output) => ({
  id,
  created_at,
  category: 'Appunti',
  provider: 'manuale',
  model: '',
  input_text: 'testo di ' + id,
  sent_text: '',
  output_markdown: output,
  title,
});

// Stored oldest first; the panel lists the newest first.
const HISTORY = [
  entry('vecchia', '2026-01-01T10:00:00Z', 'Voce vecchia', 'risposta vecchia'),
  entry('nuova', '2026-02-01T10:00:00Z', 'Voce nuova', 'risposta [con un link](https://example.com/)'),
];
const STORE = {
  history: HISTORY,
  phrases: [{ id: 'p1', text: 'Frase in coda', enabled: true, position: 'tail' }],
  settings: {
    providers: { ollama: { enabled: true, api_key: '', model: '', base_url: '', api_version: '' } },
    active_provider: 'ollama',
    timeout_secs: 120,
    strict_markdown: true,
    copy_context_enabled: false,
    copy_context_text: '',
    last_category: '',
    imported_legacy: false,
  },
};

const open = (options = {}) => env.open({ store: STORE, ...options });

// The focused element, described by what a reader of a failure needs.
const active = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    const overlay = e.closest('.modal-overlay');
    return {
      tag: e.tagName.toLowerCase(),
      id: e.id,
      text: (e.getAttribute('title') || (e.querySelector('.provider-name') || e).textContent || e.placeholder || '').trim().slice(0, 40),
      role: e.getAttribute('role'),
      overlay: overlay ? overlay.id : null,
      inPanel: Boolean(e.closest('#historyPanel')),
    };
  });

const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);

const pressTimes = async (page, key, n) => {
  for (let i = 0; i < n; i++) await page.keyboard.press(key);
};

// How many Tab stops an overlay's dialog has, counted the way the engine
// walks them (an element shown, enabled and not taken out of the order).
const stopCount = (page, overlayId) =>
  page.evaluate(
    (id) =>
      [
        ...document.getElementById(id).querySelectorAll('a[href], button, input, select, textarea, [tabindex]'),
        // A rendered answer's links, in its shadow root.
        ...[...document.getElementById(id).querySelectorAll('.md-host')].flatMap((host) => [
          ...host.shadowRoot.querySelectorAll('a[href], button, input, select, textarea, [tabindex]'),
        ]),
      ].filter((n) => !n.disabled && n.tabIndex >= 0 && n.getClientRects().length > 0).length,
    overlayId
  );

// Each modal of the page, opened by keyboard from a Tab stop of the page.
const MODALS = [
  {
    name: 'settings dialog, from its top-bar button',
    overlay: 'settingsOverlay',
    start: '#openSettings',
    open: ['Enter'],
    first: { role: 'option', text: 'Ollama (locale)' },
  },
  {
    name: 'settings dialog, from the source text with its shortcut',
    overlay: 'settingsOverlay',
    start: '#inputText',
    open: ['Control+Comma'],
    first: { role: 'option', text: 'Ollama (locale)' },
  },
  {
    name: 'send preview',
    overlay: 'sendPreviewOverlay',
    start: '#previewSend',
    open: ['Space'],
    first: { text: '✕' },
  },
  {
    name: 'history detail, from an entry',
    overlay: 'historyDetailOverlay',
    start: '#historyList .history-item',
    open: ['Enter'],
    panel: true,
    first: { text: '✕' },
    // The answer renders in a worker: its links are stops once it is there.
    ready: (page) => page.waitForSelector('#detailOutput .md-host', { state: 'attached' }),
  },
];

for (const row of MODALS) {
  test(`${row.name}: Tab and Shift+Tab stay inside, Escape gives the focus back`, async () => {
    const page = await open();
    if (row.panel) await page.keyboard.press('Control+KeyH');
    await page.focus(row.start);
    const before = await active(page);
    for (const key of row.open) await page.keyboard.press(key);
    assert.ok(await shown(page, row.overlay));
    const first = await active(page);
    assert.equal(first.overlay, row.overlay, 'the dialog did not take the focus');
    for (const [k, v] of Object.entries(row.first)) assert.equal(first[k], v, `first focus ${k}`);

    // Once round in each direction, typing at every stop: nothing reaches the
    // page behind the dialog, and the walk comes back to where it started.
    if (row.ready) await row.ready(page);
    const stops = await stopCount(page, row.overlay);
    assert.ok(stops >= 2, `only ${stops} stops`);
    await page.evaluate(() => (window.__first__ = document.activeElement));
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i < stops; i++) {
        await page.keyboard.press(key);
        const now = await active(page);
        assert.equal(now.overlay, row.overlay, `${key} #${i + 1} left the dialog for ${JSON.stringify(now)}`);
        await page.keyboard.type('x');
      }
      assert.ok(await page.evaluate(() => document.activeElement === window.__first__), `${key} did not wrap round`);
    }
    assert.equal(await page.inputValue('#inputText'), '');
    assert.equal(await page.inputValue('#outputText'), '');

    await page.keyboard.press('Escape');
    assert.equal(await shown(page, row.overlay), false);
    assert.deepEqual(await active(page), before, 'the focus did not come back');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test('a dialog keeps the focus a shortcut moves, and Salva gives it back too', async () => {
  const page = await open();
  await page.keyboard.press('Control+Comma');
  await page.keyboard.press('Tab');
  const inside = await active(page);
  assert.equal(inside.overlay, 'settingsOverlay');
  // The history shortcut shows the panel behind the dialog and would put the
  // focus into its search field.
  await page.keyboard.press('Control+KeyH');
  assert.ok(await shown(page, 'historyPanel'));
  assert.deepEqual(await active(page), inside);
  await page.keyboard.type('abc');
  assert.equal(await page.inputValue('#historySearch'), '');
  // Shift+Tab from the first stop wraps to the last, "Salva".
  await page.focus('#settingsOverlay .modal-header button');
  await page.keyboard.press('Shift+Tab');
  assert.equal((await active(page)).id, 'saveSettings');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('settingsOverlay').classList.contains('hidden'));
  assert.equal((await active(page)).id, 'inputText');
  await page.close();
});

test('the page itself wraps round: Tab never leaves it for a stop that shows nothing', async () => {
  const page = await open();
  await page.focus('#saveHistory');
  await page.keyboard.press('Tab');
  assert.equal((await active(page)).id, 'toggleHistory');
  await page.keyboard.press('Shift+Tab');
  assert.equal((await active(page)).id, 'saveHistory');
  await page.close();
});

const listState = (page) =>
  page.evaluate(() => {
    const list = document.getElementById('providerList');
    const rows = [...list.querySelectorAll('.provider-row')];
    const name = (r) => r.querySelector('.provider-name').textContent;
    return {
      role: list.getAttribute('role'),
      label: list.getAttribute('aria-label'),
      roles: [...new Set(rows.map((r) => r.getAttribute('role')))],
      selected: rows.filter((r) => r.getAttribute('aria-selected') === 'true').map(name),
      unselected: rows.filter((r) => r.getAttribute('aria-selected') === 'false').length,
      stops: rows.filter((r) => r.tabIndex === 0).map(name),
      sel: rows.filter((r) => r.classList.contains('sel')).map(name),
      focused: document.activeElement.closest('.provider-row') ? document.activeElement.querySelector('.provider-name').textContent : null,
      form: document.querySelector('#providerDetail .provider-title').textContent,
    };
  });

test('the provider list: one Tab stop, chosen with the arrow keys, Home and End', async () => {
  const page = await open({ store: { ...STORE, settings: { ...STORE.settings, providers: {}, active_provider: '' } } });
  await page.keyboard.press('Control+Comma');
  const start = await listState(page);
  assert.equal(start.role, 'listbox');
  assert.equal(start.label, 'AI');
  assert.deepEqual(start.roles, ['option']);
  assert.equal(start.unselected, 11);

  // [key, provider chosen after it]; at either end the key leaves the choice.
  const steps = [
    [null, 'OpenAI (ChatGPT)'],
    ['ArrowDown', 'Anthropic Claude'],
    ['ArrowDown', 'Google Gemini'],
    ['ArrowUp', 'Anthropic Claude'],
    ['End', 'Personalizzato (OpenAI-compatibile)'],
    ['ArrowDown', 'Personalizzato (OpenAI-compatibile)'],
    ['ArrowUp', 'Ollama (locale)'],
    ['Home', 'OpenAI (ChatGPT)'],
    ['ArrowUp', 'OpenAI (ChatGPT)'],
  ];
  for (const [key, name] of steps) {
    if (key) await page.keyboard.press(key);
    const s = await listState(page);
    const expected = { selected: [name], stops: [name], sel: [name], focused: name, form: name };
    assert.deepEqual(
      { selected: s.selected, stops: s.stops, sel: s.sel, focused: s.focused, form: s.form },
      expected,
      `after ${key}`
    );
  }

  // The list is one stop: Tab goes on into the chosen provider's form, and
  // Shift+Tab from there comes back to the chosen row, not to the first.
  await page.keyboard.press('End');
  await page.keyboard.press('Tab');
  assert.equal((await active(page)).id, 'pEnabled');
  await page.keyboard.press('Tab');
  assert.equal((await active(page)).id, 'pKey');
  await page.keyboard.type('chiave');
  await pressTimes(page, 'Shift+Tab', 2);
  assert.equal((await listState(page)).focused, 'Personalizzato (OpenAI-compatibile)');
  await pressTimes(page, 'Shift+Tab', 3);
  assert.equal((await active(page)).text, 'AI e chiavi API');
  const draft = await page.evaluate(() => draft.settings.providers.custom);
  assert.equal(draft.api_key, 'chiave');
  assert.equal(draft.enabled, true);
  // The mouse still chooses a row too.
  await page.click('#providerList .provider-row:has-text("Groq")');
  assert.deepEqual((await listState(page)).selected, ['Groq']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

const detailTitle = (page) => page.evaluate(() => document.getElementById('detailTitle').textContent);

test('a history entry opens with Enter or Space; its delete button keeps its keys', async () => {
  const page = await open();
  await page.keyboard.press('Control+KeyH');
  assert.equal((await active(page)).id, 'historySearch');
  await pressTimes(page, 'Tab', 3);
  const firstEntry = await active(page);
  assert.ok(firstEntry.inPanel && /^Voce nuova/.test(firstEntry.text), JSON.stringify(firstEntry));

  for (const [key, tabs, title] of [
    ['Enter', 0, 'Voce nuova'],
    ['Space', 2, 'Voce vecchia'],
  ]) {
    // From the newest entry: Tab passes its delete button to the next entry.
    await page.focus('#historyList .history-item');
    await pressTimes(page, 'Tab', tabs);
    await page.keyboard.press(key);
    assert.ok(await shown(page, 'historyDetailOverlay'), `${key} did not open the entry`);
    assert.equal(await detailTitle(page), title);
    await page.keyboard.press('Escape');
    assert.ok(/^Voce/.test((await active(page)).text));
  }

  // Enter and Space on the delete button ask about deleting, and open nothing.
  await double(page, (d) => (d.askAnswer = false));
  await page.focus('#historyList .history-item .h-delete');
  for (const key of ['Enter', 'Space']) {
    await page.keyboard.press(key);
    await settle(page);
    assert.equal(await shown(page, 'historyDetailOverlay'), false, `${key} on the delete button opened the entry`);
  }
  const asked = await double(page, (d) => d.dialogs.filter((x) => x.ask).map((x) => x.message));
  assert.deepEqual(asked, ['Eliminare questa voce dallo storico?', 'Eliminare questa voce dallo storico?']);

  // Escape hides the panel and gives the focus back where it was before.
  await page.keyboard.press('Escape');
  assert.equal(await shown(page, 'historyPanel'), false);
  assert.equal((await active(page)).id, 'inputText');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// "Carica nell'editor" by keyboard: the detail and the panel close, and the
// focus comes back where it was before the panel opened.
test("an entry loaded into the editor by keyboard leaves the focus where the panel found it", async () => {
  const page = await open();
  await page.focus('#openSettings');
  await page.keyboard.press('Control+KeyH');
  await page.focus('#historyList .history-item');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Shift+Tab');
  assert.equal((await active(page)).id, 'loadDetailIntoEditor');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('#inputText'), 'testo di nuova');
  assert.equal(await shown(page, 'historyPanel'), false);
  assert.equal((await active(page)).id, 'openSettings');
  await page.close();
});

// What draws a focus ring, as computed for the focused element.
async function ringStyle(page) {
  return page.evaluate(async () => {
    const e = document.activeElement;
    await Promise.all(e.getAnimations().map((a) => a.finished));
    const cs = getComputedStyle(e);
    return [cs.outlineStyle, cs.outlineWidth, cs.outlineColor, cs.outlineOffset, cs.boxShadow, cs.borderColor].join(' | ');
  });
}

// The focused element's box with room for a ring around it, inside the view.
async function ringClip(page) {
  return page.evaluate(() => {
    const r = document.activeElement.getBoundingClientRect();
    const x = Math.max(0, Math.floor(r.left) - 6);
    const y = Math.max(0, Math.floor(r.top) - 6);
    return {
      x,
      y,
      width: Math.min(innerWidth, Math.ceil(r.right) + 6) - x,
      height: Math.min(innerHeight, Math.ceil(r.bottom) + 6) - y,
    };
  });
}

// Walks every Tab stop from the current focus round to it again. At each
// stop that `checked` picks the element's ring style and the pixels around
// it are taken focused and again with the focus taken away; both must differ.
async function walkRings(page, scopeOf, checked = () => true) {
  const seen = [];
  await page.evaluate(() => (window.__walkStart__ = document.activeElement));
  for (let i = 0; i < 80; i++) {
    const here = await active(page);
    if (i > 0 && (await page.evaluate(() => document.activeElement === window.__walkStart__))) return seen;
    assert.equal(scopeOf(here), true, `stop ${i + 1} out of the scope: ${JSON.stringify(here)}`);
    if (!checked(here)) {
      await page.keyboard.press('Tab');
      continue;
    }
    const clip = await ringClip(page);
    const focused = { style: await ringStyle(page), shot: await page.screenshot({ clip }) };
    await page.evaluate(() => {
      window.__stop__ = document.activeElement;
      window.__stop__.blur();
    });
    const unfocusedStyle = await page.evaluate(async () => {
      const e = window.__stop__;
      await Promise.all(e.getAnimations().map((a) => a.finished));
      const cs = getComputedStyle(e);
      return [cs.outlineStyle, cs.outlineWidth, cs.outlineColor, cs.outlineOffset, cs.boxShadow, cs.borderColor].join(' | ');
    });
    const unfocusedShot = await page.screenshot({ clip });
    const what = `${here.tag}#${here.id} "${here.text}"`;
    assert.notEqual(focused.style, unfocusedStyle, `no ring style at ${what}`);
    assert.ok(!focused.shot.equals(unfocusedShot), `no ring drawn at ${what}`);
    seen.push(what);
    await page.evaluate(() => window.__stop__.focus());
    await page.keyboard.press('Tab');
  }
  throw new Error('the walk did not come round: ' + seen.join(', '));
}

test('every Tab stop of the main screen shows a focus ring', async () => {
  const page = await open();
  await page.focus('#toggleHistory');
  const stops = await walkRings(page, (a) => a.overlay === null);
  // The switches of both phrase rows are among them.
  assert.equal(stops.filter((s) => s.includes('"In testa"')).length, 2, stops.join(', '));
  assert.equal(stops.filter((s) => s.includes('"In coda"')).length, 2, stops.join(', '));
  assert.ok(stops.some((s) => s.includes('#saveHistory')), stops.join(', '));
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The panel covers the right of the result pane, whose stops are checked
// above with the panel hidden.
test('every Tab stop of the history panel shows a focus ring', async () => {
  const page = await open();
  await page.keyboard.press('Control+KeyH');
  const stops = await walkRings(page, (a) => a.overlay === null, (a) => a.inPanel);
  for (const name of ['#historySearch', '"Chiudi"', '"Esporta tutto"', '"Svuota"', '"Voce nuova', '"Voce vecchia']) {
    assert.ok(stops.some((s) => s.includes(name)), `${name} not among ${stops.join(', ')}`);
  }
  assert.equal(stops.filter((s) => s.includes('"Elimina"')).length, 2, stops.join(', '));
  assert.deepEqual(page.errors, []);
  await page.close();
});

for (const tab of ['tabProviders', 'tabCategories', 'tabGeneral']) {
  test(`every Tab stop of the settings dialog on ${tab} shows a focus ring`, async () => {
    const page = await open();
    await page.focus('#inputText');
    await page.evaluate((t) => openSettings(t, 'openai'), tab);
    const stops = await walkRings(page, (a) => a.overlay === 'settingsOverlay');
    assert.ok(stops.length >= 6, stops.join(', '));
    if (tab === 'tabProviders') assert.ok(stops.some((s) => s.includes('"OpenAI (ChatGPT)"')), stops.join(', '));
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

// The panel is drawn over the right of the workspace: in the wide layout over
// the result pane's tabs and its last buttons, in the narrow one over the
// right of both stacked panes. Tab and Shift+Tab walk round the stops one can
// see and click, those wholly under the panel left out.
const PANEL_LAYOUTS = [
  { viewport: { width: 1280, height: 820 }, covered: ['#saveHistory', '#exportOutput'], beside: ['#copyOutput', '#outputText'] },
  { viewport: { width: 900, height: 620 }, covered: ['"In testa"', '#addPhrase'], beside: ['#category', '#inputText'] },
];

for (const layout of PANEL_LAYOUTS) {
  test(`with the history panel shown at ${layout.viewport.width}x${layout.viewport.height}, Tab passes the stops under it`, async () => {
    const page = await open({ viewport: layout.viewport });
    await page.keyboard.press('Control+KeyH');
    // Marks each stop: under the panel or not, as its box and the panel's
    // (once it has slid in) say.
    const covered = await page.evaluate(async () => {
      const panel = document.getElementById('historyPanel');
      await Promise.all(panel.getAnimations().map((a) => a.finished));
      const p = panel.getBoundingClientRect();
      const out = [];
      for (const n of document.querySelectorAll('a[href], button, input, select, textarea, summary, [tabindex]')) {
        const r = n.getBoundingClientRect();
        const under = !n.closest('#historyPanel') && r.left >= p.left && r.right <= p.right && r.top >= p.top && r.bottom <= p.bottom;
        n.dataset.under = String(under);
        if (under && !n.closest('.hidden') && n.getClientRects().length > 0) out.push(n.id || n.textContent.trim());
      }
      return out;
    });
    assert.ok(covered.length > 0, 'nothing lies under the panel');
    const walks = {};
    for (const key of ['Tab', 'Shift+Tab']) {
      const seen = [];
      for (let i = 0; i < 80; i++) {
        await page.keyboard.press(key);
        const under = await page.evaluate(() => document.activeElement.dataset.under);
        const now = await active(page);
        const what = now.id ? '#' + now.id : `"${now.text}"`;
        assert.notEqual(now.tag, 'body', `${key} left the focus nowhere after ${seen.join(', ')}`);
        assert.notEqual(under, 'true', `${key} stopped at ${what}, under the panel`);
        if (now.id === 'historySearch') break;
        seen.push(what);
      }
      walks[key] = seen;
    }
    assert.deepEqual(walks['Shift+Tab'], [...walks.Tab].reverse(), 'Shift+Tab does not walk the way back');
    for (const name of layout.covered) assert.ok(!walks.Tab.includes(name), `${name} is under the panel: ${walks.Tab.join(', ')}`);
    for (const name of layout.beside) assert.ok(walks.Tab.includes(name), `${name} shows beside the panel: ${walks.Tab.join(', ')}`);
    for (const name of ['#closeHistory', '#toggleHistory']) assert.ok(walks.Tab.includes(name), name);
    // Hidden again, the panel leaves the page's own walk as it was.
    await page.keyboard.press('Escape');
    await page.focus('#outputText');
    await page.keyboard.press('Tab');
    assert.equal((await active(page)).id, 'copyOutput');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

// Where the focus is: the element's id, or its row's name and the control.
const focusPlace = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    if (e === document.body) return 'body';
    const overlay = e.closest('.modal-overlay');
    const where = overlay ? overlay.id + ' ' : '';
    if (e.id) return where + '#' + e.id;
    const row = e.closest('.history-item, .phrase-item, .category-card');
    const control = e === row ? 'card' : e.type === 'checkbox' ? 'checkbox' : e.textContent.trim();
    if (!row) return where + control;
    const name = row.querySelector('.h-title') ? row.querySelector('.h-title').textContent : row.querySelector('input[type=text]').value;
    return `${where}${name} › ${control}`;
  });

const THREE_PHRASES = [
  { id: 'p1', text: 'Prima', enabled: true, position: 'tail' },
  { id: 'p2', text: 'Seconda', enabled: true, position: 'tail' },
  { id: 'p3', text: 'Terza', enabled: false, position: 'head' },
];
const THREE_CATEGORIES = ['Uno', 'Due', 'Tre'].map((label) => ({ id: label.toLowerCase(), label, prompt: 'p' }));

// A key on a control that draws its list again: [control to focus, key,
// where the focus is then]. The delete buttons ask first; the double says yes.
const REDRAWS = [
  {
    name: 'history entries deleted with their ✕',
    setup: (page) => page.keyboard.press('Control+KeyH'),
    steps: [
      ['#historyList .history-item .h-delete', 'Enter', 'Voce vecchia › ✕'],
      [null, 'Space', '#historySearch'],
    ],
  },
  {
    name: 'the last history entry deleted',
    setup: (page) => page.keyboard.press('Control+KeyH'),
    steps: [['#historyList .history-item:last-child .h-delete', 'Enter', 'Voce nuova › ✕']],
  },
  {
    name: 'the history cleared',
    setup: (page) => page.keyboard.press('Control+KeyH'),
    steps: [['#clearHistory', 'Enter', '#clearHistory']],
  },
  {
    name: 'phrases ticked, moved and deleted',
    store: { phrases: THREE_PHRASES },
    steps: [
      ['#phrasesList .phrase-item:nth-child(2) input[type=checkbox]', 'Space', 'Seconda › checkbox'],
      ['#phrasesList .phrase-item:nth-child(2) .seg button', 'Enter', 'Seconda › In testa'],
      ['#phrasesList .phrase-item:nth-child(2) .seg button + button', 'Space', 'Seconda › In coda'],
      ['#phrasesList .phrase-item:nth-child(1) .phrase-del', 'Enter', 'Seconda › ✕'],
      ['#phrasesList .phrase-item:last-child .phrase-del', 'Enter', 'Seconda › ✕'],
      [null, 'Space', '#newPhraseText'],
    ],
  },
  {
    name: 'categories deleted in the settings dialog',
    store: { categories: THREE_CATEGORIES },
    setup: (page) => page.evaluate(() => openSettings('tabCategories')),
    steps: [
      ['#categoriesList .category-card:nth-child(2) button', 'Enter', 'settingsOverlay Tre › Elimina'],
      [null, 'Space', 'settingsOverlay Uno › Elimina'],
      [null, 'Enter', 'settingsOverlay #addCategory'],
    ],
  },
  {
    name: 'a provider made the default, its form drawn again',
    setup: (page) => page.evaluate(() => openSettings('tabProviders', 'groq')),
    steps: [['#pDefault', 'Enter', 'settingsOverlay #pBase']],
  },
];

for (const row of REDRAWS) {
  test(`the focus stays in its list when a key draws the list again: ${row.name}`, async () => {
    const page = await open(row.store ? { store: { ...STORE, ...row.store } } : {});
    if (row.setup) await row.setup(page);
    for (const [selector, key, expected] of row.steps) {
      if (selector) await page.focus(selector);
      await page.keyboard.press(key);
      // A deletion asks, then waits for its command's reply.
      await until(async () => (await focusPlace(page)) === expected, expected, 3000).catch(() => {});
      assert.equal(await focusPlace(page), expected, `${key} on ${selector || 'the focused control'}`);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}
