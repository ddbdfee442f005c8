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
// At rest the bar's items follow each other 8 px apart, the shortcut hint at
// the right end and on the buttons' row wherever that row can hold it; during
// a run "Interrompi" shows in the hint's place and nothing else moves.
test('the source action bar: no hole at rest, nothing clipped, a run only swaps the hint for its cancel button', async () => {
  const labels = [
    ['ollama', 'Ollama'],
    ['anthropic', 'Anthropic Claude'],
    ['custom', 'Personalizzato'],
  ];
  for (const [provider, name] of labels) {
    for (const width of [900, 1060, 1120, 1180, 1280, 1600]) {
      const store = {
        ...STORE,
        settings: {
          ...STORE.settings,
          providers: { [provider]: { enabled: true, api_key: 'k', base_url: 'http://127.0.0.1:9/v1', model: 'm' } },
          active_provider: provider,
        },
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
          const parts = ['#formatBtn', '#previewSend', '#cancelBtn', '.kbd-hint'].map((sel) => {
            const node = bar.querySelector(sel);
            return {
              id: sel,
              rect: rect(node),
              seen: node.checkVisibility({ visibilityProperty: true }),
              cut: node.scrollWidth > node.clientWidth,
            };
          });
          const others = [...pane.children].filter((node) => node !== bar).map(rect);
          return { inner, label: document.getElementById('formatLabel').textContent, bar: rect(bar), parts, others };
        });
      const idle = await measure();
      assert.equal(idle.label, `Formatta con ${name}`, where);
      const part = (state, id) => state.parts.find((p) => p.id === id);
      const [format, preview, cancel, hint] = ['#formatBtn', '#previewSend', '#cancelBtn', '.kbd-hint'].map((id) => part(idle, id));
      assert.deepEqual([format.seen, preview.seen, cancel.seen, hint.seen], [true, true, false, true], `${where}: at rest`);
      const sameRow = (a, b) => a.rect.top < b.rect.bottom && b.rect.top < a.rect.bottom;
      // Nothing but the gap between the two buttons, on one row when it can hold both.
      const previewFits = format.rect.right + 8 + (preview.rect.right - preview.rect.left) <= idle.bar.right + 0.5;
      assert.equal(sameRow(preview, format), previewFits, `${where}: Anteprima invio beside the format button`);
      if (previewFits) assert.equal(preview.rect.left - format.rect.right, 8, `${where}: the gap after the format button`);
      // The hint at the right end, on the buttons' row when the row can take it.
      assert.ok(Math.abs(hint.rect.right - idle.bar.right) < 0.5, `${where}: the hint at the right end: ${JSON.stringify(hint.rect)}`);
      const hintWidth = Math.max(hint.rect.right - hint.rect.left, cancel.rect.right - cancel.rect.left);
      const fits = preview.rect.right + 8 + hintWidth <= idle.bar.right + 0.5;
      assert.equal(sameRow(hint, preview), fits, `${where}: the hint ${fits ? 'belongs on' : 'cannot fit on'} the buttons' row`);
      if (width === 1280) assert.ok(sameRow(hint, format), `${where}: the hint on the format button's row`);

      await page.evaluate(() => setRunning(true));
      const running = await measure();
      for (const p of running.parts) {
        assert.equal(p.seen, p.id !== '.kbd-hint', `${where}: ${p.id} ${p.id === '.kbd-hint' ? 'hidden' : 'shown'} during a run`);
        assert.ok(!p.cut, `${where}: ${p.id} cut inside`);
        assert.ok(p.rect.left >= running.inner.left - 0.5 && p.rect.right <= running.inner.right + 0.5, `${where}: ${p.id} within the pane: ${JSON.stringify(p.rect)} in ${JSON.stringify(running.inner)}`);
      }
      const rects = (state) => state.parts.map((p) => p.rect);
      assert.deepEqual(rects(running), rects(idle), `${where}: every part of the bar stays in place`);
      assert.ok(sameRow(part(running, '#cancelBtn'), hint), `${where}: Interrompi in the hint's place`);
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
      // The preview's boxes are in the rendered answer's shadow root.
      const answer = document.querySelector('#previewPane .md-host').shadowRoot;
      return [...document.querySelectorAll('input[type=checkbox]'), ...answer.querySelectorAll('input[type=checkbox]')]
        .filter((box) => box.checkVisibility())
        .map((box) => {
          const css = getComputedStyle(box);
          const r = box.getBoundingClientRect();
          const where = box.getRootNode() === answer ? 'preview' : box.closest('.phrase-item') ? 'phrase' : box.closest('.check-row') ? 'settings' : 'preview';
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
