// The shell double must keep the real shell's contract: the same members of
// window.__VELLORA__, the same command names and arguments on the wire for the
// same page calls, the same alert/confirm replacement and link listener. The
// shell's scripts run over a plain stub of the script-message handler that
// answers as the shell does, and over the double as the page tests load it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, repoRoot } from './harness.mjs';
import { values, injectedScripts } from './shell-scripts.mjs';

const read = (file) => fs.readFileSync(file, 'utf8');

function realShellScripts() {
  // Every call is recorded and answered the way the shell answers a granted
  // call: a yes for a question, null for everything else.
  const stub = `window.__posted = [];
    window.webkit = { messageHandlers: { ${JSON.stringify(values.HANDLER)}: { postMessage(msg) {
      window.__posted.push({ cmd: msg.cmd, args: JSON.parse(msg.args) });
      return Promise.resolve(msg.cmd === 'plugin:dialog|message' ? 'true' : 'null');
    } } } };`;
  return [stub, injectedScripts()].join('\n');
}

function doubleScripts() {
  const config = { shell: { handler: values.HANDLER, event: values.EVENT, prefix: values.PREFIX } };
  return [
    `window.__VELLORA_DOUBLE_CONFIG__ = ${JSON.stringify(config)};`,
    read(path.join(repoRoot, 'tests', 'web', 'shell-double.js')),
    injectedScripts(),
  ].join('\n');
}

// The same page calls, run against either object.
async function exercise() {
  const v = window.__VELLORA__;
  const keys = (o) => Object.keys(o).sort();
  const settle = (p) => p.then((r) => ['ok', r === null ? 'null' : typeof r], (e) => ['err', typeof e]);
  const channel = new v.Channel();
  const out = {
    frozen: Object.isFrozen(v),
    members: { top: keys(v), dialog: keys(v.dialog), clipboard: keys(v.clipboard), opener: keys(v.opener) },
    channel: { id: typeof channel.id, onmessage: 'onmessage' in channel, json: JSON.stringify({ c: channel }) },
    constants: { ...v.constants },
    results: [
      await settle(v.dialog.ask('Domanda?', { title: 'Vellora', kind: 'warning' })),
      await settle(v.dialog.message('Errore', { title: 'Vellora', kind: 'error' })),
      await settle(v.dialog.save({ defaultPath: 'a.md', filters: [{ name: 'Markdown', extensions: ['md'] }] })),
      await settle(v.clipboard.writeText('testo')),
      await settle(v.opener.openUrl('https://example.org/')),
      await settle(v.invoke('cancel_request', { requestId: 'r1', onEvent: channel })),
    ],
    confirm: await window.confirm('Sicuro?'),
  };
  window.alert('Avviso');
  const link = document.createElement('a');
  link.href = 'https://example.org/pagina';
  link.target = '_blank';
  link.textContent = 'link';
  document.body.appendChild(link);
  link.click();
  // No timer stands between a click and the call; one frame lets whatever was queued behind it run.
  await new Promise((resolve) => requestAnimationFrame(() => resolve()));
  return out;
}

let env;
before(async () => {
  env = await launchBrowser();
});
after(async () => {
  await env.close();
});

async function run(initScript, callsExpr) {
  const context = await env.browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(initScript);
  await page.goto('data:text/html,<!doctype html><body></body>');
  const out = await page.evaluate(exercise);
  out.calls = (await page.evaluate(callsExpr)).map((c) =>
    JSON.parse(JSON.stringify(c).replace(/__CHANNEL__:\d+/g, '__CHANNEL__:N'))
  );
  out.channel.json = out.channel.json.replace(/\d+/, 'N');
  await context.close();
  return out;
}

test('the shell double behaves as the shell injects it', async () => {
  const real = await run(realShellScripts(), () => window.__posted);
  const double = await run(doubleScripts(), () =>
    window.__double__.calls.map(({ cmd, args }) => ({ cmd, args }))
  );
  assert.equal(real.calls.length, 9, 'every page call reaches the bridge');
  assert.deepEqual(real.constants, {
    timeoutMinSecs: values.TIMEOUT_MIN_SECS,
    timeoutMaxSecs: values.TIMEOUT_MAX_SECS,
    timeoutDefaultSecs: values.TIMEOUT_DEFAULT_SECS,
    cancelledText: values.CANCELLED_TEXT,
  });
  assert.deepEqual(double, real);
});
