#include "shell/page_script.h"

#include "commands/command_call.h"

namespace vellora::shell {

std::string bridge_page_script() {
  // Everything the page could tamper with later is captured here, and the
  // object is frozen, so a page script cannot redirect another one's calls.
  std::string js = R"JS((() => {
  'use strict';
  if (window.__VELLORA__) return;
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const dropped = @DROPPED@;
  const channels = new Map();
  let nextChannel = 1;

  const toText = (err) => {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  };

  function invoke(cmd, args) {
    let payload;
    try {
      payload = stringify(args === undefined ? {} : args);
    } catch (err) {
      return Promise.reject(toText(err));
    }
    if (payload === undefined) payload = '{}';
    return post({ cmd: String(cmd), args: payload }).then(
      (reply) => {
        // A reply that never came reaches the page as undefined.
        if (typeof reply !== 'string') throw dropped;
        try {
          return parse(reply);
        } catch (err) {
          throw toText(err);
        }
      },
      (err) => {
        throw toText(err);
      });
  }

  class Channel {
    constructor() {
      Object.defineProperty(this, 'id', { value: nextChannel++, enumerable: true });
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return @PREFIX@ + this.id;
    }
  }

  // The shell hands over, as one JSON array in send order, the events that
  // piled up for one channel; each reaches the handler on its own.
  Object.defineProperty(window, '@EVENT@', {
    value: (id, payload) => {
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
    },
  });

  const options = (o) => (typeof o === 'string' ? { title: o } : o || {});

  const dialog = Object.freeze({
    ask: (message, opts) => {
      const o = options(opts);
      return invoke('plugin:dialog|message',
        { message: String(message), title: o.title, kind: o.kind, buttons: 'YesNo' })
        .then((yes) => yes === true);
    },
    message: (message, opts) => {
      const o = options(opts);
      return invoke('plugin:dialog|message',
        { message: String(message), title: o.title, kind: o.kind, buttons: 'Ok' })
        .then(() => undefined);
    },
    save: (opts) => invoke('plugin:dialog|save', opts || {}),
    open: (opts) => invoke('plugin:dialog|open', opts || {}),
  });
  const clipboard = Object.freeze({
    writeText: (text) =>
      invoke('plugin:clipboard-manager|write_text', { text: String(text) }).then(() => undefined),
    readText: () => invoke('plugin:clipboard-manager|read_text', {}),
  });
  const opener = Object.freeze({
    openUrl: (url) => invoke('plugin:opener|open_url', { url: String(url) }).then(() => undefined),
  });

  Object.defineProperty(window, '__VELLORA__', {
    value: Object.freeze({ invoke, Channel, dialog, clipboard, opener }),
    enumerable: true,
  });
})();
)JS";
  auto replace = [&js](const std::string& from, const std::string& to) {
    for (auto at = js.find(from); at != std::string::npos; at = js.find(from, at + to.size()))
      js.replace(at, from.size(), to);
  };
  replace("@HANDLER@", kMessageHandlerName);
  replace("@EVENT@", kEventEntry);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "'" + std::string(...) at -O3.
  auto quoted = [](std::string_view text) {
    std::string out(1, '\'');
    out.append(text);
    out.push_back('\'');
    return out;
  };
  replace("@PREFIX@", quoted(kChannelPrefix));
  // The dropped-reply text holds no quote or backslash; it is written as a JS string.
  replace("@DROPPED@", quoted(kReplyDroppedText));
  return js;
}

}  // namespace vellora::shell
