// Any bytes as "history.json": the reader never crashes, and whatever it accepts
// survives a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto first = vellora::parse_list_document(vellora::kHistoryList, bytes);
  if (!first) return 0;
  std::string again = vellora::list_json(vellora::kHistoryList, *first);
  auto second = vellora::parse_list_document(vellora::kHistoryList, again);
  if (!second || vellora::list_json(vellora::kHistoryList, *second) !=
                     vellora::list_json(vellora::kHistoryList, *first))
    std::abort();
  return 0;
}
