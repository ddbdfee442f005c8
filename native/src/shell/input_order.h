// Keeps pointer events behind the keys typed before them, and keys behind
// the clicks made before them. The engine hands key events to the web process
// one at a time, each once the page has handled the one before, and pointer
// events the same way on a path of their own: while the page was slow, a
// click reached it ahead of keys typed earlier, and those keys then went to
// the clicked control; or a key typed just after a click reached the control
// left behind. So a button event that comes while keys are outstanding
// (passed on, not yet reported by the page), or a key that comes while button
// events are, is held, and with it every input event after it, keys, motion,
// wheel and crossings alike, in one queue that is passed on in order as the
// page catches up. Once the page has reported nothing for kMaxHoldMs, the
// held events go on regardless, should it never report what it was given.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>

#include "shell/glib_ref.h"
#include "shell/input_ledger.h"

namespace vellora::shell {

class InputOrder {
 public:
  static constexpr guint kMaxHoldMs = 1500;

  InputOrder(WebKitWebView* view, WebKitUserContentManager* content);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

 private:
  static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer self);
  static void on_seen(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_hold_expired(gpointer self);
  static void on_composed(InputOrder* self);
  // Whether `event` must wait for the page to report what went before it.
  bool must_wait(const GdkEvent* event) const;
  // Notes an event the view passes on to the page.
  void passing(const GdkEvent* event);
  // Passes the held events on, in order, as far as the page has caught up
  // (all of them when `force`).
  void release(bool force);
  void replay(GdkEvent* event);
  void forget_outstanding();

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  gulong signals_[10] = {};
  gulong seen_signal_ = 0;
  GRef<WebKitInputMethodContext> input_method_;
  gulong input_method_signals_[2] = {};
  KeyLedger keys_;
  KeyStamp last_key_;  // the key event the view passed on last
  ButtonLedger buttons_;
  using HeldEvent = GRef<GdkEvent, gdk_event_free>;
  std::deque<HeldEvent> held_;
  guint hold_timer_ = 0;
  bool replaying_ = false;
};

}  // namespace vellora::shell
