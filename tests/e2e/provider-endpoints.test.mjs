// Endpoints that send the application elsewhere, in the real window: an
// Anthropic endpoint on 127.0.0.1 that redirects a run (307) to another host
// (127.0.0.2) and "Carica modelli" (302) to "localhost": the key goes to the
// configured address and to no other, so the other host refuses the request
// as a provider does, and the window says so. And a proxy in the
// environment: Ollama on localhost is reached directly, the proxy sees
// nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { launchApp, waitUntil, visibleWindowsOf } from './lib/app.mjs';
import { startFakeProvider } from './lib/fake_provider.mjs';

const KEY = 'sk-ant-e2e-segreta-5d21';

// A loopback HTTP server that notes every request it is asked ({ at, method,
// url, headers, body }) and answers through `answer`.
async function startServer(host, name, seen, answer) {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ at: name, method: req.method, url: req.url, headers: req.headers, body });
      answer(req, res);
    });
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  return { port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

const seen = [];
let configured;
let elsewhere;
let app;

// At the configured address, a run (POST) is sent to another host with 307
// and the listing (GET) to "localhost" with 302. At the end of either road the
// answer of a provider that gets no key.
function answer(req, res) {
  if (req.url.startsWith('/v1/')) {
    const location = req.method === 'POST' ? `http://127.0.0.2:${elsewhere.port}/final${req.url}` : `http://localhost:${configured.port}/final${req.url}`;
    res.writeHead(req.method === 'POST' ? 307 : 302, { Location: location, 'Content-Length': '0' });
    res.end();
    return;
  }
  const keyed = ['x-api-key', 'authorization', 'x-goog-api-key', 'api-key'].some((h) => h in req.headers);
  res.writeHead(keyed ? 200 : 401, { 'Content-Type': 'application/json' });
  res.end(keyed ? '{"data":[{"id":"claude-e2e"}]}' : '{"type":"error","error":{"type":"authentication_error","message":"chiave assente"}}');
}

const carriesKey = (r) => Object.entries(r.headers).some(([name, value]) => ['x-api-key', 'authorization', 'x-goog-api-key', 'api-key'].includes(name) || value.includes(KEY)) || r.url.includes(KEY);

before(async () => {
  configured = await startServer('127.0.0.1', 'configured', seen, answer);
  elsewhere = await startServer('127.0.0.2', 'elsewhere', seen, answer);
  app = await launchApp({
    label: 'provider-endpoints',
    steadyCaret: true,
    settings: {
      providers: {
        anthropic: { enabled: true, api_key: KEY, model: 'claude-haiku-5-5', base_url: `http://127.0.0.1:${configured.port}`, api_version: '' },
      },
      active_provider: 'anthropic',
      timeout_secs: 30,
    },
  });
});

after(async () => {
  await app?.stop();
  await configured?.close();
  await elsewhere?.close();
});

test('a run redirected to another host sends it no key, and the refusal is shown', async () => {
  app.focusEditor();
  await app.paste('Testo che non deve portare la chiave altrove.');
  app.key('ctrl+Return');
  const final = await waitUntil(() => seen.find((r) => r.url.startsWith('/final/')), 'the redirected run');
  const [first] = seen;
  assert.equal(first.at, 'configured');
  assert.equal(first.headers['x-api-key'], KEY);
  assert.equal(final.at, 'elsewhere');
  assert.equal(final.method, 'POST');
  assert.equal(final.url, '/final/v1/messages');
  assert.equal(final.body, first.body, 'a 307 repeats the request as it was');
  assert.equal(final.headers['anthropic-version'], first.headers['anthropic-version']);
  assert.ok(!carriesKey(final), `the key went to the other host: ${JSON.stringify(final.headers)}`);
  // The run ends with the provider's refusal in a message dialog.
  const dialog = await waitUntil(() => visibleWindowsOf(app).find((id) => id !== app.window), 'the message dialog');
  await app.screenshot('run-refused-elsewhere');
  execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
  app.key('Return');
  await waitUntil(() => !visibleWindowsOf(app).includes(dialog), 'the dialog to close');
  assert.ok(!(app.json('history.json')?.length > 0), 'a refused run stored an entry');
});

// A digest of what the window shows now, and the same once two in a row agree.
const windowPicture = () =>
  execFileSync('sh', ['-c', `import -window '${app.window}' png:- | identify -format %# png:-`], { encoding: 'utf8' });
async function stillPicture() {
  let last = windowPicture();
  return waitUntil(() => {
    const now = windowPicture();
    const still = now === last && now;
    last = now;
    return still;
  }, 'the window to stay still');
}

test('"Carica modelli" redirected to localhost sends it no key', async () => {
  seen.length = 0;
  execFileSync('xdotool', ['windowfocus', '--sync', app.window]);
  const before = await stillPicture();
  app.key('ctrl+comma');
  await waitUntil(() => windowPicture() !== before, 'the settings dialog');
  // The provider list holds the focus at the main screen's provider; its
  // form: shown on the main screen, the key, its toggle, the link to get a
  // key, the model, "Carica modelli".
  app.key('Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Return');
  const final = await waitUntil(() => seen.find((r) => r.url.startsWith('/final/')), 'the redirected listing');
  const [first] = seen;
  assert.equal(first.url, '/v1/models?limit=1000');
  assert.equal(first.headers['x-api-key'], KEY);
  assert.equal(final.at, 'configured');
  assert.equal(final.headers.host, `localhost:${configured.port}`);
  assert.equal(final.method, 'GET');
  assert.ok(!carriesKey(final), `the key went to localhost: ${JSON.stringify(final.headers)}`);
  await app.screenshot('listing-refused-elsewhere');
  app.key('Escape');
});

test('with a proxy in the environment, Ollama on localhost is reached directly', async () => {
  const proxied = [];
  const proxy = await startServer('127.0.0.1', 'proxy', proxied, (req, res) => {
    res.writeHead(502, { 'Content-Type': 'text/plain' });
    res.end('proxy');
  });
  const provider = await startFakeProvider({ deltas: ['Risposta ', 'locale.'] });
  const at = `http://127.0.0.1:${proxy.port}`;
  let local;
  try {
    local = await launchApp({
      label: 'provider-endpoints-proxy',
      settings: {
        providers: { ollama: { enabled: true, model: 'llama-e2e', base_url: `http://localhost:${provider.port}/v1`, api_version: '' } },
        active_provider: 'ollama',
        timeout_secs: 30,
      },
      // A bus of its own (here none): on the file's shared window's bus this
      // start would only bring that window forward.
      env: { HTTP_PROXY: at, http_proxy: at, ALL_PROXY: at, HTTPS_PROXY: at, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/vellora-e2e-bus' },
    });
    local.focusEditor();
    await local.paste('Questo testo resta sul computer.');
    local.key('ctrl+Return');
    const [entry] = await waitUntil(() => local.json('history.json')?.length === 1 && local.json('history.json'), 'the answer');
    await local.screenshot('ollama-direct');
    assert.equal(entry.output_markdown, 'Risposta locale.');
    assert.equal(provider.requests().length, 1);
    assert.equal(provider.requests()[0].line, 'POST /v1/chat/completions HTTP/1.1');
    assert.deepEqual(proxied, [], 'the proxy was asked');
  } finally {
    await local?.stop();
    provider.close();
    await proxy.close();
  }
});
