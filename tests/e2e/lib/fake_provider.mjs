// The end-to-end tests' provider: the project's standalone `fake_provider`
// (native/tests/fakes), which speaks the OpenAI chat-completions dialect on a
// loopback port, streams its scripted deltas a fixed delay apart (the delay
// also comes before the first one) and records every request it receives.
// A delta is a text, or { json } with the content exactly as written on the
// wire (a JSON string with escapes of its own choosing).
// Beside it a plain loopback server that only notes what it is asked for.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, waitUntil } from './app.mjs';

export const fakeProviderPath = process.env.VELLORA_FAKE_PROVIDER || path.join(repoRoot, 'build/release/tests/fake_provider');

// Settings that enable the custom provider against a started fake provider.
export const customProviderSettings = (provider) => ({
  providers: { custom: { enabled: true, model: 'e2e-model', base_url: provider.baseUrl } },
  active_provider: 'custom',
});

export async function startFakeProvider({ deltas = [], delayMs = 0, status }) {
  if (!fs.existsSync(fakeProviderPath)) throw new Error(`no fake provider at ${fakeProviderPath}: build the tests first`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-e2e-provider-'));
  const record = path.join(dir, 'requests.jsonl');
  const args = ['--record', record, '--delay-ms', String(delayMs)];
  for (const d of deltas) args.push(...(typeof d === 'string' ? ['--delta', d] : ['--delta-json', d.json]));
  if (status) args.push('--status', String(status));
  const child = spawn(fakeProviderPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const port = await waitUntil(() => /^\d+\n/.test(out) && Number(out.trim().split('\n')[0]), 'the fake provider');

  const requests = () => {
    if (!fs.existsSync(record)) return [];
    return fs
      .readFileSync(record, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => {
        const r = JSON.parse(line);
        const headers = {};
        for (const [k, v] of r.headers) headers[k.toLowerCase()] = v;
        return { line: r.line, headers, body: r.body };
      });
  };
  return {
    port,
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    close() {
      child.kill('SIGTERM');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A loopback server that only counts what it is asked for: the policy tests
// put its addresses where the page must not go. `connections` counts every
// connection it accepts, also one over which nothing is asked (the engine
// may connect to a host ahead of a load it has not yet been allowed).
export async function startWitnessServer() {
  const hits = [];
  let connections = 0;
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'Content-Type': 'image/png' });
    res.end();
  });
  server.on('connection', () => (connections += 1));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    hits,
    connections: () => connections,
    close: () =>
      new Promise((r) => {
        server.close(r);
        server.closeAllConnections();
      }),
  };
}
