/*
 * Builds the application manifest from two embedded JSON texts. assemble_manifest finds app.json
 * and capabilities.json in the manifest asset table and decompresses them, then hands both to
 * parse_manifest. parse_manifest reads the application JSON: the text fields, the author and icon
 * lists, then the single window's label, title, sizes and flags, and last the capability set. The
 * first missing or mistyped field ends the parse with a failure naming it. The manifest keeps a
 * pointer to the asset table it was given, so that table must outlive the manifest.
 */
#include "shell/manifest.h"

#include <simdjson.h>

#include "lib/version.h"

namespace vellora::shell {
namespace {

Result<std::string> text_at(simdjson::dom::element root, std::string_view pointer) {
  std::string_view s;
  // at_pointer takes a JSON Pointer such as "/package/name"; a missing member and a value that is
  // not a string both give an error code, so both are reported as "must be a text".
  if (root.at_pointer(pointer).get_string().get(s))
    return fail("manifest: " + std::string(pointer) + " must be a text");
  return std::string(s);
}

Result<int> size_at(simdjson::dom::element w, std::string_view key) {
  int64_t v = 0;
  // get_int64 fails on a missing key or a non-integer such as 1.5, and the range check rejects
  // anything outside 0 to 100000: 1280 passes, -1 fails.
  if (w[key].get_int64().get(v) || v < 0 || v > 100000)
    return fail("manifest: window " + std::string(key) + " must be a size");
  return static_cast<int>(v);
}

Result<std::string> file_text(const AssetTable& files, std::string_view key) {
  const AssetRow* row = files.find(key);
  if (row == nullptr) return fail("manifest: " + std::string(key) + " is not embedded");
  return decompress(*row);
}

}  // namespace

Result<AppManifest> parse_manifest(std::string_view app_json, std::string_view capabilities_json,
                                   const AssetTable& assets) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(app_json.data(), app_json.size()).get(root))
    return fail("manifest: the application configuration is not JSON");

  AppManifest m;
  m.version = kVersion;
  m.assets = &assets;
  struct TextField {
    std::string_view pointer;
    std::string* out;
  };
  const TextField fields[] = {
      {"/product_name", &m.product_name},
      {"/identifier", &m.identifier},
      {"/package/name", &m.package_name},
      {"/package/native_name", &m.native_name},
      {"/package/description", &m.description},
      {"/front_end/folder", &m.front_end_folder},
      {"/front_end/start_page", &m.start_page},
      {"/security/content_security_policy", &m.content_security_policy},
  };
  for (const auto& f : fields) {
    auto v = text_at(root, f.pointer);
    if (!v) return fail(v.error());
    *f.out = std::move(*v);
  }

  // The same array handle is reused for the authors, the icons and the windows.
  simdjson::dom::array list;
  if (root.at_pointer("/package/authors").get_array().get(list))
    return fail("manifest: the authors must be a list");
  for (auto a : list) {
    std::string_view s;
    if (a.get_string().get(s)) return fail("manifest: an author must be a text");
    m.authors.emplace_back(s);
  }
  if (root["icons"].get_array().get(list)) return fail("manifest: the icons must be a list");
  for (auto a : list) {
    std::string_view s;
    if (a.get_string().get(s)) return fail("manifest: an icon must be a text");
    m.icons.emplace_back(s);
  }

  // The application has exactly one window.
  if (root["windows"].get_array().get(list) || list.size() != 1)
    return fail("manifest: exactly one window is described");
  simdjson::dom::element w = list.at(0);
  std::string_view label, title;
  if (w["label"].get_string().get(label) || w["title"].get_string().get(title))
    return fail("manifest: the window needs a label and a title");
  m.window.label = std::string(label);
  m.window.title = std::string(title);
  for (auto [key, out] : {std::pair<std::string_view, int*>{"width", &m.window.width},
                          {"height", &m.window.height},
                          {"min_width", &m.window.min_width},
                          {"min_height", &m.window.min_height}}) {
    auto v = size_at(w, key);
    if (!v) return fail(v.error());
    *out = *v;
  }
  bool flag = true;
  // Both flags are optional: when a flag is absent or not a boolean, the default already in
  // m.window stays.
  if (w["resizable"].get_bool().get(flag) == simdjson::SUCCESS) m.window.resizable = flag;
  if (w["decorated"].get_bool().get(flag) == simdjson::SUCCESS) m.window.decorated = flag;

  auto caps = parse_capability_set(capabilities_json);
  // Capability errors keep their own text behind the "manifest: " prefix.
  if (!caps) return fail("manifest: " + caps.error());
  m.capabilities = std::move(*caps);
  return m;
}

Result<AppManifest> assemble_manifest() {
  // A file missing from the table fails here, before any parsing.
  auto app = file_text(manifest_files(), "/app.json");
  if (!app) return fail(app.error());
  auto caps = file_text(manifest_files(), "/capabilities.json");
  if (!caps) return fail(caps.error());
  return parse_manifest(*app, *caps, front_end_assets());
}

}  // namespace vellora::shell
