// Standing phrases, kept in "phrases.json", with the two built-in examples.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_reader.h"
#include "lib/result.h"

namespace vellora {

inline constexpr const char* kDefaultPhrasePosition = "tail";

struct Phrase {
  std::string id;
  std::string text;
  bool enabled = false;
  std::string position = kDefaultPhrasePosition;
};

std::vector<Phrase> default_phrases();

Result<Phrase> phrase_from_value(json::Element value);
Result<std::vector<Phrase>> phrases_from_value(json::Element value);

std::optional<std::vector<Phrase>> parse_phrases_document(std::string& bytes);
std::optional<std::vector<Phrase>> read_phrases_file(const std::filesystem::path& dir);
Result<void> write_phrases_file(const std::filesystem::path& dir, const std::vector<Phrase>& list);

std::string phrases_json(const std::vector<Phrase>& list);

}  // namespace vellora
