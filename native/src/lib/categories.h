// Prompt presets, kept in "categories.json", with the eight built-ins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_reader.h"
#include "lib/result.h"

namespace vellora {

struct Category {
  std::string id;
  std::string label;
  std::string prompt;
};

Category make_category(std::string id, std::string label, std::string prompt);
std::vector<Category> default_categories();

// A Category (object or array of the three texts, all required).
Result<Category> category_from_value(json::Element value);
// A JSON array of Category.
Result<std::vector<Category>> categories_from_value(json::Element value);

std::optional<std::vector<Category>> parse_categories_document(std::string& bytes);
std::optional<std::vector<Category>> read_categories_file(const std::filesystem::path& dir);
Result<void> write_categories_file(const std::filesystem::path& dir,
                                   const std::vector<Category>& list);

std::string categories_json(const std::vector<Category>& list);

}  // namespace vellora
