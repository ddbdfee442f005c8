#include "shell/font_choice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/asset_table.h"

namespace vellora::shell {
namespace {

TEST(FontChoice, FirstInstalledFamilyOfTheStackThenTheGenericOne) {
  struct Row {
    const char* name;
    std::set<std::string> installed;
    const char* sans;
    const char* mono;
  };
  const Row rows[] = {
      {"none installed", {}, "sans-serif", "monospace"},
      {"the stack's order wins",
       {"Ubuntu", "Roboto", "Consolas", "JetBrains Mono"},
       "\"Roboto\", sans-serif",
       "\"JetBrains Mono\", monospace"},
      {"families outside the stacks",
       {"DejaVu Sans", "DejaVu Sans Mono"},
       "sans-serif",
       "monospace"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto installed = [&row](std::string_view f) { return row.installed.count(std::string(f)) > 0; };
    EXPECT_EQ(chosen_font(sans_stack(), installed), row.sans);
    EXPECT_EQ(chosen_font(mono_stack(), installed), row.mono);
  }
}

// The families inside "var(<variable>, …)" in the page's style sheet.
std::vector<std::string> stack_in_style_sheet(const std::string& css, const std::string& variable) {
  const std::string opening = "var(" + variable + ",";
  const size_t at = css.find(opening);
  if (at == std::string::npos) return {};
  const size_t end = css.find(')', at);
  std::vector<std::string> families;
  std::string list = css.substr(at + opening.size(), end - at - opening.size()) + ",";
  for (size_t from = 0, comma; (comma = list.find(',', from)) != std::string::npos;
       from = comma + 1) {
    std::string family = list.substr(from, comma - from);
    family.erase(0, family.find_first_not_of(" \""));
    family.erase(family.find_last_not_of(" \"") + 1);
    families.push_back(family);
  }
  return families;
}

TEST(FontChoice, StacksAreTheStyleSheetsOwn) {
  const ServedAsset css = serve_asset(front_end_assets(), "/style.css", "");
  ASSERT_EQ(css.status, 200);
  for (const FontStack* stack : {&sans_stack(), &mono_stack()}) {
    SCOPED_TRACE(stack->variable);
    std::vector<std::string> expected(stack->families.begin(), stack->families.end());
    expected.push_back(stack->generic);
    EXPECT_EQ(stack_in_style_sheet(css.body, stack->variable), expected);
  }
}

TEST(FontChoice, StyleSheetSetsBothVariables) {
  const std::string sheet = installed_fonts_style_sheet();
  EXPECT_EQ(sheet.rfind(":root {", 0), 0u) << sheet;
  EXPECT_NE(sheet.find("--installed-sans: "), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("--installed-mono: "), std::string::npos) << sheet;
}

}  // namespace
}  // namespace vellora::shell
