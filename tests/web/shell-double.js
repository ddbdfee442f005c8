// Test double of the shell's side of the bridge: a stub of the script-message
// handler (window.webkit.messageHandlers.<name>) under the shell's REAL injected
// scripts, which the harness adds right after this one (tests/web/shell-scripts.mjs).
// The stub answers as the shell does: a reply is the JSON text of the value, a
// failure a plain string; channel events reach the page through the bridge's
// event entry as a JSON array. It answers from a table, else from stateful
// defaults, with the capability refusals of the shell.
//
// Tests steer it through window.__double__ (not frozen):
//   calls                    every invoke call, in order: { cmd, args, seq }
//   callsOf(cmd)             the calls of one command
//   setReply(cmd, spec)      spec: { value } | { error } | { fn } (fn: a function
//                            or its source text, called (args, ctx), may return a
//                            promise; a thrown string becomes the rejection)
//   clearReply(cmd)
//   hold(cmd) / unhold(cmd)  later calls of cmd wait until released
//   release(cmd)             settles the oldest held call of cmd; returns whether one was held
//   releaseAll(cmd)
//   heldCount(cmd)
//   emit(channelId, event)   delivers one event to a channel (in order, asynchronously)
//   channelOf(cmd, key)      channel id passed in the latest call of cmd under key
//   store                    the stateful defaults: settings, categories, phrases, history
//   askAnswer                what the yes/no dialog answers (default true)
//   savePath                 what the save dialog answers (default null: cancelled)
//   clipboard                the clipboard's text
//   opened                   addresses handed to the opener
//   dialogs                  every message/ask dialog shown: { message, title, kind, ask }
// A config object is set before this script runs as
// window.__VELLORA_DOUBLE_CONFIG__ = { shell: { handler, event, prefix }, catalog,
//   replies: { cmd: spec }, hold: [cmd], store: {...} }.
(function () {
  'use strict';

  const config = window.__VELLORA_DOUBLE_CONFIG__ || {};
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const later = (fn) => setTimeout(fn, 0);

  const DEFAULT_CATEGORIES = [
    { id: 'documentazione-tecnica', label: 'Documentazione tecnica', prompt: 'Trasforma il testo in documentazione tecnica.' },
    { id: 'appunti', label: 'Appunti', prompt: 'Riordina gli appunti in Markdown.' },
  ];

  const DEFAULT_SETTINGS = {
    providers: {},
    active_provider: '',
    timeout_secs: 120,
    strict_markdown: true,
    copy_context_enabled: true,
    copy_context_text:
      'Desidero realizzare il progetto descritto nella seguente documentazione formattata. Analizza le specifiche ed esegui la richiesta:',
    last_category: '',
    imported_legacy: false,
  };

  const store = Object.assign(
    {
      appInfo: { version: '2.0.0', data_dir: '/tmp/vellora-double', os: 'windows', legacy_imported: false },
      catalog: config.catalog || [], // get_catalog's reply: the core's own, which the harness reads
      settings: DEFAULT_SETTINGS,
      categories: DEFAULT_CATEGORIES,
      phrases: [],
      history: [],
      models: [],
      answer: '',
    },
    clone(config.store || {})
  );

  let historySeq = 0;
  // The channels the page has passed in a call: the ones events can go to.
  const channels = new Set();

  function isLoopbackHttp(url) {
    const m = /^http:\/\/(\[[^\]]*\]|[^/:?#]*)/i.exec(url);
    if (!m) return false;
    const host = m[1].toLowerCase();
    return host === 'localhost' || host === '[::1]' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
  }

  const GRANTED = new Set([
    'plugin:dialog|message',
    'plugin:dialog|save',
    'plugin:clipboard-manager|write_text',
    'plugin:clipboard-manager|read_text',
    'plugin:opener|open_url',
  ]);

  // The stateful behaviour of every command when no reply is set.
  const defaults = {
    get_app_info: () => store.appInfo,
    get_catalog: () => store.catalog,
    load_settings: () => store.settings,
    save_settings: (a) => {
      if (!a.settings || typeof a.settings !== 'object') throw 'invalid args `settings` for command `save_settings`';
      store.settings = Object.assign({}, a.settings, { imported_legacy: store.settings.imported_legacy });
      return store.settings;
    },
    load_categories: () => store.categories,
    save_categories: (a) => {
      if (!Array.isArray(a.categories) || a.categories.length === 0) throw 'Deve rimanere almeno una categoria.';
      store.categories = a.categories;
      return store.categories;
    },
    default_categories: () => DEFAULT_CATEGORIES,
    load_phrases: () => store.phrases,
    save_phrases: (a) => {
      store.phrases = a.phrases;
      return store.phrases;
    },
    load_history: () => store.history,
    save_history_entry: (a) => {
      historySeq += 1;
      store.history = store.history.concat([
        {
          id: 'h' + historySeq,
          created_at: new Date(Date.UTC(2026, 0, 1, 10, 0, historySeq)).toISOString(),
          category: a.category,
          provider: a.provider,
          model: a.model,
          input_text: a.inputText,
          sent_text: a.sentText,
          output_markdown: a.outputMarkdown,
          title: a.title,
        },
      ]);
      return store.history;
    },
    delete_history_entry: (a) => {
      store.history = store.history.filter((e) => e.id !== a.id);
      return store.history;
    },
    clear_history: () => {
      store.history = [];
      return store.history;
    },
    cancel_request: () => null,
    export_text_file: () => null,
    format_text: () => store.answer,
    list_models: () => store.models,
    'plugin:dialog|message': (a) => {
      const ask = a.buttons === 'YesNo' || a.buttons === 'OkCancel';
      api.dialogs.push({ message: a.message, title: a.title === undefined ? null : a.title, kind: a.kind === undefined ? null : a.kind, ask });
      return ask ? api.askAnswer : null;
    },
    'plugin:dialog|save': () => api.savePath,
    'plugin:clipboard-manager|write_text': (a) => {
      api.clipboard = a.text;
      return null;
    },
    'plugin:clipboard-manager|read_text': () => api.clipboard,
    'plugin:opener|open_url': (a) => {
      const url = String(a.url);
      if (!/^https:\/\//i.test(url) && !isLoopbackHttp(url)) throw 'url ' + url + ' not allowed by the opener scope';
      api.opened.push(url);
      return null;
    },
  };

  const replies = new Map();
  const held = new Map(); // cmd -> { on: bool, queue: [settle functions] }

  function toFn(spec) {
    if (typeof spec.fn === 'function') return spec.fn;
    // eslint-disable-next-line no-new-func
    return new Function('return (' + spec.fn + ');')();
  }

  function compute(cmd, args) {
    const spec = replies.get(cmd);
    const ctx = { store, emit: api.emit, channel: (key) => channelIdOf(args[key]), api };
    if (spec) {
      if ('error' in spec) return Promise.reject(String(spec.error));
      if ('value' in spec) return Promise.resolve(clone(spec.value));
      if ('fn' in spec) {
        try {
          return Promise.resolve(toFn(spec)(args, ctx)).then(clone, (e) => Promise.reject(String(e)));
        } catch (e) {
          return Promise.reject(String(e));
        }
      }
    }
    if (cmd.startsWith('plugin:') && !GRANTED.has(cmd)) {
      return Promise.reject('command ' + cmd + ' not allowed by the capability set');
    }
    const fn = defaults[cmd];
    if (!fn) return Promise.reject('command ' + cmd + ' not found');
    try {
      return Promise.resolve(clone(fn(args, ctx)));
    } catch (e) {
      return Promise.reject(String(e));
    }
  }

  const shell = config.shell;

  function channelIdOf(value) {
    const text = String(value);
    if (!text.startsWith(shell.prefix)) return null;
    const id = text.slice(shell.prefix.length);
    return /^\d+$/.test(id) ? Number(id) : null;
  }

  // The shell's reply: the JSON text of the value, or the failure's text.
  let seq = 0;
  // The name the page's bridge gives its document; events go to it under that name.
  let doc = null;
  function postMessage(message) {
    const cmd = message.cmd;
    doc = message.doc;
    const wire = JSON.parse(message.args);
    seq += 1;
    api.calls.push({ cmd, args: wire, seq });
    for (const value of Object.values(wire)) {
      const id = channelIdOf(value);
      if (id !== null) channels.add(id);
    }
    return new Promise((resolve, reject) => {
      const settle = () => {
        compute(cmd, wire).then(
          (v) => later(() => resolve(JSON.stringify(v))),
          (e) => later(() => reject(e))
        );
      };
      const h = held.get(cmd);
      if (h && h.on) h.queue.push(settle);
      else later(settle);
    });
  }

  const api = {
    calls: [],
    callsOf: (cmd) => api.calls.filter((c) => c.cmd === cmd),
    setReply: (cmd, spec) => replies.set(cmd, spec),
    clearReply: (cmd) => replies.delete(cmd),
    hold: (cmd) => {
      const h = held.get(cmd) || { on: true, queue: [] };
      h.on = true;
      held.set(cmd, h);
    },
    unhold: (cmd) => {
      const h = held.get(cmd);
      if (h) h.on = false;
    },
    release: (cmd) => {
      const h = held.get(cmd);
      if (!h || h.queue.length === 0) return false;
      later(h.queue.shift());
      return true;
    },
    releaseAll: (cmd) => {
      let n = 0;
      while (api.release(cmd)) n += 1;
      return n;
    },
    heldCount: (cmd) => (held.get(cmd) ? held.get(cmd).queue.length : 0),
    emit: (channelId, event) => {
      const id = Number(channelId);
      if (!channels.has(id)) return false;
      const wire = JSON.stringify([clone(event)]);
      later(() => window[shell.event](id, wire, doc));
      return true;
    },
    channelOf: (cmd, key) => {
      const list = api.callsOf(cmd);
      return list.length ? channelIdOf(list[list.length - 1].args[key]) : null;
    },
    store,
    askAnswer: true,
    savePath: null,
    clipboard: '',
    opened: [],
    dialogs: [],
  };

  for (const [cmd, spec] of Object.entries(config.replies || {})) api.setReply(cmd, spec);
  for (const cmd of config.hold || []) api.hold(cmd);

  window.webkit = { messageHandlers: { [shell.handler]: { postMessage } } };

  window.__double__ = api;
})();
