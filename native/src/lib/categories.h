// Prompt presets, kept in "categories.json", with the eight built-ins.
#pragma once

#include <string>
#include <vector>

#include "lib/record_list.h"

namespace vellora {

struct Category {
  std::string id;
  std::string label;
  std::string prompt;
};

Category make_category(std::string id, std::string label, std::string prompt);
std::vector<Category> default_categories();

// "categories.json". An empty list is none: stored, it loads as the
// built-ins; it is never saved.
extern const RecordList<Category> kCategoryList;

}  // namespace vellora
