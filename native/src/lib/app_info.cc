/*
 * Serialises AppInfo as a JSON object with the keys version, data_dir, os and legacy_imported, in
 * that order.
 */
#include "lib/app_info.h"

#include "lib/json_writer.h"

namespace vellora {

std::string app_info_json(const AppInfo& info) {
  JsonWriter out;
  out.begin_object();
  out.key("version").string(info.version);
  out.key("data_dir").string(info.data_dir);
  out.key("os").string(info.os);
  out.key("legacy_imported").boolean(info.legacy_imported);
  out.end_object();
  return out.take();
}

}  // namespace vellora
