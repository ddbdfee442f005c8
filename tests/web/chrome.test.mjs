// Overlays, the keyboard shortcuts' Escape order, the toast and links in rendered Markdown.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startEnv, calls, waitCalls, double, until, pauseClock } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env.close();
});

const openOverlays = (page) =>
  page.$$eval('.modal-overlay', (list) => list.filter((o) => !o.classList.contains('hidden')).map((o) => o.id));
const historyShown = (page) => page.$eval('#historyPanel', (p) => !p.classList.contains('hidden'));

test('Escape closes the last overlay, then hides the history, then cancels the run', async () => {
  const page = await env.open();
  await page.evaluate(() => {
    openModal('historyDetailOverlay');
    openModal('settingsOverlay');
    document.getElementById('historyPanel').classList.remove('hidden');
    state.running = { requestId: 'req-7', providerId: 'ollama' };
  });
  await page.focus('#inputText');
  await page.keyboard.press('Escape');
  assert.deepEqual(await openOverlays(page), ['settingsOverlay']);
  await page.keyboard.press('Shift+Escape');
  assert.deepEqual(await openOverlays(page), []);
  assert.ok(await historyShown(page));
  assert.equal((await calls(page, 'cancel_request')).length, 0);
  await page.keyboard.press('Escape');
  assert.ok(!(await historyShown(page)));
  assert.equal((await calls(page, 'cancel_request')).length, 0);
  await page.keyboard.press('Escape');
  const cancels = await waitCalls(page, 'cancel_request', 1);
  assert.deepEqual(cancels[0].args, { requestId: 'req-7' });
  await page.close();
});

test('a press on the backdrop closes the overlay, except the settings dialog', async (t) => {
  const page = await env.open();
  const rows = [
    { name: 'history detail', id: 'historyDetailOverlay', closes: true },
    { name: 'send preview', id: 'sendPreviewOverlay', closes: true },
    { name: 'settings', id: 'settingsOverlay', closes: false },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      await page.evaluate((id) => openModal(id), row.id);
      await page.mouse.click(4, 4);
      assert.deepEqual(await openOverlays(page), row.closes ? [] : [row.id]);
      // A press inside the dialog box never closes it.
      await page.evaluate((id) => openModal(id), row.id);
      await page.click(`#${row.id} .modal-body`, { position: { x: 5, y: 5 } });
      assert.deepEqual(await openOverlays(page), [row.id]);
      await page.click(`#${row.id} .modal-header [data-close]`);
      assert.deepEqual(await openOverlays(page), []);
    });
  }
  await page.close();
});

test('links in rendered Markdown open only http(s) addresses, as the browser writes them, on every opening click', async () => {
  const page = await env.open();
  // The opener's answers, refusals included, come only when the clock is run.
  await pauseClock(page);
  // name, the link as the answer writes it, what the opener is asked for (null:
  // nothing), whether the opener's scope lets it open.
  const links = [
    ['web', '[l0](https://example.org/a)', 'https://example.org/a', true],
    ['upper case scheme', '[l1](HTTPS://EXAMPLE.ORG/B)', 'https://example.org/B', true],
    ['loopback http', '[l2](http://localhost:8080/x)', 'http://localhost:8080/x', true],
    ['remote http (the opener refuses)', '[l3](http://example.org/c)', 'http://example.org/c', false],
    ['raw, with an accent', '<a href="https://it.wikipedia.org/wiki/Città">l4</a>', 'https://it.wikipedia.org/wiki/Citt%C3%A0', true],
    ['raw, with a blank', '<a href="https://example.org/a b?q=x y">l5</a>', 'https://example.org/a%20b?q=x%20y', true],
    ['raw, an accented host', '<a href="https://città.example/x">l6</a>', 'https://xn--citt-3na.example/x', true],
    ['Markdown, with a blank', '[l7](<https://example.org/a b>)', 'https://example.org/a%20b', true],
    ['raw, not an address', '<a href="https://[non-ipv6]/">l8</a>', null, false],
    ['mail', '[l9](mailto:someone@example.org)', null, false],
    ['anchor', '[l10](#sezione)', null, false],
    ['relative', '[l11](altra/pagina.html)', null, false],
    ['raw, in a drawing', '<svg width="60" height="20"><a href="https://example.org/disegno"><text y="15">l12</text></a></svg>', 'https://example.org/disegno', true],
    ['raw, in a drawing, the old way', '<svg width="60" height="20"><a xlink:href="https://example.org/xlink"><text y="15">l13</text></a></svg>', 'https://example.org/xlink', true],
  ];
  const clicks = [
    ['left', {}],
    ['middle', { button: 'middle' }],
    ['Ctrl', { modifiers: ['Control'] }],
    ['Shift', { modifiers: ['Shift'] }],
  ];
  await page.fill('#outputText', links.map(([name, written]) => `- ${written} ${name}`).join('\n'));
  await page.click('.tab[data-view=preview]');
  const before = page.url();
  const asked = [];
  for (const [, options] of clicks) {
    for (const [i, [, , address]] of links.entries()) {
      await page.click(`#previewPane a >> text="l${i}"`, options);
      if (address === null) continue;
      asked.push(address);
      await page.waitForFunction((n) => window.__double__.callsOf('plugin:opener|open_url').length >= n, asked.length);
    }
  }
  await page.clock.runFor(1000);
  assert.deepEqual((await calls(page, 'plugin:opener|open_url')).map((c) => c.args.url), asked);
  const opened = links.filter(([, , , ok]) => ok).map(([, , address]) => address);
  assert.deepEqual(await double(page, (d) => d.opened), clicks.flatMap(() => opened));
  // The shell's own link listener must not open what the rule refuses.
  await page.click('.tab[data-view=raw]');
  await page.fill('#outputText', '<a href="mailto:x@example.org" target="_blank">blank</a>');
  await page.click('.tab[data-view=preview]');
  await page.click('#previewPane a >> text=blank');
  // Well inside a toast's time, so a refusal shown as one would still be up.
  await page.clock.runFor(1000);
  assert.equal((await calls(page, 'plugin:opener|open_url')).length, asked.length);
  assert.equal(page.url(), before, 'the page never navigates');
  assert.deepEqual(page.context().pages(), [page], 'a click opened a window of the engine');
  assert.ok(await page.$eval('#toast', (el) => el.classList.contains('hidden')), 'a refusal shows nothing');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a middle click on a link outside rendered Markdown opens it through the opener, not in the engine', async () => {
  const page = await env.open();
  await page.evaluate(() => {
    const link = el('a', { href: 'https://example.org/fuori', text: 'fuori' });
    document.body.prepend(link);
  });
  await page.click('text=fuori', { button: 'middle' });
  const asked = await waitCalls(page, 'plugin:opener|open_url', 1);
  assert.deepEqual(asked.map((c) => c.args.url), ['https://example.org/fuori']);
  assert.deepEqual(page.context().pages(), [page], 'the engine opened a window of its own');
  await page.close();
});

test('a rendered link inside a shadow root follows the same rule', async () => {
  const page = await env.open();
  await page.evaluate(() => {
    const host = el('div', { className: 'md-preview' });
    host.attachShadow({ mode: 'open' }).append(
      el('a', { href: 'https://example.org/ombra/è', text: 'ombra' }),
      el('a', { href: 'mailto:x@example.org', target: '_blank', text: 'posta' }),
    );
    document.body.prepend(host);
  });
  await page.click('text=posta', { button: 'middle' });
  await page.click('text=ombra', { button: 'middle' });
  const asked = await waitCalls(page, 'plugin:opener|open_url', 1);
  assert.deepEqual(asked.map((c) => c.args.url), ['https://example.org/ombra/%C3%A8']);
  assert.deepEqual(page.context().pages(), [page], 'the engine opened a window of its own');
  await page.close();
});

test('a newer toast replaces the shown one and gets its own full time', async () => {
  const page = await env.open();
  await page.clock.install();
  await page.clock.pauseAt(new Date('2030-01-01T00:00:00Z'));
  await page.evaluate(() => toast('Errore grave', true));
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast err');
  await page.clock.runFor(1000);
  await page.evaluate(() => toast('Tutto bene'));
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');
  assert.equal(await page.textContent('#toast'), 'Tutto bene');
  await page.clock.runFor(2790);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');
  await page.clock.runFor(20);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast hidden');
  await page.evaluate(() => toast('Di nuovo', true));
  await page.clock.runFor(5990);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast err');
  await page.clock.runFor(20);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast err hidden');
  await page.close();
});

test('the message dialog failing falls back to an error toast, the question to the page confirm', async () => {
  const page = await env.open({ replies: { 'plugin:dialog|message': { error: 'nessuna finestra' } } });
  await page.evaluate(() => errorBox('Qualcosa non va'));
  assert.equal(await page.textContent('#toast'), 'Qualcosa non va');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast err');
  // The shell's confirm goes through the same dialog plug-in; when that fails too the answer is no.
  assert.equal(await page.evaluate(() => confirmBox('Procedere?')), false);
  await page.close();
});

test('shortcuts act wherever the focus is and suppress the default', async () => {
  const page = await env.open({ store: { settings: { providers: { ollama: { enabled: true } }, strict_markdown: true } } });
  await page.evaluate(() => {
    window.__prevented = [];
    window.addEventListener('keydown', (e) => window.__prevented.push([e.key, e.defaultPrevented]));
  });
  await page.keyboard.press('Control+h');
  assert.ok(await historyShown(page));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'historySearch');
  await page.keyboard.press('Control+Shift+H');
  assert.ok(!(await historyShown(page)));

  await page.keyboard.press('Control+,');
  assert.deepEqual(await openOverlays(page), ['settingsOverlay']);
  await page.keyboard.press('Control+,');
  assert.deepEqual(await openOverlays(page), ['settingsOverlay'], 'opened afresh, still open');
  await page.keyboard.press('Escape');

  // In the new-phrase field the modifier and Enter both adds the phrase and starts a run.
  await page.fill('#newPhraseText', 'Frase nuova');
  await page.press('#newPhraseText', 'Control+Enter');
  assert.equal(await page.evaluate(() => state.phrases.length), 1);
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Scrivi o incolla prima il testo da riorganizzare.');
  assert.deepEqual(await page.evaluate(() => window.__prevented.filter(([k]) => k !== 'Control' && k !== 'Shift' && k !== 'Escape')), [
    ['h', true],
    ['H', true],
    [',', true],
    [',', true],
    ['Enter', true],
  ]);
  await page.close();
});

test('images in rendered Markdown load only from the page itself or data addresses', async () => {
  let foreignRequests = 0;
  const foreign = http.createServer((req, res) => {
    foreignRequests += 1;
    res.end();
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  const page = await env.open();
  const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
  await page.fill(
    '#outputText',
    `![a](assets/logo-icon.svg) ![b](${pixel}) ![c](http://127.0.0.1:${foreign.address().port}/x.png)`
  );
  await page.click('.tab[data-view=preview]');
  await page.waitForFunction(() => [...document.querySelectorAll('#previewPane img')].slice(0, 2).every((i) => i.complete && i.naturalWidth > 0));
  await until(() => page.errors.some((e) => e.includes('Content Security Policy') || e.includes('Refused')), 'the refusal');
  assert.equal(foreignRequests, 0);
  await page.close();
  await new Promise((r) => foreign.close(r));
});
