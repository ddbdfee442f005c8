// Page → native calls over a script-message handler with reply. A plug-in
// command is admitted by the capability set and runs on the main thread (it
// drives GTK); core commands that work on files run on one command thread,
// the others (a cancel, starting a run) on a second one, so they never wait
// behind a long save. Replies go back through CallReplies, channel events
// through the EventOutbox, both for the calling document only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <vector>

#include "commands/commands.h"
#include "shell/call_reply.h"
#include "shell/command_thread.h"
#include "shell/event_outbox.h"
#include "shell/page_calls.h"
#include "shell/plugin.h"

namespace vellora::shell {

// Handles a page call that no plug-in owns; returns false, leaving the call
// unanswered, for a name it does not know (the shell then answers not found).
using InvokeHandler = std::function<bool(CommandCall& call, const CommandEnv& env)>;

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
  void page_closed() { page_.page_closed(); }
  // Runs the core commands already given to the end (a record being replaced
  // gets its rename), for the process to end after them. Their replies are dropped.
  void finish_commands() {
    file_commands_.finish();
    other_commands_.finish();
  }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);

  PageCalls page_;
  WebKitUserContentManager* content_;
  PluginHost& host_;
  std::vector<std::unique_ptr<Plugin>>& plugins_;
  InvokeHandler& handler_;
  CommandEnv env_;
  CallReplies replies_;
  EventOutbox outbox_;
  gulong message_signal_ = 0;
  // Last: joined first, while the members above still exist.
  CommandThread file_commands_;
  CommandThread other_commands_;
};

}  // namespace vellora::shell
