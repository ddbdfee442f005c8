#include "shell/input_order.h"

#include <string>

#include "shell/page_script.h"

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

}  // namespace

InputOrder::InputOrder(WebKitWebView* view, WebKitUserContentManager* content)
    : view_(view), content_(content) {
  webkit_user_content_manager_register_script_message_handler(content_, kKeySeenHandlerName);
  seen_signal_ = g_signal_connect(
      content_, (std::string("script-message-received::") + kKeySeenHandlerName).c_str(),
      G_CALLBACK(on_key_seen), this);
  const std::string source = shell_script("/key_seen.js");
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Connected before the view's own handlers run, which pass the events to the
  // page. Every kind of input the view takes, so none overtakes a held one.
  int i = 0;
  for (const char* signal : {"key-press-event", "key-release-event", "button-press-event",
                             "button-release-event", "motion-notify-event", "scroll-event",
                             "enter-notify-event", "leave-notify-event", "touch-event"})
    signals_[i++] = g_signal_connect(view_, signal, G_CALLBACK(on_input), this);
  signals_[i] = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

InputOrder::~InputOrder() {
  if (hold_timer_ != 0) g_source_remove(hold_timer_);
  for (GdkEvent* event : held_)
    gdk_event_free(event);
  for (gulong id : signals_)
    g_signal_handler_disconnect(view_, id);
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
    if (!self->held_.empty() || (is_button(event) && self->keys_.keys_outstanding())) {
      self->held_.push_back(gdk_event_copy(event));
      if (self->hold_timer_ == 0)
        self->hold_timer_ = g_timeout_add(kMaxHoldMs, on_hold_expired, self);
      return TRUE;
    }
  }
  if (key) self->keys_.passed(stamp(event->key));
  return FALSE;
}

void InputOrder::on_key_seen(WebKitUserContentManager*, gpointer, gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  self->keys_.seen();
  self->release(false);
}

void InputOrder::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  // A new document will report none of the keys sent to the old one.
  auto* self = static_cast<InputOrder*>(self_ptr);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->keys_.forget_outstanding();
  self->release(true);
}

gboolean InputOrder::on_hold_expired(gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  self->hold_timer_ = 0;
  // A key the page never reported must not hold every later click as well.
  self->keys_.forget_outstanding();
  self->release(true);
  return G_SOURCE_REMOVE;
}

void InputOrder::release(bool force) {
  // A key goes on at once: the engine queues it behind the keys sent before.
  // Any other event waits until the page has seen every key sent before it.
  while (!held_.empty() && (force || is_key(held_.front()) || !keys_.keys_outstanding())) {
    GdkEvent* event = held_.front();
    held_.pop_front();
    replay(event);
    gdk_event_free(event);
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
