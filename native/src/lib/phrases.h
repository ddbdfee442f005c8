// Standing phrases, kept in "phrases.json", with the two built-in examples.
#pragma once

#include <string>
#include <vector>

#include "lib/record_list.h"

namespace vellora {

inline constexpr const char* kDefaultPhrasePosition = "tail";

struct Phrase {
  std::string id;
  std::string text;
  bool enabled = false;
  std::string position = kDefaultPhrasePosition;
};

std::vector<Phrase> default_phrases();

// "phrases.json". Unlike the categories, a readable empty list stays empty.
extern const RecordList<Phrase> kPhraseList;

}  // namespace vellora
