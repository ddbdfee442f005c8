/*
 * Builds the scripts injected into the page. Each packed script is decompressed, and its quoted
 * '@NAME@' placeholders are replaced by JavaScript literals of the shell's names and limits.
 */
#include "shell/page_script.h"

#include <cstdio>

#include "commands/command_call.h"
#include "lib/run_bounds.h"
#include "shell/plugin_commands.h"

namespace vellora::shell {

std::string js_string_literal(std::string_view text) {
  std::string out(1, '\'');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Quotes and backslashes are escaped so the literal cannot end early.
    if (c == '\'' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out.append(escaped);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string fill_placeholders(std::string script,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, literal] : values) {
    // The quotes are part of the pattern, so the whole quoted string is replaced.
    const std::string from = "'@" + name + "@'";
    // Searching resumes after the inserted literal, so a literal that contains the pattern itself
    // is not replaced again.
    for (auto at = script.find(from); at != std::string::npos;
         at = script.find(from, at + literal.size()))
      script.replace(at, from.size(), literal);
  }
  return script;
}

std::string shell_script(std::string_view key) {
  const AssetRow* row = shell_scripts().find(key);
  // A missing script, or one that fails to decompress, yields an empty text.
  if (row == nullptr) return {};
  auto text = decompress(*row);
  if (!text) return {};
  std::vector<std::pair<std::string, std::string>> values{
      {"HANDLER", js_string_literal(kMessageHandlerName)},
      {"INPUT_SEEN", js_string_literal(kInputSeenHandlerName)},
      {"EVENT", js_string_literal(kEventEntry)},
      {"PIECE", js_string_literal(kReplyPieceEntry)},
      {"PIECED", js_string_literal(kPiecedReplyMark)},
      {"PREFIX", js_string_literal(kChannelPrefix)},
      {"DROPPED", js_string_literal(kReplyDroppedText)},
      {"TIMEOUT_MIN_SECS", std::to_string(kTimeoutMinSecs)},
      {"TIMEOUT_MAX_SECS", std::to_string(kTimeoutMaxSecs)},
      {"TIMEOUT_DEFAULT_SECS", std::to_string(kTimeoutDefaultSecs)},
      {"CANCELLED_TEXT", js_string_literal(kCancelledText)},
  };
  // The plug-in placeholders come from the shared table, so the script gets exactly the names the
  // plug-ins match.
  for (const auto& command : kPluginCommandNames)
    values.emplace_back(command.placeholder, js_string_literal(command.name));
  return fill_placeholders(std::move(*text), values);
}

std::string bridge_page_script() {
  return shell_script("/bridge.js");
}

}  // namespace vellora::shell
