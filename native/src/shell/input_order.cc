#include "shell/input_order.h"

#include <string>

#include "shell/glib_ref.h"
#include "shell/page_script.h"
#include "shell/web_view.h"

namespace vellora::shell {
namespace {

bool is_key(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

bool is_button(const GdkEvent* event) {
  return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS ||
         event->type == GDK_3BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE;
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
        g_signal_connect_swapped(context, "preedit-changed", G_CALLBACK(on_composed), this);
    input_method_signals_[1] =
        g_signal_connect_swapped(context, "committed", G_CALLBACK(on_composed), this);
  }
}

InputOrder::~InputOrder() {
  if (hold_timer_ != 0) g_source_remove(hold_timer_);
  for (gulong id : signals_)
    g_signal_handler_disconnect(view_, id);
  for (gulong id : input_method_signals_)
    if (id != 0) g_signal_handler_disconnect(input_method_.get(), id);
  g_signal_handler_disconnect(content_, seen_signal_);
}

gboolean InputOrder::on_input(GtkWidget*, GdkEvent* event, gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  const bool key = is_key(event);
  if (!self->replaying_) {
    // A key the page left unhandled comes back through the view once more, for
    // the window's shortcuts; the view expects it at once and does not pass it
    // to the page again.
    if (key && self->keys_.take_return(stamp(event->key))) return FALSE;
    if (!self->held_.empty() || self->must_wait(event)) {
      self->held_.emplace_back(gdk_event_copy(event));
      if (self->hold_timer_ == 0)
        self->hold_timer_ = g_timeout_add(kMaxHoldMs, on_hold_expired, self);
      return TRUE;
    }
  }
  self->passing(event);
  return FALSE;
}

bool InputOrder::must_wait(const GdkEvent* event) const {
  if (is_key(event)) return buttons_.outstanding();
  // Motion, wheel and crossings go as they come unless something is held.
  return is_button(event) && keys_.outstanding();
}

void InputOrder::passing(const GdkEvent* event) {
  if (is_key(event)) {
    keys_.passed(stamp(event->key));
    last_key_ = stamp(event->key);
  } else if (reported_button(event))
    buttons_.passed({event->type == GDK_BUTTON_PRESS, event->button.button});
}

void InputOrder::on_seen(WebKitUserContentManager*, WebKitJavascriptResult* result,
                         gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  const std::string report = GChars(jsc_value_to_string(value)).get();
  // "k": a keydown; "c": a composing keydown stamped like the one before;
  // "d1" or "u3": a button pressed or released.
  if (report == "k") {
    self->keys_.seen();
  } else if (report == "c") {
    self->keys_.seen_again();
  } else if (report.size() == 2 && (report[0] == 'd' || report[0] == 'u') && report[1] >= '1' &&
             report[1] <= '3') {
    self->buttons_.seen({report[0] == 'd', static_cast<unsigned>(report[1] - '0')});
  }
  // A page that keeps reporting is catching up: only its silence ends a hold.
  if (self->hold_timer_ != 0) {
    g_source_remove(self->hold_timer_);
    self->hold_timer_ = g_timeout_add(kMaxHoldMs, on_hold_expired, self);
  }
  self->release(false);
}

void InputOrder::on_composed(InputOrder* self) {
  // What the input method gives while the view handles an event it passed on
  // goes to the page with that event (a key press, or a click that ends the
  // composition). Otherwise the method answers late: ibus takes a press
  // before the view sees it and answers once its engine has, and the engine
  // makes each answer a keydown of its own.
  const GRef<GdkEvent, gdk_event_free> current(gtk_get_current_event());
  const bool late = !self->replaying_ &&
                    (!current || (is_key(current.get()) && stamp(current->key) != self->last_key_));
  if (late) self->keys_.composed();
}

void InputOrder::forget_outstanding() {
  keys_.forget_outstanding();
  buttons_.forget_outstanding();
}

void InputOrder::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  // A new document will report none of the keys sent to the old one.
  auto* self = static_cast<InputOrder*>(self_ptr);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->forget_outstanding();
  self->release(true);
}

gboolean InputOrder::on_hold_expired(gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  self->hold_timer_ = 0;
  // What the page never reported must not hold every later event as well.
  self->forget_outstanding();
  self->release(true);
  return G_SOURCE_REMOVE;
}

void InputOrder::release(bool force) {
  // Each event goes on once the page has seen what it must wait for; the
  // engine queues keys behind keys and pointer events behind pointer events.
  while (!held_.empty() && (force || !must_wait(held_.front().get()))) {
    const HeldEvent event = std::move(held_.front());
    held_.pop_front();
    replay(event.get());
  }
  if (held_.empty() && hold_timer_ != 0) {
    g_source_remove(hold_timer_);
    hold_timer_ = 0;
  }
}

void InputOrder::replay(GdkEvent* event) {
  replaying_ = true;
  gtk_widget_event(GTK_WIDGET(view_), event);
  replaying_ = false;
}

}  // namespace vellora::shell
