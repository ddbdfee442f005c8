// The one place the version is written; the manifest, AppInfo, the user agent
// and the build all take it from here (CMake reads the macro from this file).
#pragma once

#define VELLORA_VERSION "2.0.0"

namespace vellora {
inline constexpr const char* kVersion = VELLORA_VERSION;
inline constexpr const char* kUserAgent = "Vellora/" VELLORA_VERSION;
}  // namespace vellora
