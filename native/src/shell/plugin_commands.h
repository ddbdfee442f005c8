// The names of the plug-ins' commands as the page sends them. The plug-ins
// match calls against these, and the scripts injected into the page get them
// filled in under their placeholders, so each name is written here only. (The
// capability set grants them by the same names, as data.)
#pragma once

#include <string_view>

namespace vellora::shell {

// Every plug-in command starts with this; the bridge admits such calls only
// through the capability set.
inline constexpr std::string_view kPluginPrefix = "plugin:";

inline constexpr std::string_view kDialogMessage = "plugin:dialog|message";
inline constexpr std::string_view kDialogSave = "plugin:dialog|save";
inline constexpr std::string_view kDialogOpen = "plugin:dialog|open";
inline constexpr std::string_view kClipboardWriteText = "plugin:clipboard-manager|write_text";
inline constexpr std::string_view kClipboardReadText = "plugin:clipboard-manager|read_text";
inline constexpr std::string_view kOpenerOpenUrl = "plugin:opener|open_url";
inline constexpr std::string_view kOpenerOpenPath = "plugin:opener|open_path";
inline constexpr std::string_view kOpenerReveal = "plugin:opener|reveal_item_in_dir";

struct PluginCommandName {
  const char* placeholder;  // '@NAME@' in the injected scripts
  std::string_view name;
};

inline constexpr PluginCommandName kPluginCommandNames[] = {
    {"DIALOG_MESSAGE", kDialogMessage},
    {"DIALOG_SAVE", kDialogSave},
    {"DIALOG_OPEN", kDialogOpen},
    {"CLIPBOARD_WRITE_TEXT", kClipboardWriteText},
    {"CLIPBOARD_READ_TEXT", kClipboardReadText},
    {"OPENER_OPEN_URL", kOpenerOpenUrl},
    {"OPENER_OPEN_PATH", kOpenerOpenPath},
    {"OPENER_REVEAL", kOpenerReveal},
};

constexpr bool all_start_with_prefix() {
  for (const auto& command : kPluginCommandNames)
    if (command.name.substr(0, kPluginPrefix.size()) != kPluginPrefix) return false;
  return true;
}
static_assert(all_start_with_prefix(), "a plug-in command outside the plug-in prefix");

}  // namespace vellora::shell
