// Keeps pointer events behind the keys typed before them, and keys behind
// the clicks made before them. The engine hands key events to the web process
// one at a time, each once the page has handled the one before, and pointer
// events the same way on a path of their own: while the page was slow, a
// click reached it ahead of keys typed earlier, and those keys then went to
// the clicked control; or a key typed just after a click reached the control
// left behind. So a button event that comes while keys are outstanding
// (passed on, not yet reported by the page), or a key or a wheel turn that
// comes while button events are, is held, and with it every input event
// after it, keys, motion, wheel and crossings alike, in one queue that is
// passed on in order as the page catches up. However long the page takes, held events wait while it
// keeps reporting. Once it has reported nothing for kSilentPageMs the shell
// asks it for a sign of life: a page still busy answers only once it is done
// with the event in hand, and reports what it takes first, so the hold goes
// on. The engine gives the page its next key only once it is done with the
// one before, so that key may come in behind the question: a page is taken to
// have stopped reporting only when it answers kSilentProbes questions in a row
// with nothing reported between them; the held events then go on, in order.
// A press that ends a dead-key or Compose sequence brings its character in a
// second keydown, which the engine gives the page after the event behind the
// press: the events behind it wait for that one too. A key the page left
// unhandled comes back from the engine, not from the window system, and is
// told apart that way from a new key with the same stamp.
// An input method that answers later (ibus) is told to take the keys from
// the view rather than ahead of it, so they come here in order too; what it
// hands back goes on at once, since it belongs where the view first had it.
// Held events reach the view as they would have unheld: the engine counts a double or
// triple click from the presses it is given, so a plain press that GTK
// followed with its double or triple press is not given a second time.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>

#include "shell/glib_ref.h"
#include "shell/input_ledger.h"

namespace vellora::shell {

class InputOrder {
 public:
  static constexpr guint kSilentPageMs = 1500;
  static constexpr int kSilentProbes = 2;

  // Sets what the input method reads from the environment when it loads;
  // called before GTK starts, while the process has a single thread.
  static void prepare_environment();

  InputOrder(WebKitWebView* view, WebKitUserContentManager* content);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

 private:
  static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer self);
  static void on_seen(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_silence(gpointer self);
  static gboolean on_release_soon(gpointer self);
  static void on_probe_answered(GObject* view, GAsyncResult* result, gpointer self);
  static void on_preedit_changed(InputOrder* self);
  static void on_committed(InputOrder* self);
  // The input method gave text (a commit) or changed what it composes.
  void text_given(bool commit);
  bool has_preedit() const;
  static gboolean on_text_coming(GSignalInvocationHint*, guint, const GValue* params,
                                 gpointer self);
  // Whether `event` must wait for the page to report what went before it.
  bool must_wait(const GdkEvent* event) const;
  // Notes an event the view passes on to the page.
  void passing(const GdkEvent* event);
  void hold(const GdkEvent* event);
  // A report or a key handed back: the page is still taking input.
  void heard();
  // Passes the held events on, in order, as far as the page has caught up.
  void release();
  void replay(GdkEvent* event);
  void forget_outstanding();
  // Counts the page's silence while something is held and no probe is out.
  void watch_silence(guint ms);
  void probe();

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  gulong signals_[10] = {};
  gulong seen_signal_ = 0;
  GRef<WebKitInputMethodContext> input_method_;
  gulong input_method_signals_[2] = {};
  guint text_signals_[2] = {};
  gulong text_hooks_[2] = {};
  KeyLedger keys_;
  KeyStamp last_key_;  // the key event the view passed on last
  ButtonLedger buttons_;
  using HeldEvent = GRef<GdkEvent, gdk_event_free>;
  std::deque<HeldEvent> held_;
  SilenceBound silence_{kSilentPageMs};
  guint silence_timer_ = 0;
  guint release_soon_ = 0;
  GRef<GCancellable> probe_;  // set while a probe is out
  bool heard_since_probe_ = false;
  int silent_probes_ = 0;  // answered in a row with nothing reported
  bool replaying_ = false;
  bool replaying_press_ = false;   // the event replayed is a key press
  bool preedit_shown_ = false;     // the input method is composing
  bool preedit_at_press_ = false;  // it was, when the last key press was passed on
  bool completion_noted_ = false;  // that press ended the composition
};

}  // namespace vellora::shell
