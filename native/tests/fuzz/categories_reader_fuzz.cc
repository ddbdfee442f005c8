// Any bytes as "categories.json": the reader never crashes, and whatever it accepts
// survives a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/categories.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto first = vellora::parse_list_document(vellora::kCategoryList, bytes);
  if (!first) return 0;
  std::string again = vellora::list_json(vellora::kCategoryList, *first);
  auto second = vellora::parse_list_document(vellora::kCategoryList, again);
  if (!second || vellora::list_json(vellora::kCategoryList, *second) !=
                     vellora::list_json(vellora::kCategoryList, *first))
    std::abort();
  return 0;
}
