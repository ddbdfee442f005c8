// The application information the page asks for at start (the app_info reply).
#pragma once

#include <string>

namespace vellora {

inline constexpr const char* kAppOs = "linux";

struct AppInfo {
  std::string version;
  std::string data_dir;
  std::string os;
  bool legacy_imported = false;
};

std::string app_info_json(const AppInfo& info);

}  // namespace vellora
