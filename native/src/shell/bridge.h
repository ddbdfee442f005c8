// Page → native calls over a script-message handler with reply, and native →
// page replies and channel events, delivered on the main thread in the order
// they were produced. Events and replies meant for a page that has since been
// replaced (reload, navigation) are dropped. Core commands that work on files
// run on one command thread, the others (a cancel, starting a run) on a second
// one, so they never wait behind a long save; plug-in commands (which drive
// GTK) run on the main thread. The events
// that pile up between two turns of the main loop cross to the page as one
// script call per channel run, not one per event.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "shell/app.h"
#include "shell/command_thread.h"
#include "shell/plugin.h"

namespace vellora::shell {

class Bridge {
 public:
  Bridge(WebKitWebView* view, WebKitUserContentManager* content, PluginHost& host,
         std::vector<std::unique_ptr<Plugin>>& plugins, InvokeHandler& handler,
         const CommandEnv& env);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Routes one call: a plug-in command through the capability set, anything
  // else to the invoke handler, an unknown name to the not-found answer.
  void route(CommandCall&& call);

  // The window and its page are gone: replies and events still to come are
  // dropped, as for a replaced page.
  void page_closed() { ++generation_; }
  // Runs the core commands already given to the end (a record being replaced
  // gets its rename), for the process to end after them. Their replies are dropped.
  void finish_commands() {
    file_commands_.finish();
    other_commands_.finish();
  }

  // Array replies longer than this cross in pieces of about this size.
  static constexpr std::size_t kReplyPieceBytes = std::size_t{1} << 20;

 private:
  struct PendingReply;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  // `valid_utf8` was found on the answering thread.
  // `pieces`, when there are any, are `payload` cut by split_json_array.
  void finish(const std::shared_ptr<PendingReply>& pending, bool ok, bool valid_utf8,
              const std::string& payload, std::vector<std::string> pieces);
  // Hands the page piece `next` of reply `number` and posts the next one, or ends
  // with the reply once all are across.
  void send_piece(const std::shared_ptr<PendingReply>& pending,
                  const std::shared_ptr<std::vector<std::string>>& pieces, std::size_t next,
                  std::uint64_t number);
  // `doc` is the name the calling document gave itself; the page takes what
  // the shell sends it only under its own name.
  struct QueuedEvent {
    std::uint64_t generation;
    std::shared_ptr<const std::string> doc;
    std::uint64_t channel;
    std::string json;
  };
  // Any thread: queues the event and, if none is pending, posts a flush.
  void queue_event(std::uint64_t generation, std::shared_ptr<const std::string> doc,
                   std::uint64_t channel, std::string json);
  void flush_events();
  void deliver_events(const QueuedEvent& last, const std::vector<const std::string*>& events);
  // Calls the page's `entry` with a number, a text (a JSON text, valid UTF-8)
  // and the name of the document it is meant for (valid UTF-8).
  void call_page(const char* entry, std::uint64_t number, const std::string& text,
                 const std::string& doc);
  bool page_is_own() const;

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  PluginHost& host_;
  std::vector<std::unique_ptr<Plugin>>& plugins_;
  InvokeHandler& handler_;
  CommandEnv env_;
  std::uint64_t generation_ = 0;  // bumped whenever a new document replaces the page
  gulong message_signal_ = 0;
  gulong load_signal_ = 0;
  std::mutex outbox_mu_;
  std::vector<QueuedEvent> outbox_;  // in send order, across all channels
  bool flush_posted_ = false;
  std::uint64_t pieced_replies_ = 0;  // numbers the pieced replies
  // Last: joined first, while the members above still exist.
  CommandThread file_commands_;
  CommandThread other_commands_;
};

}  // namespace vellora::shell
