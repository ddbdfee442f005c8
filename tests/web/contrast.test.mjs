// The high-contrast set: when the system asks for more contrast, in both
// colour schemes, every text, focus ring and button of the page measures at
// least 4.5:1 against what it sits on (WCAG's contrast ratio of the computed
// colours), and borders at least 3:1; without the request the page keeps its
// own tokens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env.close();
});

const STORE = {
  settings: {
    providers: { ollama: { enabled: true, api_key: '', model: '', base_url: '', api_version: '' } },
    active_provider: 'ollama',
    timeout_secs: 120,
    strict_markdown: true,
    copy_context_enabled: true,
    copy_context_text: '',
    last_category: '',
    imported_legacy: false,
  },
  phrases: [{ id: 'p1', text: 'Rispondi in italiano', enabled: true, position: 'tail' }],
  history: [
    {
      id: 'e1',
      created_at: '2026-03-01T10:00:00Z',
      category: 'Appunti',
      provider: 'ollama',
      model: '',
      input_text: 'Appunti',
      sent_text: 'Appunti',
      output_markdown: '# Appunti',
      title: 'Appunti',
    },
  ],
};

// Each row: what is measured, the element whose colour is the foreground
// (`fg`, and the property that holds it), the element whose background is
// behind it (the nearest opaque one up from `on`), and the least ratio.
// `focus` focuses the element by keys first; `scene` is what must show.
const TEXT = 4.5;
const LINE = 3;
const ROWS = [
  { name: 'body text on a pane', fg: '.source-pane h2', on: '.source-pane', min: TEXT },
  { name: 'text in a field', fg: '#inputText', on: '#inputText', min: TEXT },
  { name: 'field label', fg: '.source-pane .label', on: '.source-pane', min: TEXT },
  { name: 'counter on a pane', fg: '#inputCount', on: '.source-pane', min: TEXT },
  { name: 'hint in the phrases box', fg: '#phrasesBox .hint', on: '#phrasesBox', min: TEXT },
  { name: 'format button', fg: '#formatBtn', on: '#formatBtn', min: TEXT },
  { name: 'switch, the "on" half', fg: '#newPhrasePos button.on', on: '#newPhrasePos button.on', min: TEXT },
  { name: 'switch, the other half', fg: '#newPhrasePos button:not(.on)', on: '#newPhrasePos', min: TEXT },
  { name: 'plain button', fg: '#previewSend', on: '.source-pane', min: TEXT },
  { name: 'result tab, chosen', fg: '.tab.on', on: '.tab.on', min: TEXT },
  { name: 'result tab, other', fg: '.tab:not(.on)', on: '.tabs', min: TEXT },
  { name: 'badge', fg: '#phrasesSummary', on: '#phrasesSummary', min: TEXT },
  { name: 'link on the callout', fg: '#goConfigure', on: '#noProviderHint', min: TEXT },
  { name: 'busy status', fg: '#statusLine', on: '.result-pane', min: TEXT, status: 'busy' },
  { name: 'error status', fg: '#statusLine', on: '.result-pane', min: TEXT, status: 'err' },
  { name: 'warning status', fg: '#statusLine', on: '.result-pane', min: TEXT, status: 'warn' },
  { name: 'destructive button', fg: '#clearHistory', on: '#historyPanel', min: TEXT, scene: 'history' },
  { name: 'history card title', fg: '.h-title', on: '.history-item', min: TEXT, scene: 'history' },
  { name: 'history card date', fg: '.h-meta', on: '.history-item', min: TEXT, scene: 'history' },
  { name: '"Salva"', fg: '#saveSettings', on: '#saveSettings', min: TEXT, scene: 'settings' },
  { name: 'settings tab, chosen', fg: '.stab.on', on: '.settings-modal', min: TEXT, scene: 'settings' },
  { name: 'settings tab, other', fg: '.stab:not(.on)', on: '.settings-modal', min: TEXT, scene: 'settings' },
  { name: 'chosen tab\'s edge', fg: '.stab.on', prop: 'borderBottomColor', on: '.settings-modal', min: LINE, scene: 'settings' },
  { name: 'selected provider row', fg: '.provider-row.sel', on: '.provider-row.sel', min: TEXT, scene: 'settings' },
  { name: 'ticked check box', fg: '#pEnabled', prop: 'backgroundColor', on: '.settings-modal', min: LINE, scene: 'settings' },
  { name: 'pane border', fg: '.source-pane', prop: 'borderTopColor', on: 'body', min: LINE },
  { name: 'field border', fg: '#category', prop: 'borderTopColor', on: '.source-pane', min: LINE },
  { name: 'plain button border', fg: '#previewSend', prop: 'borderTopColor', on: '.source-pane', min: LINE },
  { name: 'toast', fg: '#toast', on: '#toast', min: TEXT },
  { name: 'error toast', fg: '#toast', on: '#toast', min: TEXT, toast: 'err' },
  { name: 'focus ring of a button', fg: '#previewSend', prop: 'outlineColor', on: '.source-pane', min: TEXT, focus: true },
  { name: 'focus ring of a switch half', fg: '#newPhrasePos button.on', prop: 'boxShadow', on: '#newPhrasePos', min: TEXT, focus: true },
  { name: 'focus ring of a field', fg: '#newPhraseText', prop: 'boxShadow', on: '#phrasesBox', min: TEXT, focus: true },
  { name: 'focus ring of a history card', fg: '.history-item', prop: 'boxShadow', on: '#historyPanel', min: TEXT, focus: true, scene: 'history' },
  { name: 'focus ring of a provider row', fg: '.provider-row.sel', prop: 'boxShadow', on: '.settings-modal', min: TEXT, focus: true, scene: 'settings' },
];

// Measures one row in the page: the two colours, as opaque sRGB triples
// (a translucent colour laid over what is behind it), and their ratio.
function measure(row) {
  const parse = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[,\s/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  const over = (top, under) => top.slice(0, 3).map((v, k) => v * top[3] + under[k] * (1 - top[3]));
  // The colour behind an element: its background laid over its parents'.
  const behind = (node) => {
    const layers = [];
    for (let n = node; n; n = n.parentElement) {
      const c = parse(getComputedStyle(n).backgroundColor);
      if (c && c[3] > 0) layers.push(c);
      if (c && c[3] === 1) break;
    }
    return layers.reduceRight((acc, c) => over(c, acc), [255, 255, 255]);
  };
  const fgNode = document.querySelector(row.fg);
  const onNode = document.querySelector(row.on);
  const bg = behind(onNode);
  const value = getComputedStyle(fgNode)[row.prop || 'color'];
  const fg = parse(value);
  if (!fg || fg[3] === 0) return { value, bg, ratio: 0 };
  const colour = over(fg, bg);
  const lum = (c) =>
    0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
  function lin(v) {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  }
  const [hi, lo] = [lum(colour), lum(bg)].sort((a, b) => b - a);
  return { value, bg, colour: colour.map(Math.round), ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100 };
}

async function measureAll(page) {
  const found = [];
  for (const scene of [undefined, 'history', 'settings']) {
    await page.evaluate((s) => {
      if (s === 'history') toggleHistory(true);
      if (s === 'settings') {
        toggleHistory(false);
        openSettings('tabProviders');
      }
    }, scene ?? null);
    for (const row of ROWS.filter((r) => r.scene === scene)) {
      if (row.focus) {
        // The ring of a stop reached by keys: a key press marks the page so.
        await page.keyboard.press('ArrowLeft');
        await page.evaluate((sel) => document.querySelector(sel).focus(), row.fg);
      }
      const result = await page.evaluate(
        ({ row: r, fn }) => {
          if (r.status) setStatus('Prova', r.status);
          if (r.toast !== undefined) {
            const t = document.getElementById('toast');
            t.classList.toggle('err', r.toast === 'err');
          }
          document
            .getAnimations()
            .filter((a) => a.effect.getComputedTiming().endTime !== Infinity)
            .forEach((a) => a.finish());
          return new Function(`return (${fn})`)()(r);
        },
        { row, fn: measure.toString() },
      );
      if (row.focus) await page.evaluate(() => document.activeElement.blur());
      found.push({ name: row.name, min: row.min, ...result });
    }
  }
  return found;
}

for (const scheme of ['light', 'dark']) {
  test(`the high-contrast set in the ${scheme} scheme: text, focus and buttons at least 4.5:1, borders 3:1`, async () => {
    const page = await env.open({ store: STORE, colorScheme: scheme });
    await page.emulateMedia({ colorScheme: scheme, contrast: 'more' });
    const rows = await measureAll(page);
    console.log(`${scheme}, more contrast:\n` + rows.map((r) => `  ${r.name}: ${r.ratio}:1 (${r.value} on rgb(${r.bg.map(Math.round).join(', ')}))`).join('\n'));
    const low = rows.filter((r) => !(r.ratio >= r.min)).map((r) => `${r.name}: ${r.ratio}:1 < ${r.min}:1 (${r.value})`);
    assert.deepEqual(low, [], `${scheme}: below the least ratio`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test('without the request for more contrast the page keeps its own tokens', async () => {
  for (const [scheme, accent, text] of [
    ['light', 'rgb(21, 151, 170)', 'rgb(255, 255, 255)'],
    ['dark', 'rgb(34, 184, 203)', 'rgb(6, 32, 42)'],
  ]) {
    const page = await env.open({ store: STORE, colorScheme: scheme });
    await page.emulateMedia({ colorScheme: scheme, contrast: 'no-preference' });
    const format = await page.$eval('#formatBtn', (b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).color]);
    assert.deepEqual(format, [accent, text], scheme);
    await page.close();
  }
});
