// A loopback provider speaking the OpenAI chat-completions dialect for the
// end-to-end tests. It records every request exactly as received and answers
// the next one by the script the test set: a list of text pieces streamed as
// server-sent events, or a stream that sends its head and then holds until
// the client goes away.
import http from 'node:http';

export async function startFakeProvider() {
  const requests = [];
  const waiters = [];
  let script = { pieces: ['# Vuoto\n'] };
  let held = null;

  const stream = async (res, { pieces, delayMs }) => {
    for (const piece of pieces) {
      res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: piece } }] })}\n\n`);
      await new Promise((r) => setTimeout(r, delayMs ?? 20));
    }
    res.end('data: [DONE]\n\n');
  };

  const notify = () => {
    for (const w of [...waiters]) if (w.test()) w.resolve();
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const record = {
        method: req.method,
        url: req.url,
        headers: req.headers,
        rawHeaders: req.rawHeaders,
        body: Buffer.concat(chunks).toString('utf8'),
        clientClosed: false,
      };
      requests.push(record);
      res.on('close', () => {
        if (!res.writableFinished) record.clientClosed = true;
        record.ended = true;
        notify();
      });
      notify();
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      res.flushHeaders();
      const current = script;
      if (current.hold) {
        // Head only, until the test releases it or the client goes away.
        held = { res, record };
        return;
      }
      await stream(res, current);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  return {
    port,
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    answerWith(pieces, delayMs) {
      script = { pieces, delayMs };
    },
    holdNext() {
      script = { hold: true };
    },
    // Streams these pieces on the held response.
    release(pieces, delayMs) {
      const target = held;
      held = null;
      script = { pieces: ['# Vuoto\n'] };
      return stream(target.res, { pieces, delayMs });
    },
    // Resolves when test() holds, checked at every request event.
    until(test, what, ms = 20000) {
      return new Promise((resolve, reject) => {
        if (test()) return resolve();
        const w = { test, resolve: () => (clearTimeout(w.timer), waiters.splice(waiters.indexOf(w), 1), resolve()) };
        w.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`timed out waiting for ${what}`));
        }, ms);
        waiters.push(w);
      });
    },
    close() {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

// A loopback server that only counts what it is asked for: the policy tests
// put its addresses where the page must not go.
export async function startWitnessServer() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'Content-Type': 'image/png' });
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    hits,
    close: () => new Promise((r) => server.close(r)),
  };
}
