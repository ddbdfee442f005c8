// Any bytes as the earlier product's "settings.json": the reader never crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/legacy_import.h"
#include "lib/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto legacy = vellora::parse_legacy_settings_document(bytes))
    (void)vellora::trim_unicode_whitespace(legacy->gemini_api_key);
  return 0;
}
