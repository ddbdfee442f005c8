// The page's pure helpers, evaluated inside the real page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv } from './harness.mjs';

let env;
let page;
before(async () => {
  env = await startEnv();
  page = await env.open();
});
after(async () => {
  await env.close();
});

// Evaluates fnName(...row.args) in the page for every row and compares with row.expected.
async function checkTable(fnName, rows, setup) {
  const results = await page.evaluate(
    ([name, list, prep]) => {
      if (prep) new Function(prep)();
      return list.map((r) => window[name](...r.args));
    },
    [fnName, rows, setup || null]
  );
  rows.forEach((row, i) => assert.deepEqual(results[i], row.expected, `${fnName}: ${row.name}`));
}

test('sanitizeAiOutput unwraps whole-document fences and drops one courtesy line', async () => {
  const long = (n) => 'Ecco ' + 'x'.repeat(n - 5);
  await checkTable('sanitizeAiOutput', [
    { name: 'empty stays empty', args: [''], expected: '' },
    { name: 'white space only', args: ['  \n\t \n'], expected: '\n' },
    { name: 'courtesy line only', args: ['Ecco il documento:'], expected: '\n' },
    { name: 'courtesy then fence', args: ['Ecco il documento:\n\n```markdown\n# T\n\ntesto\n```\n'], expected: '# T\n\ntesto\n' },
    { name: 'markdown tag', args: ['```markdown\n# A\n```'], expected: '# A\n' },
    { name: 'MD tag any case', args: ['```MD\n# A\n```'], expected: '# A\n' },
    { name: 'untagged, blanks after close', args: ['```\n# A\n```  \n\n'], expected: '# A\n' },
    { name: 'byte-order mark before fence', args: ['\uFEFF```md\n# A\n```'], expected: '# A\n' },
    { name: 'next line and no-break space are white space', args: ['\u0085\u00a0```md \u0085\n# A\n```\u0085'], expected: '# A\n' },
    { name: 'blank lines after opening', args: ['```markdown  \n\n\n# A\n```'], expected: '# A\n' },
    { name: 'other language stays', args: ['```python\nx = 1\n```'], expected: '```python\nx = 1\n```\n' },
    { name: 'text on opening line stays', args: ['```markdown x\n# A\n```'], expected: '```markdown x\n# A\n```\n' },
    { name: 'text after close stays', args: ['```\n# A\n```\naltro'], expected: '```\n# A\n```\naltro\n' },
    { name: 'inner fence, last backticks close', args: ['```md\n# A\n```js\nx\n```\n```'], expected: '# A\n```js\nx\n```\n' },
    { name: 'close right after opening', args: ['```\n```'], expected: '```\n```\n' },
    { name: 'one empty line inside', args: ['```\n\n```'], expected: '\n' },
    { name: 'longer word stays', args: ['Eccolo qui\n# A'], expected: 'Eccolo qui\n# A\n' },
    { name: 'underscore counts as word', args: ['ecco_fatto\n# A'], expected: 'ecco_fatto\n# A\n' },
    { name: 'upper case opening', args: ['ECCO:\n# A'], expected: '# A\n' },
    { name: 'accented opening', args: ['Questa è la versione riorganizzata:\n# A'], expected: '# A\n' },
    { name: 'Certo!', args: ['Certo!\n\n# A'], expected: '# A\n' },
    { name: "straight apostrophe", args: ["Here's the document\n# A"], expected: '# A\n' },
    { name: 'typographic apostrophe stays', args: ['Here’s the document\n# A'], expected: 'Here’s the document\n# A\n' },
    { name: '239 characters dropped', args: [long(239) + '\n# A'], expected: '# A\n' },
    { name: '240 characters stay', args: [long(240) + '\n# A'], expected: long(240) + '\n# A\n' },
    { name: 'second line stays', args: ['# A\nEcco il testo'], expected: '# A\nEcco il testo\n' },
    { name: 'courtesy inside a fence', args: ['```markdown\nEcco il testo:\n# A\n```'], expected: '# A\n' },
    { name: 'only once', args: ['Certo.\nEcco:\n# A'], expected: 'Ecco:\n# A\n' },
    { name: 'heading line never dropped', args: ['# Ecco\ntesto'], expected: '# Ecco\ntesto\n' },
  ]);
});

// Shapes that a backtracking reading of the fence rule takes quadratic time
// on (an opening followed by a long run of blank lines, never closed), and
// other long runs, about 1 MB each. Texts are built in the page from
// [piece, count] lists so that only the verdicts travel back. The bound only
// catches a freeze on a loaded machine; the clean-up takes milliseconds.
test('sanitizeAiOutput stays linear on long texts of any shape', { timeout: 60000 }, async () => {
  const MB = 1 << 20;
  const k = MB / 4;
  const rows = [
    { name: 'open fence, blank lines, no close', input: [['```\n', 1], ['\n', MB]], expected: [['```\n', 1]] },
    { name: '100,000 blank lines after an md opening', input: [['```md\n', 1], ['\n', 100000]], expected: [['```md\n', 1]] },
    { name: 'open fence, blank lines with blanks', input: [['```md', 1], [' \n', MB / 2]], expected: [['```md\n', 1]] },
    { name: 'courtesy line, then an open fence and blank lines', input: [['Ecco:\n```\n', 1], ['\n', MB]], expected: [['```\n', 1]] },
    { name: 'blanks before a word', input: [[' ', MB], ['x', 1]], expected: [['x\n', 1]] },
    { name: 'blanks after a word', input: [['x', 1], [' ', MB]], expected: [['x\n', 1]] },
    { name: 'next-line characters only', input: [['\u0085', MB]], expected: [['\n', 1]] },
    { name: 'backticks only', input: [['`', MB]], expected: [['`', MB], ['\n', 1]] },
    { name: 'a fence whose content is many closings', input: [['```\n', 1], ['\n```', k]], expected: [['```\n', k - 1]] },
    { name: 'many closings each followed by text', input: [['```\n', 1], ['\n```  x', k / 2]], expected: [['```\n', 1], ['\n```  x', k / 2], ['\n', 1]] },
    { name: 'long courtesy-like first line', input: [['Ecco ', 1], ['x', MB]], expected: [['Ecco ', 1], ['x', MB], ['\n', 1]] },
    { name: 'long fenced document', input: [['```markdown\n', 1], ['# T\n\ntesto\n', 80000], ['```\n', 1]], expected: [['# T\n\ntesto\n', 80000]] },
  ];
  const results = await page.evaluate((list) => {
    const build = (parts) => parts.map(([piece, count]) => piece.repeat(count)).join('');
    return list.map((row) => {
      const input = build(row.input);
      const started = performance.now();
      const out = window.sanitizeAiOutput(input);
      const ms = performance.now() - started;
      const expected = build(row.expected);
      return { same: out === expected, ms, head: out.slice(0, 40), length: out.length, wanted: expected.length };
    });
  }, rows);
  rows.forEach((row, i) => {
    const r = results[i];
    assert.ok(r.same, `${row.name}: gave ${r.length} characters starting ${JSON.stringify(r.head)}, wanted ${r.wanted}`);
    assert.ok(r.ms < 2000, `${row.name}: took ${Math.round(r.ms)} ms`);
  });
});

// Rendered Markdown from a provider or a paste must hold nothing that can
// submit, navigate or act on the page's own controls.
test('renderMarkdown passes no form control, image map or label', async () => {
  const rows = [
    { name: 'form with a button', input: '<form><button>Invia</button></form>', text: 'Invia' },
    { name: 'form with a submit input', input: '<form action="index.html"><input type="submit" value="Vai"></form>' },
    { name: 'image input', input: '<input type="image" src="data:image/png;base64,AA==">' },
    { name: 'button outside a form', input: '<button formaction="index.html" type="submit">Vai</button>', text: 'Vai' },
    { name: 'text fields and lists', input: '<input type="text"><textarea>t</textarea><select><option>a</option></select><datalist id="d"><option value="x"></datalist>' },
    { name: 'image map', input: '<img usemap="#m" src="data:image/png;base64,AA=="><map name="m"><area href="index.html" shape="rect" coords="0,0,9,9"></map>' },
    { name: 'label for a control of the page', input: '<label for="formatBtn">Formatta</label>', text: 'Formatta' },
    { name: 'fieldset and output', input: '<fieldset><legend>L</legend><output>o</output></fieldset>' },
    { name: 'enabled check box', input: '<input type="checkbox">' },
  ];
  // The Markdown libraries are loaded after start-up.
  await page.evaluate(() => loadMarkdown());
  const results = await page.evaluate((list) => list.map((row) => {
    const box = document.createElement('div');
    box.innerHTML = window.renderMarkdown(row.input);
    const bad = box.querySelector('form, input, button, select, option, textarea, datalist, output, fieldset, legend, label, area, map');
    return { bad: bad ? bad.outerHTML : null, text: box.textContent };
  }), rows);
  rows.forEach((row, i) => {
    assert.equal(results[i].bad, null, row.name);
    if (row.text) assert.ok(results[i].text.includes(row.text), `${row.name}: text kept`);
  });

  const kept = await page.evaluate(() => {
    const box = document.createElement('div');
    box.innerHTML = window.renderMarkdown('- [x] fatto\n- [ ] da fare\n\n[link](https://example.org/) ![img](data:image/png;base64,AA==)');
    return {
      boxes: [...box.querySelectorAll('input')].map((b) => `${b.type}:${b.disabled}:${b.checked}`),
      link: box.querySelector('a') && box.querySelector('a').getAttribute('href'),
      img: Boolean(box.querySelector('img')),
    };
  });
  assert.deepEqual(kept, { boxes: ['checkbox:true:true', 'checkbox:true:false'], link: 'https://example.org/', img: true });
});

// The page finds its elements by id: a rendered id or name must never be one
// the page could look up.
test('renderMarkdown gives rendered ids and names a prefix of their own', async () => {
  const rows = [
    { name: 'id of a page element', input: '<div id="pTest">x</div>', ids: ['user-content-pTest'], names: [] },
    { name: 'name', input: '<a name="statusLine">x</a><img name="toast" src="data:image/png;base64,AA==">', ids: [], names: ['user-content-statusLine', 'user-content-toast'] },
    { name: 'nested elements', input: '<div id="outer"><p><span id="inner" name="n">x</span></p></div>', ids: ['user-content-outer', 'user-content-inner'], names: ['user-content-n'] },
    { name: 'svg element', input: '<svg><g id="modKey"></g></svg>', ids: ['user-content-modKey'], names: [] },
    { name: 'Markdown heading (no id made)', input: '# Titolo\n\n## Parte', ids: [], names: [] },
    // An in-page link keeps its target as written: it never navigates anyway.
    { name: 'link to a rendered id', input: '<h2 id="nota">Nota</h2>\n\n[vai](#nota)', ids: ['user-content-nota'], names: [], href: '#nota' },
  ];
  await page.evaluate(() => loadMarkdown());
  const results = await page.evaluate((list) => list.map((row) => {
    const box = document.createElement('div');
    box.innerHTML = window.renderMarkdown(row.input);
    const link = box.querySelector('a[href]');
    return {
      ids: [...box.querySelectorAll('[id]')].map((n) => n.id),
      names: [...box.querySelectorAll('[name]')].map((n) => n.getAttribute('name')),
      href: link ? link.getAttribute('href') : undefined,
    };
  }), rows);
  rows.forEach((row, i) => {
    assert.deepEqual(results[i], { ids: row.ids, names: row.names, href: row.href }, row.name);
  });

  // Every id of the page, rendered in both Markdown areas, leaves each lookup
  // on the page's own element.
  const count = await page.evaluate(() => {
    const own = [...document.querySelectorAll('[id]')];
    const answer = own.map((node) => `<div id="${node.id}" name="${node.id}">preso</div>`).join('\n');
    renderMarkdownInto($('previewPane'), answer);
    renderMarkdownInto($('detailOutput'), answer);
    return own.length;
  });
  // Rendered in a worker, into each target's own shadow root.
  await page.waitForFunction(
    (n) => ['previewPane', 'detailOutput'].every((id) => {
      const host = $(id).querySelector('.md-host');
      return host !== null && host.shadowRoot.querySelectorAll('.md-body > div').length === n;
    }),
    count,
  );
  const stolen = await page.evaluate(() =>
    [...document.querySelectorAll('[id]')].filter((node) => $(node.id) !== node).map((node) => node.id),
  );
  assert.deepEqual(stolen, []);
});

test('slugify', async () => {
  await checkTable('slugify', [
    { name: 'accents removed', args: ['Città è Perché'], expected: 'citta-e-perche' },
    { name: 'sharp s separates', args: ['Straße'], expected: 'stra-e' },
    { name: 'separators vanish at the ends', args: ['ßß Foo ßß'], expected: 'foo' },
    { name: 'punctuation only', args: ['!!! ... ???'], expected: 'voce' },
    { name: 'blanks only', args: ['   '], expected: 'voce' },
    { name: 'empty', args: [''], expected: 'voce' },
    { name: 'runs become one hyphen', args: ['Hello,  World!'], expected: 'hello-world' },
    { name: 'digits kept', args: ['Report 2026 Q1'], expected: 'report-2026-q1' },
  ]);
});

test('escapeHtml', async () => {
  await checkTable('escapeHtml', [
    { name: 'absent', args: [undefined], expected: '' },
    { name: 'null', args: [null], expected: '' },
    { name: 'number', args: [42], expected: '42' },
    { name: 'markup', args: ['<a href="x">\'&\'</a>'], expected: '&lt;a href=&quot;x&quot;&gt;\'&amp;\'&lt;/a&gt;' },
    { name: 'ampersands first', args: ['&lt;'], expected: '&amp;lt;' },
  ]);
});

test('providerName and the short display name', async () => {
  await checkTable('providerName', [
    { name: 'empty id', args: [''], expected: 'n/d' },
    { name: 'unknown id', args: ['manuale'], expected: 'manuale' },
    { name: 'catalogue name', args: ['openai'], expected: 'OpenAI (ChatGPT)' },
  ]);
  await checkTable('providerShortName', [
    { name: 'parenthesised part dropped', args: ['openai'], expected: 'OpenAI' },
    { name: 'local', args: ['ollama'], expected: 'Ollama' },
    { name: 'no parentheses', args: ['groq'], expected: 'Groq' },
    { name: 'unknown id', args: ['manuale'], expected: 'manuale' },
  ]);
});

test('isConfigured', async () => {
  await checkTable('isConfigured', [
    { name: 'ollama needs nothing', args: ['ollama', {}], expected: true },
    { name: 'custom without endpoint', args: ['custom', { model: 'm' }], expected: false },
    { name: 'custom with blank endpoint', args: ['custom', { base_url: '  ', model: 'm' }], expected: false },
    { name: 'custom complete', args: ['custom', { base_url: 'http://127.0.0.1:1234/v1', model: 'm' }], expected: true },
    { name: 'azure without deployment', args: ['azure', { api_key: 'k', base_url: 'https://r.example' }], expected: false },
    { name: 'azure complete', args: ['azure', { api_key: 'k', base_url: 'https://r.example', model: 'dep' }], expected: true },
    { name: 'openai without key', args: ['openai', {}], expected: false },
    { name: 'openai with blank key', args: ['openai', { api_key: ' \t' }], expected: false },
    { name: 'openai with key, disabled', args: ['openai', { api_key: 'k', enabled: false }], expected: true },
    { name: 'openai with its key in a locked keyring', args: ['openai', { api_key: '', api_key_locked: true }], expected: true },
    { name: 'unknown provider', args: ['nessuno', { api_key: 'k' }], expected: false },
  ]);
});

test('export file name from the first level-one heading', async () => {
  await checkTable('exportFileName', [
    { name: 'no heading', args: ['testo\n## Sotto'], expected: 'vellora.md' },
    { name: 'punctuation heading', args: ['# !!!\ntesto'], expected: 'voce.md' },
    { name: 'plain heading', args: ['intro\n# Titolo Uno\ntesto'], expected: 'titolo-uno.md' },
    { name: 'level two skipped', args: ['## Sotto\n# Principale'], expected: 'principale.md' },
    { name: 'no blank after hash', args: ['#Titolo'], expected: 'vellora.md' },
    { name: 'bare hash takes the next line', args: ['#\n\nRiga dopo\naltro'], expected: 'riga-dopo.md' },
    { name: 'cut to 60, may end in a hyphen', args: ['# ' + 'ab '.repeat(30)], expected: 'ab-'.repeat(20) + '.md' },
  ]);
});

test('history entry title', async () => {
  await checkTable('historyTitle', [
    { name: 'runs of white space joined', args: ['Riga uno\n\nriga   due', 'x'], expected: 'Riga uno riga due' },
    { name: 'output when the source is blank', args: ['', '# Uscita\ntesto'], expected: '# Uscita testo' },
    { name: 'nothing at all', args: ['', ''], expected: 'Senza titolo' },
    { name: 'cut before joining', args: ['a'.repeat(69) + '\nbbbb', ''], expected: 'a'.repeat(69) },
    { name: 'UTF-16 units', args: ['😀'.repeat(40), ''], expected: '😀'.repeat(35) },
  ]);
});

test('composeUserText puts head and tail phrases around the text', async () => {
  const setup = `state.phrases = [
    { id: '1', text: '  Prima  ', enabled: true, position: 'head' },
    { id: '2', text: 'Dopo', enabled: true, position: 'tail' },
    { id: '3', text: 'Spenta', enabled: false, position: 'head' },
    { id: '4', text: '   ', enabled: true, position: 'head' },
    { id: '5', text: 'Altrove', enabled: true, position: 'middle' },
  ];`;
  await checkTable(
    'composeUserText',
    [
      { name: 'head, text, tail', args: ['  Testo  '], expected: 'Prima\n\nTesto\n\nDopo\n\nAltrove' },
      { name: 'blank text is left out', args: ['   '], expected: 'Prima\n\nDopo\n\nAltrove' },
    ],
    setup
  );
  await checkTable('composeUserText', [{ name: 'nothing at all', args: [' '], expected: '' }], 'state.phrases = [];');
});

test('buildSystemPrompt follows the category and the strict rules', async () => {
  const rules = await page.evaluate(() => STRICT_RULES);
  assert.equal(rules.split('\n').length, 4);
  const prep = (strict, prompt) => `
    state.categories = [{ id: 'a', label: 'A', prompt: ${JSON.stringify(prompt)} }, { id: 'b', label: 'B', prompt: 'Seconda' }];
    state.settings.strict_markdown = ${strict};
    document.getElementById('category').innerHTML = '<option value="a">A</option><option value="b">B</option>';
    document.getElementById('category').value = 'a';`;
  await checkTable('buildSystemPrompt', [{ name: 'strict off', args: [], expected: 'Prima categoria' }], prep(false, '  Prima categoria \n'));
  await checkTable('buildSystemPrompt', [{ name: 'strict on', args: [], expected: 'Prima categoria\n\n' + rules }], prep(true, 'Prima categoria'));
  await checkTable(
    'buildSystemPrompt',
    [{ name: 'blank prompt takes the default', args: [], expected: 'Riscrivi il testo seguente in formato Markdown ben organizzato.' }],
    prep(false, '   ')
  );
});
