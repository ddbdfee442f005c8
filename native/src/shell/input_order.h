// Keeps a click behind the keys typed before it. The engine hands key events to
// the web process one at a time, each once the page has handled the one before,
// but pointer events at once on a path of their own: while the page was slow, a
// click reached it ahead of keys typed earlier, and those keys then went to the
// clicked control. So every key press the view takes is counted, the page
// reports every keydown it handles, and a button event that comes while keys are
// outstanding is held, with any key and button events after it, until the page
// has caught up; after kMaxHoldMs the held events go on regardless, should a key
// never reach the page.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <tuple>

namespace vellora::shell {

class InputOrder {
 public:
  static constexpr guint kMaxHoldMs = 1500;
  // Keys the page leaves unhandled come back a while later; the last this many
  // key events are remembered.
  static constexpr std::size_t kRecentKeys = 64;

  InputOrder(WebKitWebView* view, WebKitUserContentManager* content);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

 private:
  static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer self);
  static void on_key_seen(WebKitUserContentManager*, gpointer result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_hold_expired(gpointer self);
  // Passes the held events on, in order, as far as the page has caught up
  // (all of them when `force`).
  void release(bool force);
  void replay(GdkEvent* event);
  // A key event the view has passed on, known by its kind, time and key code.
  using KeyId = std::tuple<GdkEventType, guint32, guint16>;
  bool passed_before(const GdkEventKey& key) const;
  void remember(const GdkEventKey& key);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  gulong signals_[5] = {};
  gulong seen_signal_ = 0;
  std::uint64_t keys_sent_ = 0;
  std::uint64_t keys_seen_ = 0;
  std::deque<GdkEvent*> held_;
  std::deque<KeyId> recent_keys_;
  guint hold_timer_ = 0;
  bool replaying_ = false;
};

}  // namespace vellora::shell
