// The global object window.__VELLORA__ that the page finds at document start,
// over the bridge's script-message handler. The quoted upper-case placeholder
// strings are replaced at start-up by literals of the shell's and the core's values.
(() => {
  'use strict';
  if (window.__VELLORA__) return;
  const handler = window.webkit.messageHandlers['@HANDLER@'];
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const dropped = '@DROPPED@';
  const pieced = '@PIECED@';
  const channels = new Map();
  let nextChannel = 1;
  // Names this document to the shell: a piece or an event the shell meant for
  // an earlier document of this view, still in flight when this one set up its
  // bridge, carries that document's name and is not taken.
  const doc = Array.from(window.crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('-');

  const toText = (err) => {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  };

  // Replies and events take effect in the order the shell sent them. A long
  // array reply crosses in pieces, one per turn of the shell's main loop, and
  // whatever arrives after its first piece waits until its last is in. With
  // nothing to wait for, a step runs at once.
  const steps = [];
  // One held step per task, as when each came on its own: what a reply's
  // awaiting code does first runs before the next event.
  const drain = () => {
    if (steps.length === 0 || !steps[0].run) return;
    steps.shift().run();
    if (steps.length > 0 && steps[0].run) setTimeout(drain, 0);
  };
  const inOrder = (run) => {
    steps.push({ run });
    drain();
  };
  const piecedReplies = new Map();
  Object.defineProperty(window, '@PIECE@', {
    value: (n, piece, to) => {
      if (to !== doc) return;
      let reply = piecedReplies.get(n);
      if (!reply) {
        reply = { parts: [], error: null, step: { run: null } };
        piecedReplies.set(n, reply);
        steps.push(reply.step);
      }
      if (reply.error !== null) return;
      // Parsed as it comes, so no turn of the page parses the whole reply.
      try {
        const part = parse(piece);
        if (isArray(part)) reply.parts.push(part);
        else reply.error = 'a piece of the reply is not a list';
      } catch (err) {
        reply.error = toText(err);
      }
    },
  });

  function invoke(cmd, args) {
    let payload;
    try {
      payload = stringify(args === undefined ? {} : args);
    } catch (err) {
      return Promise.reject(toText(err));
    }
    if (payload === undefined) payload = '{}';
    return new Promise((resolve, reject) => {
      const settle = (reply) => {
        // A reply that never came reaches the page as undefined.
        if (typeof reply !== 'string') return inOrder(() => reject(dropped));
        if (!reply.startsWith(pieced)) {
          return inOrder(() => {
            try {
              resolve(parse(reply));
            } catch (err) {
              reject(toText(err));
            }
          });
        }
        const n = Number(reply.slice(pieced.length));
        const whole = piecedReplies.get(n);
        piecedReplies.delete(n);
        if (!whole) return inOrder(() => reject(dropped));
        whole.step.run = () => (whole.error !== null ? reject(whole.error) : resolve([].concat(...whole.parts)));
        drain();
      };
      post({ cmd: String(cmd), args: payload, doc }).then(settle, (err) => inOrder(() => reject(toText(err))));
    });
  }

  class Channel {
    constructor() {
      Object.defineProperty(this, 'id', { value: nextChannel++, enumerable: true });
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return '@PREFIX@' + this.id;
    }
  }

  // The shell hands over, as one JSON array in send order, the events that
  // piled up for one channel; each reaches the handler on its own.
  Object.defineProperty(window, '@EVENT@', {
    value: (id, payload, to) => {
      if (to !== doc) return;
      inOrder(() => {
        const channel = channels.get(id);
        if (!channel) return;
        let events;
        try {
          events = parse(payload);
        } catch (err) {
          return;
        }
        if (!isArray(events)) return;
        for (const event of events) {
          try {
            if (typeof channel.onmessage === 'function') channel.onmessage(event);
          } catch (err) {
            console.error(err);
          }
        }
      });
    },
  });

  const options = (o) => (typeof o === 'string' ? { title: o } : o || {});

  const dialog = Object.freeze({
    ask: (message, opts) => {
      const o = options(opts);
      return invoke('@DIALOG_MESSAGE@',
        { message: String(message), title: o.title, kind: o.kind, buttons: 'YesNo' })
        .then((yes) => yes === true);
    },
    message: (message, opts) => {
      const o = options(opts);
      return invoke('@DIALOG_MESSAGE@',
        { message: String(message), title: o.title, kind: o.kind, buttons: 'Ok' })
        .then(() => undefined);
    },
    save: (opts) => invoke('@DIALOG_SAVE@', opts || {}),
    open: (opts) => invoke('@DIALOG_OPEN@', opts || {}),
  });
  const clipboard = Object.freeze({
    writeText: (text) =>
      invoke('@CLIPBOARD_WRITE_TEXT@', { text: String(text) }).then(() => undefined),
    readText: () => invoke('@CLIPBOARD_READ_TEXT@', {}),
  });
  const opener = Object.freeze({
    openUrl: (url) => invoke('@OPENER_OPEN_URL@', { url: String(url) }).then(() => undefined),
  });

  // The core's own values that the page shows or compares against.
  const constants = Object.freeze({
    timeoutMinSecs: '@TIMEOUT_MIN_SECS@',
    timeoutMaxSecs: '@TIMEOUT_MAX_SECS@',
    timeoutDefaultSecs: '@TIMEOUT_DEFAULT_SECS@',
    cancelledText: '@CANCELLED_TEXT@',
  });

  Object.defineProperty(window, '__VELLORA__', {
    value: Object.freeze({ invoke, Channel, dialog, clipboard, opener, constants }),
    enumerable: true,
  });
})();
