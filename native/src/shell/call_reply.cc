#include "shell/call_reply.h"

#include "shell/glib_ref.h"
#include "shell/main_thread.h"
#include "shell/page_script.h"
#include "shell/reply_pieces.h"

namespace vellora::shell {
namespace {

using ScriptReplyRef = GRef<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// The same JSON value with every character outside ASCII written as a \u
// escape (two for one outside the BMP). Only strings hold such characters, so
// the page parses the same value; but the engine keeps an ASCII text in one
// byte per character, which makes turning a large reply into a script value
// and handing it to the page several times cheaper on the main thread.
// `json` must be valid UTF-8.
std::string ascii_json(std::string json) {
  bool ascii = true;
  for (unsigned char c : json)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return json;
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  static const char kHex[] = "0123456789abcdef";
  auto escape = [&out](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
      out += kHex[(unit >> shift) & 0xF];
  };
  for (const char* p = json.data(); p < json.data() + json.size();) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      out += *p++;
      continue;
    }
    const gunichar c = g_utf8_get_char(p);
    p = g_utf8_next_char(p);
    if (c < 0x10000) {
      escape(c);
    } else {
      escape(0xD800 + ((c - 0x10000) >> 10));
      escape(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

void return_text(WebKitScriptMessageReply* reply, JSCContext* context, const char* text) {
  const auto value = adopt(jsc_value_new_string(context, text));
  webkit_script_message_reply_return_value(reply, value.get());
}

}  // namespace

// Holds the page's reply handle until the call is answered. It may be dropped
// on a worker thread, but WebKit objects are only touched on the main thread.
struct CallReplies::Pending {
  Pending(WebKitScriptMessageReply* r, JSCContext* c, std::uint64_t g,
          std::shared_ptr<const std::string> d)
      : reply(webkit_script_message_reply_ref(r)),
        context(retain(c)),
        generation(g),
        doc(std::move(d)) {}
  ~Pending() {
    // Handed to the main loop, which drops them there.
    post([r = reply.release(), c = context.release()] {
      ScriptReplyRef dropped_reply(r);
      GRef<JSCContext> dropped_context(c);
    });
  }
  ScriptReplyRef reply;
  GRef<JSCContext> context;
  std::uint64_t generation;
  std::shared_ptr<const std::string> doc;
};

ReplySink CallReplies::sink(WebKitScriptMessageReply* reply, JSCContext* context,
                            std::shared_ptr<const std::string> doc) {
  auto pending = std::make_shared<Pending>(reply, context, page_.generation(), std::move(doc));
  return ReplySink([this, pending](bool ok, std::string payload) {
    // On the answering thread, so the main loop only copies the text: a long
    // history's reply is tens of megabytes.
    const bool valid =
        !ok || g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr);
    std::vector<std::string> pieces;
    if (ok && valid) {
      payload = ascii_json(std::move(payload));
      pieces = split_json_array(payload, kReplyPieceBytes);
      // Freed here: the pieces hold the reply now.
      if (!pieces.empty()) std::string().swap(payload);
    }
    post([this, pending, ok, valid, payload = std::move(payload),
          pieces = std::move(pieces)]() mutable {
      finish(pending, ok, valid, payload, std::move(pieces));
    });
  });
}

void CallReplies::finish(const std::shared_ptr<Pending>& pending, bool ok, bool valid_utf8,
                         const std::string& payload, std::vector<std::string> pieces) {
  if (!page_.is_current(pending->generation)) return;
  if (!pieces.empty()) {
    send_piece(pending, std::make_shared<std::vector<std::string>>(std::move(pieces)), 0,
               ++pieced_replies_);
    return;
  }
  if (!ok) {
    // Error texts may quote what the page sent (a command name): show them
    // whole, with anything that is not text replaced.
    std::string text;
    for (char c : payload)
      text += c == '\0' ? std::string("\uFFFD") : std::string(1, c);
    const GChars valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    webkit_script_message_reply_return_error_message(pending->reply.get(), valid.get());
    return;
  }
  if (!valid_utf8) {
    webkit_script_message_reply_return_error_message(pending->reply.get(),
                                                     "reply is not valid UTF-8");
    return;
  }
  return_text(pending->reply.get(), pending->context.get(), payload.c_str());
}

void CallReplies::send_piece(const std::shared_ptr<Pending>& pending,
                             const std::shared_ptr<std::vector<std::string>>& pieces,
                             std::size_t next, std::uint64_t number) {
  if (!page_.is_current(pending->generation)) return;
  if (next == pieces->size()) {
    const std::string mark = kPiecedReplyMark + std::to_string(number);
    return_text(pending->reply.get(), pending->context.get(), mark.c_str());
    return;
  }
  const std::string piece = std::move((*pieces)[next]);
  page_.call(kReplyPieceEntry, number, piece, *pending->doc);
  // The next piece waits for the next turn of the main loop, so input and drawing
  // get their turns in between.
  post([this, pending, pieces, next, number] { send_piece(pending, pieces, next + 1, number); });
}

}  // namespace vellora::shell
