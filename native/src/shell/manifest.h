// The application's fixed description, assembled once at start-up from the
// configuration embedded at build time (native/manifest/) and the version.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "shell/asset_table.h"
#include "shell/capability_set.h"

namespace vellora::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
};

struct AppManifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string native_name;
  std::vector<std::string> authors;
  std::string description;
  std::string front_end_folder;
  std::string start_page;
  WindowConfig window;
  std::string content_security_policy;
  std::vector<std::string> icons;
  CapabilitySet capabilities;
  const AssetTable* assets = nullptr;
};

// From the two configuration texts; fails only on a malformed configuration,
// which the unit tests rule out for the embedded one.
Result<AppManifest> parse_manifest(std::string_view app_json, std::string_view capabilities_json,
                                   const AssetTable& assets);

// The embedded configuration with the front-end table packed at build time.
Result<AppManifest> assemble_manifest();

// The configuration files as packed at build time: "/app.json", "/capabilities.json".
const AssetTable& manifest_files();

}  // namespace vellora::shell
