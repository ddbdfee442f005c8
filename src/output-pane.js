'use strict';

// Output pane: what writes Markdown into it (a run's stream, the rendered
// preview), its Testo/Anteprima view, and the copy and export of its text.

let previewRenderPending = false;

function renderPreviewPane() {
  const pane = $('previewPane');
  const text = $('outputText').value;
  if (isBlank(text)) {
    clearMarkdownInto(pane, el('p', { className: 'empty', text: 'Nessun contenuto da mostrare.' }));
  } else {
    renderMarkdownInto(pane, text);
  }
}

function schedulePreviewRender() {
  if (state.view !== 'preview' || previewRenderPending) return;
  previewRenderPending = true;
  setTimeout(() => {
    previewRenderPending = false;
    renderMarkdownInto($('previewPane'), $('outputText').value);
  }, 250);
}

// The run whose text the pane holds, or null once the pane holds other text.
function setLastRun(run) {
  state.lastRun = run;
}

// Whether that run's text is yet to be kept in the history.
function setLastRunUnsaved(unsaved) {
  if (state.lastRun) state.lastRun.unsaved = unsaved;
}

function setView(view) {
  state.view = view;
  for (const tab of document.querySelectorAll('.tab')) {
    tab.classList.toggle('on', tab.dataset.view === view);
    tab.setAttribute('aria-selected', String(tab.dataset.view === view));
  }
  $('outputText').classList.toggle('hidden', view !== 'raw');
  $('previewPane').classList.toggle('hidden', view !== 'preview');
  if (view === 'preview') renderPreviewPane();
}

// Empties the pane for a run and returns the writer of its streamed text:
// append(text) as deltas arrive; writeAll() puts all that was received into
// the pane at once; stop() ends the stream ahead of the answer that replaces
// it.
//
// Deltas can arrive far faster than frames, and every write of a long text
// area re-lays out all of it (about 0.7 s for 1 MB in the web view without
// compositing); so the pane takes the received text at most once per frame
// (or per 100 ms while frames are paused), and never sooner than twice the
// last write's cost after it, so the page keeps time for input and the
// ticker. The first write of a run takes only a short beginning, which is
// laid out and drawn at once.
function startOutputStream() {
  const out = $('outputText');
  out.value = '';
  clearMarkdownInto($('previewPane'));

  const FIRST_WRITE_MAX = 16384;
  // Until that beginning is on screen nothing more is written: a long write
  // holds the page for as long as its layout takes, and the first frame
  // may itself be late (the compositor's first frames after start-up).
  const FIRST_FRAME_WAIT = 1000;
  let pending = '';
  let flushQueued = false;
  let nextFlushAt = 0;
  let firstDrawn = true;
  const flush = () => {
    flushQueued = false;
    if (pending === '') return;
    const began = performance.now();
    const nearEnd = out.scrollHeight - out.scrollTop - out.clientHeight < 60;
    const first = out.textLength === 0;
    const take = first ? pending.slice(0, FIRST_WRITE_MAX) : pending;
    out.value += take;
    pending = pending.slice(take.length);
    if (nearEnd) out.scrollTop = out.scrollHeight;
    $('outputCount').textContent = `${fmtNum(out.textLength)} caratteri`;
    schedulePreviewRender();
    if (first) {
      firstDrawn = false;
      requestAnimationFrame(() => setTimeout(() => (firstDrawn = true), 0));
    }
    nextFlushAt = performance.now() + 2 * (performance.now() - began);
    if (pending !== '') queueFlush();
  };
  const queueFlush = () => {
    if (flushQueued) return;
    flushQueued = true;
    const run = () => {
      if (flushQueued) flush();
    };
    setTimeout(() => {
      // While the first write waits for its frame, only after that frame.
      requestAnimationFrame(firstDrawn ? run : () => setTimeout(run, 0));
      setTimeout(run, firstDrawn ? 100 : FIRST_FRAME_WAIT);
    }, Math.max(0, nextFlushAt - performance.now()));
  };
  // Resolves once a frame has been drawn (or after 100 ms without frames,
  // a second for the first write's).
  const nextFrame = () =>
    new Promise((resolve) => {
      requestAnimationFrame(() => setTimeout(resolve, 0));
      setTimeout(resolve, firstDrawn ? 100 : FIRST_FRAME_WAIT);
    });

  return {
    append(text) {
      pending += text;
      queueFlush();
    },
    writeAll() {
      while (pending !== '') flush();
    },
    // The answer replaces what was streamed, so text not yet in the pane is
    // not written first (one layout of the whole text, not two); but when
    // nothing was drawn yet, its beginning is, and is on screen before this
    // resolves.
    async stop() {
      const drawBeginning = out.textLength === 0 && pending !== '';
      if (drawBeginning) flush();
      pending = '';
      flushQueued = false;
      if (drawBeginning) await nextFrame();
    },
  };
}

// The first level-one heading: "#", white space (which may run across line
// breaks), then the rest of that line.
function exportTitle(markdown) {
  const m = /(?:^|\n)#\s+([^\n]+)/.exec(markdown);
  return m ? m[1] : 'vellora';
}

function exportFileName(markdown) {
  return slugify(exportTitle(markdown)).slice(0, 60) + '.md';
}

function outputTrimmed() {
  return $('outputText').value.trim();
}

// Gives the pane's trimmed text to `use`; an empty pane shows `emptyMessage`
// instead.
function withOutput(emptyMessage, use) {
  const text = outputTrimmed();
  if (text === '') {
    toast(emptyMessage, true);
    return undefined;
  }
  return use(text);
}

function copyOutput() {
  withOutput("Non c'è ancora nessun Markdown da copiare.", (text) => {
    copyText(text, 'Markdown copiato negli appunti.');
  });
}

function copyForAi() {
  withOutput("Non c'è ancora nessun Markdown da copiare.", (text) => {
    const s = state.settings || {};
    const instruction = s.copy_context_enabled === true && !isBlank(s.copy_context_text) ? String(s.copy_context_text).trim() : '';
    copyText(instruction ? instruction + '\n\n' + text : text, "Markdown copiato con l'istruzione per il secondo agente AI.");
  });
}

function exportOutput() {
  return withOutput("Non c'è ancora nessun Markdown da esportare.", (text) => exportTextToFile(text + '\n', exportFileName(text)));
}
