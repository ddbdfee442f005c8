// Streaming into the output pane: 5,000 deltas of 100 characters delivered to
// the page's real conversion run (one task per event, as the shell delivers
// them), timed in Chromium, with a long-task observer watching the main thread.
//   node bench/page_stream_bench.mjs
// Targets: under 1 s for the whole stream, no single task over 50 ms.
import { startEnv } from '../tests/web/harness.mjs';

const DELTAS = Number(process.env.DELTAS || 5000);
const SIZE = 100;

async function measure(env, view) {
  const page = await env.open({
    store: {
      settings: {
        providers: { ollama: { enabled: true } },
        active_provider: 'ollama',
        timeout_secs: 120,
        strict_markdown: true,
        copy_context_enabled: true,
        copy_context_text: '',
        last_category: '',
        imported_legacy: false,
      },
    },
  });
  await page.fill('#inputText', 'testo di prova');
  if (view === 'preview') await page.click('.tab[data-view=preview]');

  const result = await page.evaluate(
    ([count, size]) =>
      new Promise((resolve) => {
        const longTasks = [];
        const observer = new PerformanceObserver((list) => {
          for (const e of list.getEntries()) longTasks.push({ at: e.startTime - t0, ms: e.duration });
        });
        observer.observe({ type: 'longtask' });
        // A line of Markdown-ish text, 100 UTF-16 units with its line feed.
        const piece = ('- voce della lista con **grassetto** e `codice` ' + 'x'.repeat(size)).slice(0, size - 1) + '\n';
        let t0 = 0;
        let streamed = 0;
        window.__double__.setReply('format_text', {
          fn: (args, ctx) =>
            new Promise((done) => {
              const channel = ctx.channel('onEvent');
              t0 = performance.now();
              for (let i = 0; i < count; i++) ctx.emit(channel, { type: 'delta', text: piece });
              // Queued behind every event, so it runs once the last delta was handled.
              setTimeout(() => {
                streamed = performance.now() - t0;
                done(piece.repeat(count));
              }, 0);
            }),
        });
        const finished = new MutationObserver(() => {
          if (!document.getElementById('cancelBtn').classList.contains('hidden')) return;
          finished.disconnect();
          setTimeout(() => {
            observer.disconnect();
            resolve({
              streamedMs: streamed,
              wholeRunMs: performance.now() - t0,
              length: document.getElementById('outputText').value.length,
              longTasks,
            });
          }, 300);
        });
        finished.observe(document.getElementById('cancelBtn'), { attributes: true });
        runFormat();
      }),
    [DELTAS, SIZE]
  );
  await page.close();
  return result;
}

const env = await startEnv();
try {
  for (const view of ['raw', 'preview']) {
    const r = await measure(env, view);
    const during = r.longTasks.filter((t) => t.at < r.streamedMs);
    const after = r.longTasks.filter((t) => t.at >= r.streamedMs);
    const longest = (list) => (list.length ? Math.max(...list.map((t) => t.ms)) : 0).toFixed(0);
    console.log(
      `${view.padEnd(7)} ${DELTAS} deltas x ${SIZE} chars: stream ${r.streamedMs.toFixed(0)} ms, ` +
        `whole run ${r.wholeRunMs.toFixed(0)} ms, text ${r.length} chars, ` +
        `long tasks while streaming ${during.length} (longest ${longest(during)} ms), ` +
        `in the run's end ${after.length} (longest ${longest(after)} ms)`
    );
  }
} finally {
  await env.close();
}
