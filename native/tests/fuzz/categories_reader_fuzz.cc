// Any bytes as "categories.json": the reader never crashes, and whatever it accepts
// survives a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/categories.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto first = vellora::parse_categories_document(bytes);
  if (!first) return 0;
  std::string again = vellora::categories_json(*first);
  auto second = vellora::parse_categories_document(again);
  if (!second || vellora::categories_json(*second) != vellora::categories_json(*first))
    std::abort();
  return 0;
}
