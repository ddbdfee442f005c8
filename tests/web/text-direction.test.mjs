// Right-to-left text: each line of the source, the raw and the rendered
// answer, the history detail and each history title runs in the direction
// of its own text, as the same line shows in a bare page under dir="auto"
// (the same font, size, colours and width: the two pictures of a line must
// agree); and the direction rules leave an Italian page as it was, pixel for
// pixel. Pictures of the pairs in build/screenshots/text-direction/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startEnv, screenshotDir } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env.close();
});

const shots = path.join(screenshotDir, 'text-direction');

const LINES = [
  { name: 'arabic', text: 'هذا نص عربي قصير.' },
  { name: 'hebrew', text: 'שלום עולם, מה שלומך?' },
  { name: 'mixed', text: 'السعر هو 300 euro' },
  { name: 'italian', text: 'Il prezzo è di 300 euro.' },
];
const plain = LINES.map((l) => l.text).join('\n');
const markdown = LINES.map((l) => l.text).join('\n\n');

const entry = (id, title) => ({
  id,
  created_at: '2026-03-01T10:00:00Z',
  category: 'Appunti',
  provider: 'ollama',
  model: '',
  input_text: plain,
  sent_text: plain,
  output_markdown: markdown,
  title,
});

const STORE = {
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
  phrases: [],
  // Long titles, cut at the end of their own direction.
  history: LINES.map((l, i) => entry(`e${i}`, `${l.text} ${l.text} ${l.text}`)).reverse(),
};

// The box of each line of a place, in page coordinates, and how its text is
// drawn there: a text area's or a plain block's lines one under the other at
// its line height, a rendered block's paragraphs, a title's one line.
function lineBoxes(where) {
  const style = (n) => getComputedStyle(n);
  const opaqueBehind = (node) => {
    for (let n = node; n; n = n.parentElement ?? n.getRootNode().host) {
      const c = style(n).backgroundColor;
      if (!/rgba\(.*,\s*0\)$/.test(c) && c !== 'transparent') return c;
    }
    return 'rgb(255, 255, 255)';
  };
  const content = (n) => {
    const r = n.getBoundingClientRect();
    const s = style(n);
    const left = r.left + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft);
    const top = r.top + parseFloat(s.borderTopWidth) + parseFloat(s.paddingTop);
    return { left, top, width: n.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) };
  };
  const look = (n) => {
    const s = style(n);
    return {
      font: `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`,
      letterSpacing: s.letterSpacing,
      color: s.color,
      background: opaqueBehind(n),
      whiteSpace: s.whiteSpace === 'pre-wrap' ? 'pre' : 'nowrap',
      textOverflow: s.textOverflow,
    };
  };
  const node = document.querySelector(where.selector);
  if (where.kind === 'lines') {
    const box = content(node);
    const height = parseFloat(style(node).lineHeight);
    const every = where.every || 1;
    return [...Array(where.count).keys()].map((i) => ({ ...look(node), left: box.left, top: box.top + i * every * height, width: box.width, height }));
  }
  // A rendered answer's blocks are in the shadow root of its host.
  const rendered = node.querySelector('.md-host')?.shadowRoot.querySelector('.md-body') ?? node;
  const blocks = where.kind === 'blocks' ? [...rendered.children] : [...document.querySelectorAll(where.selector)];
  return blocks.map((b) => {
    const box = content(b);
    return { ...look(b), text: b.textContent, left: box.left, top: box.top, width: box.width, height: parseFloat(style(b).lineHeight) };
  });
}

// The places, each reached from the main screen.
const PLACES = [
  { name: 'source', selector: '#inputText', kind: 'lines', count: LINES.length },
  // The answer's paragraphs, a blank line apart.
  { name: 'raw answer', selector: '#outputText', kind: 'lines', count: LINES.length, every: 2 },
  { name: 'preview', selector: '#previewPane', kind: 'blocks', show: 'preview' },
  { name: 'history titles', selector: '.h-title', kind: 'titles', show: 'history' },
  { name: 'history detail, source', selector: '#detailInput', kind: 'lines', count: LINES.length, show: 'detail' },
  { name: 'history detail, answer', selector: '#detailOutput', kind: 'blocks', show: 'detail' },
];

async function show(page, what) {
  if (what === 'preview') {
    await page.click('.tab[data-view=preview]');
    await page.waitForSelector('#previewPane p');
  }
  if (what === 'history' || what === 'detail') await page.evaluate(() => toggleHistory(true));
  if (what === 'detail' && (await page.$('#historyDetailOverlay.hidden'))) {
    await page.click('.history-item');
    await page.waitForSelector('#detailOutput p');
  }
  await page.evaluate(() => {
    // No caret in the pictures.
    document.activeElement?.blur();
  });
  await finishTransitions(page);
}

const finishTransitions = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.effect.getComputedTiming().endTime !== Infinity)
      .forEach((a) => a.finish()),
  );

// A line's picture: the page's, and the bare page's of the same line.
async function pictures(page, bare, line, box, file) {
  const clip = { x: box.left, y: box.top, width: box.width, height: box.height };
  await page.screenshot({ path: `${file}-page.png`, clip });
  await bare.setContent('<!DOCTYPE html><html><body style="margin:0"><div dir="auto"></div></body></html>');
  await bare.$eval(
    'div',
    (d, { text, b }) => {
      document.body.style.background = b.background;
      Object.assign(d.style, {
        font: b.font,
        letterSpacing: b.letterSpacing,
        color: b.color,
        width: `${b.width}px`,
        height: `${b.height}px`,
        lineHeight: `${b.height}px`,
        overflow: 'hidden',
        whiteSpace: b.whiteSpace,
        textOverflow: b.textOverflow,
      });
      d.textContent = text;
    },
    { text: line, b: box },
  );
  await bare.screenshot({ path: `${file}-bare.png`, clip: { x: 0, y: 0, width: box.width, height: box.height } });
  const differ = execFileSync('sh', ['-c', `compare -metric AE -fuzz 10% '${file}-page.png' '${file}-bare.png' null: 2>&1; true`], { encoding: 'utf8' });
  return Number(differ.trim().split(/\s/)[0]);
}

test('each line takes the direction of its own text, as in a bare page under dir="auto"', async () => {
  fs.mkdirSync(shots, { recursive: true });
  const page = await env.open({ store: STORE });
  const bare = await env.browser.browser.newPage();
  await page.fill('#inputText', plain);
  await page.fill('#outputText', markdown);
  const wrong = [];
  for (const place of PLACES) {
    if (place.show) await show(page, place.show);
    else await show(page, null);
    const boxes = await page.evaluate(lineBoxes, place);
    const texts = boxes.map((b, i) => b.text ?? LINES[i].text);
    assert.equal(boxes.length, LINES.length, `${place.name}: ${boxes.length} lines`);
    for (const [i, box] of boxes.entries()) {
      const file = path.join(shots, `${place.name.replace(/[^a-z]+/g, '-')}-${i}`);
      const pixels = await pictures(page, bare, texts[i], box, file);
      if (!(pixels < 30)) wrong.push(`${place.name}, "${texts[i].slice(0, 24)}": ${pixels} pixels differ (${file}-*.png)`);
    }
  }
  assert.deepEqual(wrong, []);
  assert.deepEqual(page.errors, []);
  await bare.close();
  await page.close();
});

// The page with the direction rules taken away: no dir attribute, no
// paragraph-wise direction; an Italian page must not see the difference.
async function withoutDirectionRules(page) {
  await page.evaluate(() => {
    for (const n of document.querySelectorAll('[dir]')) n.removeAttribute('dir');
    const style = document.createElement('style');
    style.textContent = '* { unicode-bidi: normal !important; }';
    document.head.append(style);
  });
}

test('Italian screens are pixel for pixel what they were without the direction rules', async () => {
  fs.mkdirSync(shots, { recursive: true });
  const italian = 'Riunione di lunedì: budget, tempi e rischi.\nDa decidere il fornitore, entro venerdì.';
  const answer = '# Riunione\n\n## Budget\n\n- Tempi\n- Rischi\n\n> Da decidere il fornitore.\n\n| voce | costo |\n| --- | --- |\n| sala | 300 |\n';
  const store = { ...STORE, phrases: [{ id: 'p1', text: 'Usa titoli brevi', enabled: true, position: 'head' }], history: [entry('it', 'Riunione di lunedì con un titolo molto lungo, tagliato alla fine della riga')].map((e) => ({ ...e, input_text: italian, sent_text: italian, output_markdown: answer })) };
  const scenes = [
    { name: 'main', act: async (p) => show(p, null) },
    { name: 'preview', act: async (p) => show(p, 'preview') },
    { name: 'history', act: async (p) => show(p, 'history') },
    { name: 'detail', act: async (p) => show(p, 'detail') },
  ];
  const differ = [];
  for (const scene of scenes) {
    const files = [];
    for (const strip of [false, true]) {
      const page = await env.open({ store });
      await page.fill('#inputText', italian);
      await page.fill('#outputText', answer);
      await scene.act(page);
      if (strip) await withoutDirectionRules(page);
      await finishTransitions(page);
      const file = path.join(shots, `italian-${scene.name}-${strip ? 'without' : 'with'}.png`);
      await page.screenshot({ path: file });
      files.push(file);
      await page.close();
    }
    // Two drawings of one page may differ by one colour level at a few
    // edge pixels (seen: 3); a 1% fuzz passes that, and nothing more.
    const pixels = Number(execFileSync('sh', ['-c', `compare -metric AE -fuzz 1% '${files[0]}' '${files[1]}' null: 2>&1; true`], { encoding: 'utf8' }).trim().split(/\s/)[0]);
    if (pixels !== 0) differ.push(`${scene.name}: ${pixels} pixels`);
  }
  assert.deepEqual(differ, []);
});
