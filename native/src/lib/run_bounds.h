// The bounds of a conversion run's timeout, in seconds, and the text a
// cancelled run fails with: defined once for the settings, the gateway and,
// through the shell's injected script, the page.
#pragma once

#include <cstdint>

namespace vellora {

inline constexpr std::uint64_t kTimeoutMinSecs = 10;
inline constexpr std::uint64_t kTimeoutMaxSecs = 900;
inline constexpr std::uint64_t kTimeoutDefaultSecs = 120;
inline constexpr const char* kCancelledText = "__cancelled__";

}  // namespace vellora
