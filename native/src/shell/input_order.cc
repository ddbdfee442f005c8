#include "shell/input_order.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "shell/glib_ref.h"
#include "shell/own_environment.h"
#include "shell/page_script.h"
#include "shell/web_view.h"
#include "shell/window_events.h"

namespace vellora::shell {
namespace {

bool is_key(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

bool is_button(const GdkEvent* event) {
  return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS ||
         event->type == GDK_3BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE;
}

bool is_multi_press(const GdkEvent* event) {
  return event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
}

// Whether the next event in GTK's queue is a double or triple press.
bool multi_press_pending() {
  GdkEvent* next = gdk_event_peek();
  if (next == nullptr) return false;
  const bool multi = is_multi_press(next);
  gdk_event_free(next);
  return multi;
}

std::int64_t now_ms() {
  return g_get_monotonic_time() / 1000;
}

KeyStamp stamp(const GdkEventKey& key) {
  return {key.type == GDK_KEY_PRESS, key.time, key.hardware_keycode, key.state};
}

// The button events the page reports back. A double or triple press makes no
// event of its own in the page, and the release of a right click goes to the
// context menu.
bool reported_button(const GdkEvent* event) {
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return false;
  const guint button = event->button.button;
  return button == 1 || button == 2 || (button == 3 && event->type == GDK_BUTTON_PRESS);
}

}  // namespace

void InputOrder::prepare_environment() {
  // ibus's GTK module takes key presses in a key snooper, ahead of every
  // widget, unless told not to when it loads: the view then never saw the
  // presses it took, and a click made before ibus answered went first. Its
  // own switch makes it take them from the view, which hands them over in
  // order; the input method and its engines stay the user's. A value the
  // user set wins.
  set_own_environment("IBUS_DISABLE_SNOOPER", "1");
}

InputOrder::InputOrder(WebKitWebView* view, WebKitUserContentManager* content)
    : view_(view), content_(content) {
  webkit_user_content_manager_register_script_message_handler(content_, kInputSeenHandlerName);
  seen_signal_ = g_signal_connect(
      content_, (std::string("script-message-received::") + kInputSeenHandlerName).c_str(),
      G_CALLBACK(on_seen), this);
  add_user_script(content_, shell_script("/input_seen.js"));
  // Connected before the view's own handlers run, which pass the events to the
  // page. Every kind of input the view takes, so none overtakes a held one.
  int i = 0;
  for (const char* signal : {"key-press-event", "key-release-event", "button-press-event",
                             "button-release-event", "motion-notify-event", "scroll-event",
                             "enter-notify-event", "leave-notify-event", "touch-event"})
    signals_[i++] = g_signal_connect(view_, signal, G_CALLBACK(on_input), this);
  signals_[i] = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // What an input method delivers after the key press that made it reaches
  // the page as keydowns of its own, to be waited for like keys.
  if (WebKitInputMethodContext* context = webkit_web_view_get_input_method_context(view_)) {
    input_method_ = retain(context);
    input_method_signals_[0] =
        g_signal_connect_swapped(context, "preedit-changed", G_CALLBACK(on_preedit_changed), this);
    input_method_signals_[1] =
        g_signal_connect_swapped(context, "committed", G_CALLBACK(on_committed), this);
    // Run ahead of the view's own handlers, which pass the text to the page.
    int n = 0;
    for (const char* signal : {"preedit-changed", "committed"}) {
      text_signals_[n] = g_signal_lookup(signal, WEBKIT_TYPE_INPUT_METHOD_CONTEXT);
      text_hooks_[n] =
          g_signal_add_emission_hook(text_signals_[n], 0, on_text_coming, this, nullptr);
      ++n;
    }
  }
}

InputOrder::~InputOrder() {
  if (probe_) g_cancellable_cancel(probe_.get());
  if (silence_timer_ != 0) g_source_remove(silence_timer_);
  if (release_soon_ != 0) g_source_remove(release_soon_);
  for (gulong id : signals_)
    g_signal_handler_disconnect(view_, id);
  for (gulong id : input_method_signals_)
    if (id != 0) g_signal_handler_disconnect(input_method_.get(), id);
  for (int i = 0; i < 2; ++i)
    if (text_hooks_[i] != 0) g_signal_remove_emission_hook(text_signals_[i], text_hooks_[i]);
  g_signal_handler_disconnect(content_, seen_signal_);
}

gboolean InputOrder::on_input(GtkWidget*, GdkEvent* event, gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  const bool key = is_key(event);
  if (!self->replaying_) {
    // A key the page left unhandled comes back through the view once more, for
    // the window's shortcuts; the view expects it at once and does not pass it
    // to the page again. What it frees goes on once the view has had it. It
    // comes from the engine, not from the window system, whose new key may
    // bear the same stamp (a repeated key on Wayland).
    if (key && !from_window_system(event) && self->keys_.take_return(stamp(event->key))) {
      self->heard();
      if (!self->held_.empty() && self->release_soon_ == 0)
        self->release_soon_ = g_idle_add(on_release_soon, self);
      return FALSE;
    }
    // A key the input method hands back belongs where the view first had it,
    // ahead of anything held since: it goes on at once.
    if (key && self->keys_.handed_back(stamp(event->key))) {
      self->last_key_ = stamp(event->key);
      self->heard();
      if (!self->held_.empty() && self->release_soon_ == 0)
        self->release_soon_ = g_idle_add(on_release_soon, self);
      return FALSE;
    }
    if (!self->held_.empty() || self->must_wait(event)) {
      self->hold(event);
      return TRUE;
    }
  }
  self->passing(event);
  return FALSE;
}

bool InputOrder::must_wait(const GdkEvent* event) const {
  // Keys wait for the clicks before them, clicks for the keys; anything else
  // the page is still to take for a key (text an input method has yet to
  // deliver) belongs with the keys outstanding here. A wheel turn waits for
  // the clicks too: the engine scrolls on a path of its own, and a turn given
  // right behind a click the page has yet to take scrolled the pane under it
  // first, so the click put the caret somewhere else.
  if (is_key(event) || event->type == GDK_SCROLL) return buttons_.outstanding();
  // Motion and crossings go as they come unless something is held, and so
  // does a wheel turn with no click outstanding.
  return is_button(event) && keys_.outstanding();
}

void InputOrder::passing(const GdkEvent* event) {
  if (is_key(event)) {
    keys_.passed(stamp(event->key));
    last_key_ = stamp(event->key);
    if (event->type == GDK_KEY_PRESS) {
      preedit_at_press_ = preedit_shown_;
      completion_noted_ = false;
    }
  } else if (reported_button(event))
    buttons_.passed({event->type == GDK_BUTTON_PRESS, event->button.button});
}

void InputOrder::hold(const GdkEvent* event) {
  // The silence is counted from the later of the page's last report and the
  // start of the hold.
  if (held_.empty()) silence_.heard(now_ms());
  held_.emplace_back(gdk_event_copy(event));
  watch_silence(kSilentPageMs);
  // A release put off until this double or triple press came (see release()).
  if (is_multi_press(event)) release();
}

void InputOrder::heard() {
  silence_.heard(now_ms());
  heard_since_probe_ = true;
}

void InputOrder::on_seen(WebKitUserContentManager*, WebKitJavascriptResult* result,
                         gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  const std::string report = GChars(jsc_value_to_string(value)).get();
  // "k": a keydown; "c": a composing keydown stamped like the one before;
  // "r12": the twelfth keyup, of a press that made no keydown; "d1" or "u3":
  // a button pressed or released.
  if (report == "k") {
    self->keys_.seen();
  } else if (report == "c") {
    self->keys_.seen_again();
  } else if (report.size() > 1 && report[0] == 'r') {
    const std::uint64_t nth = g_ascii_strtoull(report.c_str() + 1, nullptr, 10);
    if (nth > 0) self->keys_.seen_release(nth);
  } else if (report.size() == 2 && (report[0] == 'd' || report[0] == 'u') && report[1] >= '1' &&
             report[1] <= '3') {
    self->buttons_.seen({report[0] == 'd', static_cast<unsigned>(report[1] - '0')});
  }
  self->heard();
  self->release();
}

void InputOrder::on_preedit_changed(InputOrder* self) {
  self->text_given(false);
}

void InputOrder::on_committed(InputOrder* self) {
  self->text_given(true);
}

void InputOrder::text_given(bool commit) {
  // What the input method gives while the view handles an event it passed on
  // goes to the page with that event (a key press, or a click that ends the
  // composition). Otherwise the method answers late: ibus takes a press
  // before the view sees it and answers once its engine has, and the engine
  // makes each answer a keydown of its own.
  const GRef<GdkEvent, gdk_event_free> current(gtk_get_current_event());
  const bool late =
      !replaying_ && (!current || (is_key(current.get()) && stamp(current->key) != last_key_));
  const bool in_press =
      replaying_ ? replaying_press_
                 : (current && current->type == GDK_KEY_PRESS && stamp(current->key) == last_key_);
  if (late) {
    keys_.composed();
  } else if (commit && in_press && preedit_at_press_ && !completion_noted_ &&
             !keys_.answers_late()) {
    // A press that ends a dead-key or Compose sequence with its character
    // makes a second keydown in the page, which brings the character, and
    // the engine gives it to the page only after the event that follows the
    // press: a click let through on the first keydown reached the page ahead
    // of the character, and took the focus from the field it was meant for.
    // Should it not come, the press's keyup tells of it; not so with a
    // method that answers later, whose keyups tell nothing, and whose text
    // comes with keydowns of its own, awaited as late text.
    completion_noted_ = true;
    keys_.composed();
  }
  if (!commit)
    preedit_shown_ = has_preedit();
  else if (in_press)
    preedit_shown_ = false;
}

bool InputOrder::has_preedit() const {
  char* raw = nullptr;
  webkit_input_method_context_get_preedit(input_method_.get(), &raw, nullptr, nullptr);
  const GChars text(raw);
  return text != nullptr && *text.get() != '\0';
}

gboolean InputOrder::on_text_coming(GSignalInvocationHint*, guint, const GValue* params,
                                    gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  if (g_value_get_object(&params[0]) != self->input_method_.get()) return TRUE;
  // Text given while the view handles an event goes with that event; a key
  // given to the view now would reach the page ahead of it.
  const GRef<GdkEvent, gdk_event_free> current(gtk_get_current_event());
  if (current || self->replaying_) return TRUE;
  // ibus hands a key back by putting it in GTK's queue, and may deliver the
  // text of a key typed after it before GTK takes it out: the page then had
  // "v" ahead of the space before it. The key goes to the view first.
  for (;;) {
    GdkEvent* next = gdk_event_peek();
    if (next == nullptr) break;
    const bool back = is_key(next) && self->keys_.is_handed_back(stamp(next->key));
    gdk_event_free(next);
    if (!back) break;
    GdkEvent* event = gdk_event_get();
    if (event == nullptr) break;
    dispatch_window_event(event);
    gdk_event_free(event);
  }
  return TRUE;
}

void InputOrder::forget_outstanding() {
  keys_.forget_outstanding();
  buttons_.forget_outstanding();
}

void InputOrder::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  // A new document will report none of the keys sent to the old one.
  auto* self = static_cast<InputOrder*>(self_ptr);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->keys_.new_document();
  self->buttons_.forget_outstanding();
  self->heard();
  self->release();
}

void InputOrder::watch_silence(guint ms) {
  if (silence_timer_ == 0 && !probe_) silence_timer_ = g_timeout_add(ms, on_silence, this);
}

gboolean InputOrder::on_silence(gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  self->silence_timer_ = 0;
  if (self->held_.empty()) return G_SOURCE_REMOVE;
  const std::int64_t left = self->silence_.remaining(now_ms());
  if (left > 0) {
    self->watch_silence(static_cast<guint>(left));
    return G_SOURCE_REMOVE;
  }
  // The page has reported nothing for the whole bound.
  self->silent_probes_ = 0;
  self->probe();
  return G_SOURCE_REMOVE;
}

void InputOrder::probe() {
  // The answer to a script comes after whatever the page is busy with, and
  // after the reports that makes.
  heard_since_probe_ = false;
  probe_ = adopt(g_cancellable_new());
  webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, probe_.get(),
                                      on_probe_answered, this);
}

void InputOrder::on_probe_answered(GObject* view, GAsyncResult* result, gpointer self_ptr) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  // A failed script is an answer all the same; a cancelled one means the
  // shell is gone.
  if (cancelled) return;
  auto* self = static_cast<InputOrder*>(self_ptr);
  self->probe_.reset();
  if (self->held_.empty()) return;
  if (self->heard_since_probe_) {
    self->watch_silence(
        static_cast<guint>(std::max<std::int64_t>(1, self->silence_.remaining(now_ms()))));
    return;
  }
  // A key given to the page just before it answered may be reported after
  // the answer: ask again.
  if (++self->silent_probes_ < kSilentProbes) {
    self->probe();
    return;
  }
  // Idle, and still silent: what it was given is taken as done, and the held
  // events go on, in order and each still behind what it must wait for among
  // themselves.
  self->forget_outstanding();
  self->heard();
  self->release();
}

gboolean InputOrder::on_release_soon(gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  self->release_soon_ = 0;
  self->release();
  return G_SOURCE_REMOVE;
}

void InputOrder::release() {
  // The view, given a plain press, looks in GTK's queue for the double or
  // triple press that GTK puts right behind it; one there now belongs to the
  // last press held, and comes to hold() next, so the release waits for it.
  if (!held_.empty() && multi_press_pending()) return;
  // Each event goes on once the page has seen what it must wait for; the
  // engine queues keys behind keys and pointer events behind pointer events.
  while (!held_.empty() && !must_wait(held_.front().get())) {
    const HeldEvent event = std::move(held_.front());
    held_.pop_front();
    // Unheld, the view would have found this press's double or triple press
    // behind it in GTK's queue and let it go for that one; given it now, with
    // the double press to follow, it would count one press more.
    if (event->type == GDK_BUTTON_PRESS && !held_.empty() && is_multi_press(held_.front().get()) &&
        held_.front()->button.button == event->button.button) {
      passing(event.get());
      continue;
    }
    replay(event.get());
  }
  if (held_.empty() && silence_timer_ != 0) {
    g_source_remove(silence_timer_);
    silence_timer_ = 0;
  } else if (!held_.empty()) {
    // What went on after a silence may itself go unreported.
    watch_silence(kSilentPageMs);
  }
}

void InputOrder::replay(GdkEvent* event) {
  replaying_ = true;
  replaying_press_ = event->type == GDK_KEY_PRESS;
  gtk_widget_event(GTK_WIDGET(view_), event);
  replaying_ = false;
}

}  // namespace vellora::shell
