'use strict';

// Conversion run: checks, streamed display, ticking status and the endings.

let previewRenderPending = false;

function elapsedSeconds(startedAt) {
  return Math.round((performance.now() - startedAt) / 1000);
}

function schedulePreviewRender() {
  if (state.view !== 'preview' || previewRenderPending) return;
  previewRenderPending = true;
  setTimeout(() => {
    previewRenderPending = false;
    renderMarkdownInto($('previewPane'), $('outputText').value);
  }, 250);
}

function setRunning(on) {
  $('formatBtn').disabled = on;
  $('cancelBtn').classList.toggle('hidden', !on);
  $('provider').disabled = on || enabledProviders().length === 0;
  $('outputText').readOnly = on;
}

function cancelRun() {
  if (!state.running) return;
  invoke('cancel_request', { requestId: state.running.requestId }).catch(() => {});
}

async function runFormat() {
  if (state.running) return;
  const source = $('inputText').value.trim();
  if (source === '') {
    toast('Scrivi o incolla prima il testo da riorganizzare.', true);
    $('inputText').focus();
    return;
  }
  const providerId = $('provider').value;
  if (!providerId) {
    openSettings('tabProviders');
    return;
  }
  if (!isConfigured(providerId)) {
    toast(`${providerName(providerId)} non è ancora configurato: inserisci la chiave API.`, true);
    openSettings('tabProviders', providerId);
    return;
  }
  const out = $('outputText');
  if (!isBlank(out.value) && state.lastRun && state.lastRun.unsaved) {
    const overwrite = await confirmBox(
      'Il testo nel riquadro Markdown non è stato salvato nello storico. Sovrascriverlo?'
    );
    // A second start may have slipped in while the question was open.
    if (!overwrite || state.running) return;
  }

  const systemPrompt = buildSystemPrompt();
  const userText = composeUserText(source);
  const model = effectiveModel(providerId);
  const shortName = providerShortName(providerId);
  const requestId = uid();
  const run = { provider: providerId, model, inputText: source, sentText: userText, unsaved: true };

  state.running = { requestId, providerId };
  setRunning(true);
  let ticker = null;
  try {
    out.value = '';
    clearMarkdownInto($('previewPane'));
    updateCounters();

    const startedAt = performance.now();
    let received = 0;
    const warnings = [];
    const tick = () => {
      const secs = elapsedSeconds(startedAt);
      if (received === 0) setStatus(`In attesa di ${shortName} (${model})… ${secs}s`, 'busy');
      else setStatus(`${shortName} sta scrivendo… ${fmtNum(received)} caratteri · ${secs}s`, 'busy');
    };
    tick();
    ticker = setInterval(tick, 500);

    // Deltas can arrive far faster than frames, and every write of a long
    // text area re-lays out all of it (about 0.7 s for 1 MB in the web view
    // without compositing); so the pane takes the received text at most once
    // per frame (or per 100 ms while frames are paused), and never sooner
    // than twice the last write's cost after it, so the page keeps time for
    // input and the ticker. The first write of a run takes only a short
    // beginning, which is laid out and drawn at once.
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

    const channel = new Channel();
    channel.onmessage = (event) => {
      if (!event || typeof event !== 'object') return;
      if (event.type === 'delta') {
        const text = textOf(event.text);
        pending += text;
        received += text.length;
        queueFlush();
      } else if (event.type === 'warning') {
        warnings.push(textOf(event.message));
      }
    };

    let answer = null;
    let failure = null;
    try {
      answer = await invoke('format_text', { requestId, providerId, systemPrompt, userText, onEvent: channel });
    } catch (err) {
      failure = String(err);
    }
    clearInterval(ticker);
    ticker = null;

    if (failure === null) {
      // The cleaned answer replaces what was streamed, so text not yet in the
      // pane is not written first (one layout of the whole text, not two);
      // but when nothing was drawn yet, its beginning is, before that.
      const drawBeginning = out.textLength === 0 && pending !== '';
      if (drawBeginning) flush();
      pending = '';
      flushQueued = false;
      if (drawBeginning) await nextFrame();
      out.value = sanitizeAiOutput(textOf(answer));
      state.lastRun = run;
      const saved = await saveToHistory(true);
      const secs = elapsedSeconds(startedAt);
      if (warnings.length > 0) {
        setStatus(`Completato in ${secs}s, con avvisi: ${warnings.join(' ')}`, 'warn');
      } else if (saved) {
        setStatus(`Completato in ${secs}s con ${shortName} · salvato nello storico.`);
      } else {
        setStatus(`Completato in ${secs}s con ${shortName} · non salvato nello storico.`, 'warn');
      }
    } else if (failure === constants.cancelledText) {
      while (pending !== '') flush();
      setStatus('Richiesta interrotta. Il testo parziale non è stato salvato.', 'warn');
      state.lastRun = run;
    } else {
      while (pending !== '') flush();
      setStatus('Errore: ' + failure, 'err');
      await errorBox(failure);
    }
  } finally {
    if (ticker !== null) clearInterval(ticker);
    state.running = null;
    setRunning(false);
    updateCounters();
    if (state.view === 'preview') renderPreviewPane();
  }
}
