#include "shell/page_calls.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <string>

namespace vellora::shell {
namespace {

// What the C allocator has handed out and not had back, in its heaps and in
// blocks of their own.
std::ptrdiff_t allocated_bytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<std::ptrdiff_t>(m.uordblks + m.hblkhd);
}

void run_pending_events() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A long reply goes to the page as dozens of megabyte pieces with every save
// into a long history: what a call hands the engine must be freed once sent,
// or the process grows by about the whole reply each time.
TEST(PageCalls, KeepsNothingOfACallOnceItIsSent) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* view = GTK_WIDGET(g_object_ref_sink(webkit_web_view_new()));
  {
    PageCalls calls(WEBKIT_WEB_VIEW(view));
    const std::string piece = "[\"" + std::string(std::size_t{1} << 20, 'a') + "\"]";
    const std::string doc = "doc-1";
    calls.call("__velloraTestEntry", 0, piece, doc);
    run_pending_events();
    const std::ptrdiff_t before = allocated_bytes();
    constexpr int kCalls = 32;
    for (int i = 1; i <= kCalls; ++i) {
      calls.call("__velloraTestEntry", static_cast<std::uint64_t>(i), piece, doc);
      run_pending_events();
    }
    const std::ptrdiff_t grown = allocated_bytes() - before;
    // The calls' texts add up to 32 MiB; what stays must be far less.
    EXPECT_LT(grown, std::ptrdiff_t{4} << 20)
        << "still allocated after " << kCalls << " calls of 1 MiB: " << grown << " bytes";
  }
  gtk_widget_destroy(view);
  g_object_unref(view);
}

}  // namespace
}  // namespace vellora::shell
