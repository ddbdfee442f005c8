// The web view that shows the page: its settings and painting, the user
// style sheet and scripts injected into every document, and the navigation
// rule. The view navigates only where the shell loads it: the page itself can
// neither navigate nor reload (a submitted form, a link, `location`), nor open
// a window, so its unsaved texts stay.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/glib_ref.h"

namespace vellora::shell {

class WebView {
 public:
  // A view in `context`, not yet in a window (the window's container takes it).
  explicit WebView(WebKitWebContext* context);
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebKitWebView* view() const { return view_; }
  WebKitUserContentManager* content() const { return content_.get(); }
  // Loads `uri`, of the application's own origin: the one navigation the view
  // then lets through.
  void load(const std::string& uri);
  // Diagnostics for tests: the page's console and policy reports on stdout.
  void write_console_to_stdout();

 private:
  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self);

  GRef<WebKitUserContentManager> content_;
  WebKitWebView* view_;       // a widget: it ends with its window
  std::string pending_load_;  // the one navigation the view may still make
};

// The engine's context for the view. Ephemeral: the page keeps nothing
// between starts (its records go through the core), so the engine keeps its
// website data (HSTS, storage, media keys, caches) in memory and writes no
// folder of its own.
GRef<WebKitWebContext> new_web_context();

// Injects `source` into the top frame of every document, at its start, after
// the scripts injected before it.
void add_user_script(WebKitUserContentManager* content, const std::string& source);

}  // namespace vellora::shell
