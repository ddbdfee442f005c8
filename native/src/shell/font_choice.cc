#include "shell/font_choice.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>

#include <set>

#include "shell/glib_ref.h"

namespace vellora::shell {

// Each family of a stack that the system lacks cost the web process a font
// lookup for every size and weight the page draws, about 0.3 s of its start-up
// for the two stacks; the page reads the family picked here first.
const FontStack& sans_stack() {
  static const FontStack stack{"--installed-sans",
                               {"-apple-system", "BlinkMacSystemFont", "Segoe UI", "Inter",
                                "Roboto", "Helvetica Neue", "Ubuntu"},
                               "sans-serif"};
  return stack;
}

const FontStack& mono_stack() {
  static const FontStack stack{
      "--installed-mono",
      {"ui-monospace", "SF Mono", "Cascadia Code", "JetBrains Mono", "Menlo", "Consolas"},
      "monospace"};
  return stack;
}

std::string chosen_font(const FontStack& stack,
                        const std::function<bool(std::string_view)>& installed) {
  for (const char* family : stack.families)
    if (installed(family)) return "\"" + std::string(family) + "\", " + stack.generic;
  return stack.generic;
}

namespace {

// Family names folded as fontconfig compares them: case and blanks ignored.
std::string folded(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != ' ') out += g_ascii_tolower(c);
  return out;
}

std::set<std::string> installed_families() {
  std::set<std::string> names;
  const auto any = adopt<FcPatternDestroy>(FcPatternCreate());
  const auto family = adopt<FcObjectSetDestroy>(FcObjectSetBuild(FC_FAMILY, nullptr));
  const auto fonts = adopt<FcFontSetDestroy>(FcFontList(nullptr, any.get(), family.get()));
  if (fonts == nullptr) return names;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    for (int k = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, k, &name) == FcResultMatch; ++k)
      names.insert(folded(reinterpret_cast<const char*>(name)));
  }
  return names;
}

}  // namespace

std::string installed_fonts_style_sheet() {
  const std::set<std::string> names = installed_families();
  auto installed = [&names](std::string_view family) { return names.count(folded(family)) > 0; };
  std::string sheet = ":root {";
  for (const FontStack* stack : {&sans_stack(), &mono_stack()})
    sheet += std::string(" ") + stack->variable + ": " + chosen_font(*stack, installed) + ";";
  return sheet + " }";
}

}  // namespace vellora::shell
