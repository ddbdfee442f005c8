// Native → page: calls of the entries that the injected bridge script defines
// (a reply's piece, a channel's events), each meant for one document of the
// view. A document is known by its generation, bumped from the commit of each
// new one (reload, navigation) and when the window goes: what the shell had
// for an earlier generation is dropped by the caller, never delivered.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

namespace vellora::shell {

class PageCalls {
 public:
  explicit PageCalls(WebKitWebView* view);
  ~PageCalls();
  PageCalls(const PageCalls&) = delete;
  PageCalls& operator=(const PageCalls&) = delete;

  std::uint64_t generation() const { return generation_; }
  bool is_current(std::uint64_t generation) const { return generation == generation_; }
  // The window and its page are gone: treated as a replaced page.
  void page_closed() { ++generation_; }
  // Whether the view shows the application's own content.
  bool page_is_own() const;

  // Calls the page's `entry` with a number, a text (a JSON text, valid UTF-8)
  // and the name of the document it is meant for (valid UTF-8); the arguments
  // travel as values, never pasted into the script.
  void call(const char* entry, std::uint64_t number, const std::string& text,
            const std::string& doc);

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  WebKitWebView* view_;
  std::uint64_t generation_ = 0;
  gulong load_signal_ = 0;
};

}  // namespace vellora::shell
