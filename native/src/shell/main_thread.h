// The one road from any thread to the main loop.
#pragma once

#include <functional>

namespace vellora::shell {

// Runs `fn` on the main loop, after every function posted before it from any
// thread, and never inside the caller (also when the caller is the main thread),
// so replies and channel events keep the order in which they were produced.
void post(std::function<void()> fn);

}  // namespace vellora::shell
