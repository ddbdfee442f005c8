'use strict';

// Conversion run: checks, ticking status and the endings; the stream is shown
// by the output pane's writer.

function elapsedSeconds(startedAt) {
  return Math.round((performance.now() - startedAt) / 1000);
}

// The format button is disabled for the run and the cancel button shown only
// during it: a focus on either moves to the other, and is not dropped.
function setRunning(on) {
  const format = $('formatBtn');
  const cancel = $('cancelBtn');
  const moveFocus = document.activeElement === (on ? format : cancel);
  format.disabled = on;
  cancel.classList.toggle('hidden', !on);
  $('provider').disabled = on || enabledProviders().length === 0;
  $('outputText').readOnly = on;
  if (moveFocus) (on ? cancel : format).focus();
}

function cancelRun() {
  if (!state.running) return;
  invoke('cancel_request', { requestId: state.running.requestId }).catch(() => {});
}

// Set while a start waits for the settings dialog's save to be answered.
let runAwaitsSettings = false;

async function runFormat() {
  if (state.running || runAwaitsSettings) return;
  // The choices below come from state.settings; a save still being answered
  // has already written the file the gateway reads, so its reply comes first.
  runAwaitsSettings = true;
  try {
    await settingsWritten();
  } finally {
    runAwaitsSettings = false;
  }
  if (state.running) return;
  const choice = runStartChoice();
  if (choice === null) return;
  if (!isBlank($('outputText').value) && state.lastRun && state.lastRun.unsaved) {
    const overwrite = await confirmBox(
      'Il testo nel riquadro Markdown non è stato salvato nello storico. Sovrascriverlo?'
    );
    // A second start may have slipped in while the question was open.
    if (!overwrite || state.running) return;
  }
  await performRun(choice.source, choice.providerId);
}

// The source text and provider a run starts with; null, with the reason
// shown, when there is no text or no provider ready for it.
function runStartChoice() {
  const source = $('inputText').value.trim();
  if (source === '') {
    toast('Scrivi o incolla prima il testo da riorganizzare.', true);
    $('inputText').focus();
    return null;
  }
  const providerId = $('provider').value;
  if (!providerId) {
    openSettings('tabProviders');
    return null;
  }
  if (!isConfigured(providerId)) {
    toast(`${providerName(providerId)} non è ancora configurato: inserisci la chiave API.`, true);
    openSettings('tabProviders', providerId);
    return null;
  }
  return { source, providerId };
}

async function performRun(source, providerId) {
  const systemPrompt = buildSystemPrompt();
  const userText = composeUserText(source);
  const shortName = providerShortName(providerId);
  const requestId = uid();
  // The model until the gateway names the one its request carries.
  const run = { provider: providerId, model: effectiveModel(providerId), inputText: source, sentText: userText, unsaved: true };

  state.running = { requestId, providerId };
  setRunning(true);
  let ticker = null;
  try {
    const writer = startOutputStream();
    updateCounters();

    const progress = { startedAt: performance.now(), received: 0, warnings: [] };
    const tick = () => showRunProgress(shortName, run, progress);
    tick();
    ticker = setInterval(tick, 500);
    const channel = runChannel(run, progress, writer, tick);

    let answer = null;
    let failure = null;
    try {
      answer = await invoke('format_text', { requestId, providerId, systemPrompt, userText, onEvent: channel });
    } catch (err) {
      failure = String(err);
    }
    clearInterval(ticker);
    ticker = null;

    if (failure === null) await endAnswered(answer, run, progress, shortName, writer);
    else if (failure === constants.cancelledText) endCancelled(run, writer);
    else await endFailed(failure, writer);
  } finally {
    if (ticker !== null) clearInterval(ticker);
    state.running = null;
    setRunning(false);
    updateCounters();
    if (state.view === 'preview') renderPreviewPane();
  }
}

function showRunProgress(shortName, run, progress) {
  const secs = elapsedSeconds(progress.startedAt);
  // Said once when it starts; the counts that tick after it are shown only.
  if (progress.received === 0) setStatus(`In attesa di ${shortName} (${run.model})…`, 'busy', `${secs}s`);
  else setStatus(`${shortName} sta scrivendo…`, 'busy', `${fmtNum(progress.received)} caratteri · ${secs}s`);
}

// The run's events: its text goes to the pane's writer, its warnings wait for
// the ending.
function runChannel(run, progress, writer, tick) {
  const channel = new Channel();
  channel.onmessage = (event) => {
    if (!event || typeof event !== 'object') return;
    if (event.type === 'delta') {
      const text = textOf(event.text);
      progress.received += text.length;
      writer.append(text);
    } else if (event.type === 'warning') {
      progress.warnings.push(textOf(event.message));
    } else if (event.type === 'start' && typeof event.model === 'string') {
      // The model read from the settings the run itself uses: the status
      // and the history entry name that one.
      run.model = event.model;
      if (progress.received === 0) tick();
    }
  };
  return channel;
}

async function endAnswered(answer, run, progress, shortName, writer) {
  await writer.stop();
  // The cleaned answer replaces what was streamed.
  $('outputText').value = sanitizeAiOutput(textOf(answer));
  setLastRun(run);
  const saved = await saveToHistory(true);
  const secs = elapsedSeconds(progress.startedAt);
  if (progress.warnings.length > 0) {
    setStatus(`Completato in ${secs}s, con avvisi: ${progress.warnings.join(' ')}`, 'warn');
  } else if (saved) {
    setStatus(`Completato in ${secs}s con ${shortName} · salvato nello storico.`);
  } else {
    setStatus(`Completato in ${secs}s con ${shortName} · non salvato nello storico.`, 'warn');
  }
}

function endCancelled(run, writer) {
  writer.writeAll();
  setStatus('Richiesta interrotta. Il testo parziale non è stato salvato.', 'warn');
  setLastRun(run);
}

async function endFailed(failure, writer) {
  writer.writeAll();
  setStatus('Errore: ' + failure, 'err');
  await errorBox(failure);
}
