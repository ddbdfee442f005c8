// Screenshots of the main screen for review (build/screenshots/) and the
// colour schemes checked through computed styles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startEnv, screenshotDir } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
  fs.mkdirSync(screenshotDir, { recursive: true });
});
after(async () => {
  await env.close();
});

const STORE = {
  settings: {
    providers: { openai: { enabled: true }, ollama: { enabled: true } },
    active_provider: 'ollama',
    timeout_secs: 120,
    strict_markdown: true,
    copy_context_enabled: true,
    copy_context_text: '',
    last_category: '',
    imported_legacy: false,
  },
  phrases: [
    { id: 'p1', text: 'Usa titoli brevi e chiari', enabled: true, position: 'head' },
    { id: 'p2', text: 'Rispondi in italiano', enabled: false, position: 'tail' },
  ],
};

async function fill(page) {
  await page.fill('#inputText', 'Riunione di lunedì: budget, tempi, rischi.\nDa decidere il fornitore.');
  await page.fill('#outputText', '# Riunione\n\n## Budget\n\n- Tempi\n- Rischi\n\n> Da decidere il fornitore.\n');
  await page.evaluate(() => setStatus('Groq sta scrivendo… 1.234 caratteri · 3s', 'busy'));
}

const colours = (page) =>
  page.evaluate(() => {
    // Finish the colour transitions; the busy dot pulses without end.
    document.getAnimations().filter((a) => a.effect.getComputedTiming().endTime !== Infinity).forEach((a) => a.finish());
    const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
    return {
      page: css('body', 'backgroundColor'),
      pane: css('.source-pane', 'backgroundColor'),
      field: css('#inputText', 'backgroundColor'),
      text: css('body', 'color'),
      muted: css('.counter', 'color'),
      primary: css('#formatBtn', 'backgroundColor'),
      primaryText: css('#formatBtn', 'color'),
      step: css('.step', 'backgroundColor'),
      topbar: css('.topbar', 'backgroundImage'),
      toast: css('#toast', 'backgroundColor'),
      scheme: css(':root', 'colorScheme'),
    };
  });

test('light, dark and narrow main screens', async () => {
  const light = await env.open({ store: STORE, colorScheme: 'light' });
  await fill(light);
  await light.screenshot({ path: path.join(screenshotDir, 'main-light.png') });
  const lightColours = await colours(light);

  const dark = await env.open({ store: STORE, colorScheme: 'dark' });
  await fill(dark);
  await dark.screenshot({ path: path.join(screenshotDir, 'main-dark.png') });
  const darkColours = await colours(dark);

  assert.deepEqual(lightColours, {
    page: 'rgb(238, 245, 248)',
    pane: 'rgb(255, 255, 255)',
    field: 'rgb(244, 248, 250)',
    text: 'rgb(21, 34, 47)',
    muted: 'rgb(93, 111, 127)',
    primary: 'rgb(21, 151, 170)',
    primaryText: 'rgb(255, 255, 255)',
    step: 'rgb(20, 48, 79)',
    topbar: lightColours.topbar,
    toast: 'rgb(20, 48, 79)',
    scheme: 'light',
  });
  assert.deepEqual(darkColours, {
    page: 'rgb(13, 23, 34)',
    pane: 'rgb(20, 34, 49)',
    field: 'rgb(26, 43, 60)',
    text: 'rgb(228, 237, 243)',
    muted: 'rgb(142, 162, 180)',
    primary: 'rgb(34, 184, 203)',
    primaryText: 'rgb(6, 32, 42)',
    step: 'rgb(34, 184, 203)',
    topbar: lightColours.topbar,
    toast: 'rgb(20, 48, 79)',
    scheme: 'dark',
  });

  // The scheme follows the system preference while the page is open.
  await light.emulateMedia({ colorScheme: 'dark' });
  assert.deepEqual(await colours(light), darkColours);
  await light.close();
  await dark.close();

  const narrow = await env.open({ store: STORE, viewport: { width: 900, height: 620 } });
  await fill(narrow);
  const layout = await narrow.evaluate(() => {
    const a = document.querySelector('.source-pane').getBoundingClientRect();
    const b = document.querySelector('.result-pane').getBoundingClientRect();
    return { stacked: b.top >= a.bottom, heights: [a.height, b.height], scrolls: document.scrollingElement.scrollHeight > innerHeight };
  });
  assert.ok(layout.stacked, 'panes stacked');
  assert.ok(layout.heights.every((h) => h >= 520), 'each pane at least 520 px');
  assert.ok(layout.scrolls, 'the page scrolls');
  await narrow.screenshot({ path: path.join(screenshotDir, 'main-narrow.png'), fullPage: true });
  await narrow.close();
});

test('hidden wins over display rules and the history panel covers the panes', async () => {
  const page = await env.open({ store: STORE });
  assert.equal(await page.$eval('#settingsOverlay', (el) => getComputedStyle(el).display), 'none');
  const before = await page.$eval('.result-pane', (el) => el.getBoundingClientRect().width);
  await page.evaluate(() => {
    document.getElementById('historyPanel').classList.remove('hidden');
    document.getAnimations().forEach((a) => a.finish());
  });
  const panel = await page.$eval('#historyPanel', (el) => {
    const r = el.getBoundingClientRect();
    const w = document.querySelector('.workspace').getBoundingClientRect();
    return { width: r.width, right: w.right - r.right, top: r.top - w.top, bottom: w.bottom - r.bottom };
  });
  assert.deepEqual(panel, { width: 380, right: 0, top: 0, bottom: 0 });
  assert.equal(await page.$eval('.result-pane', (el) => el.getBoundingClientRect().width), before, 'the panes keep their width');
  await page.screenshot({ path: path.join(screenshotDir, 'main-history.png') });
  await page.close();
});

// Starting a run shows "Interrompi": the bar must clip nothing at any width,
// and nothing else in the source pane may move (a bar that wrapped anew
// shrank the source field and moved the phrases box).
test('the source action bar clips nothing, and a run only shows its cancel button', async () => {
  const labels = [
    ['ollama', 'Ollama'],
    ['anthropic', 'Anthropic Claude'],
  ];
  for (const [provider, name] of labels) {
    for (const width of [900, 1060, 1120, 1180, 1280, 1600]) {
      const store = {
        ...STORE,
        settings: { ...STORE.settings, providers: { [provider]: { enabled: true, api_key: 'k' } }, active_provider: provider },
      };
      const page = await env.open({ store, viewport: { width, height: 820 } });
      const where = `${name} at ${width} px`;
      const measure = () =>
        page.evaluate(() => {
          const pane = document.querySelector('.source-pane');
          const box = pane.getBoundingClientRect();
          const pad = getComputedStyle(pane);
          const inner = { left: box.left + parseFloat(pad.paddingLeft), right: box.right - parseFloat(pad.paddingRight) };
          const bar = pane.querySelector('.action-bar');
          const rect = (node) => {
            const r = node.getBoundingClientRect();
            return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
          };
          const parts = [...bar.children].map((node) => ({
            id: node.id || node.className,
            rect: rect(node),
            seen: node.checkVisibility({ visibilityProperty: true }),
            cut: node.scrollWidth > node.clientWidth,
          }));
          const others = [...pane.children].filter((node) => node !== bar).map(rect);
          return { inner, label: document.getElementById('formatLabel').textContent, bar: rect(bar), parts, others };
        });
      const idle = await measure();
      assert.equal(idle.label, `Formatta con ${name}`, where);
      await page.evaluate(() => setRunning(true));
      const running = await measure();
      for (const part of running.parts) {
        assert.ok(part.seen, `${where}: ${part.id} shown during a run`);
        assert.ok(!part.cut, `${where}: ${part.id} cut inside`);
        assert.ok(part.rect.left >= running.inner.left - 0.5 && part.rect.right <= running.inner.right + 0.5, `${where}: ${part.id} within the pane: ${JSON.stringify(part.rect)} in ${JSON.stringify(running.inner)}`);
      }
      const cancel = (state) => state.parts.find((p) => p.id === 'cancelBtn');
      assert.equal(cancel(idle).seen, false, `${where}: Interrompi hidden at rest`);
      const rest = (state) => state.parts.filter((p) => p.id !== 'cancelBtn').map((p) => p.rect);
      assert.deepEqual(rest(running), rest(idle), `${where}: the other parts of the bar stay in place`);
      assert.deepEqual({ bar: running.bar, others: running.others }, { bar: idle.bar, others: idle.others }, `${where}: the pane stays as it was`);
      await page.close();
    }
  }
});

// The engine paints its own check boxes (white in the dark scheme); they are
// drawn with the scheme's tokens instead, ticked or not, in the phrases, the
// settings and rendered task lists alike.
test('check boxes take the scheme colours, ticked and unticked', async () => {
  const tokens = {
    light: { field: 'rgb(244, 248, 250)', muted: 'rgb(93, 111, 127)', accent: 'rgb(21, 151, 170)' },
    dark: { field: 'rgb(26, 43, 60)', muted: 'rgb(142, 162, 180)', accent: 'rgb(34, 184, 203)' },
  };
  for (const scheme of ['light', 'dark']) {
    const store = { ...STORE, settings: { ...STORE.settings, copy_context_enabled: false } };
    const page = await env.open({ store, colorScheme: scheme });
    await page.fill('#outputText', '- [x] fatto\n- [ ] da fare');
    await page.click('.tab[data-view=preview]');
    await page.waitForSelector('#previewPane input[type=checkbox]');
    await page.evaluate(() => openSettings('tabGeneral'));
    const boxes = await page.evaluate(() => {
      document.getAnimations().forEach((a) => a.finish());
      return [...document.querySelectorAll('input[type=checkbox]')]
        .filter((box) => box.checkVisibility())
        .map((box) => {
          const css = getComputedStyle(box);
          const r = box.getBoundingClientRect();
          const where = box.closest('.phrase-item') ? 'phrase' : box.closest('.check-row') ? 'settings' : 'preview';
          return { where, checked: box.checked, appearance: css.appearance, background: css.backgroundColor, border: css.borderTopColor, size: [r.width, r.height] };
        });
    });
    const { field, muted, accent } = tokens[scheme];
    for (const where of ['phrase', 'settings', 'preview']) {
      for (const checked of [true, false]) {
        const found = boxes.filter((b) => b.where === where && b.checked === checked);
        assert.ok(found.length > 0, `${scheme}: a ${checked ? 'ticked' : 'unticked'} box in ${where}`);
        for (const box of found) {
          assert.deepEqual(
            { appearance: box.appearance, background: box.background, border: box.border, size: box.size },
            { appearance: 'none', background: checked ? accent : field, border: checked ? accent : muted, size: where === 'settings' ? [16, 16] : [14, 14] },
            `${scheme}: ${where}, ${checked ? 'ticked' : 'unticked'}`,
          );
        }
      }
    }
    await page.close();
  }
});
