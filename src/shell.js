'use strict';

// The shell's interfaces, and what the page asks of them: questions and error
// messages, the clipboard, the export of a file.

const { invoke, Channel, dialog, clipboard, opener, constants } = window.__VELLORA__;

const isMac = navigator.userAgent.includes('Mac');

async function confirmBox(question) {
  try {
    return await dialog.ask(question, { title: 'Vellora', kind: 'warning' });
  } catch (_) {
    // The shell's confirm rides on the same plug-in; when it fails as well,
    // the safe answer is no.
    try {
      return Boolean(await window.confirm(question));
    } catch (_err) {
      return false;
    }
  }
}

async function errorBox(message) {
  try {
    await dialog.message(message, { title: 'Vellora', kind: 'error' });
  } catch (_) {
    toast(message, true);
  }
}

async function copyText(text, successMessage) {
  try {
    await clipboard.writeText(text);
    toast(successMessage);
  } catch (err) {
    toast('Copia non riuscita: ' + err, true);
  }
}

async function exportTextToFile(content, suggestedName) {
  try {
    const path = await dialog.save({
      defaultPath: suggestedName,
      filters: [
        { name: 'Markdown', extensions: ['md'] },
        { name: 'Testo semplice', extensions: ['txt'] },
      ],
    });
    if (!path) return;
    await invoke('export_text_file', { path, content });
    toast('Esportazione completata.');
  } catch (err) {
    await errorBox("Errore nell'esportazione: " + err);
  }
}
