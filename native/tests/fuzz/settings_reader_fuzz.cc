// Any bytes as "settings.json": the reader never crashes, and whatever it accepts
// survives a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto first = vellora::parse_settings_document(bytes);
  if (!first) return 0;
  std::string again = vellora::settings_json(*first);
  auto second = vellora::parse_settings_document(again);
  if (!second || vellora::settings_json(*second) != vellora::settings_json(*first)) std::abort();
  return 0;
}
