// Any bytes as "history.json": the reader never crashes, and whatever it accepts
// survives a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto first = vellora::parse_history_document(bytes);
  if (!first) return 0;
  std::string again = vellora::history_json(*first);
  auto second = vellora::parse_history_document(again);
  if (!second || vellora::history_json(*second) != vellora::history_json(*first)) std::abort();
  return 0;
}
