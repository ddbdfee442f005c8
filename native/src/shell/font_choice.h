#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::shell {

// One of the page's two font stacks as its style sheet writes it: the named
// families in order, then the generic family that ends it.
struct FontStack {
  const char* variable;  // set by the shell's style sheet, read by the page's
  std::vector<const char*> families;
  const char* generic;
};

const FontStack& sans_stack();
const FontStack& mono_stack();

// The CSS value that draws what the engine would pick from `stack`: the first
// family `installed` says is there, then the generic one; the generic alone
// when none is.
std::string chosen_font(const FontStack& stack,
                        const std::function<bool(std::string_view)>& installed);

// ":root { <variable>: <value>; … }" for both stacks, from the system's fonts.
std::string installed_fonts_style_sheet();

}  // namespace vellora::shell
