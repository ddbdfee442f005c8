// The scripts the page gets before its own, kept as .js files under
// shell/scripts/ and packed into the executable: the global object
// (window.__VELLORA__: invoke, Channel, the plug-ins' functions and the core's
// constants) over the bridge's script-message handler, and the plug-ins' own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.h"

namespace vellora::shell {

inline constexpr const char* kMessageHandlerName = "vellora";
// The handler through which the page reports each key press and mouse button
// event it handles.
inline constexpr const char* kInputSeenHandlerName = "velloraInputSeen";
// The page-side entry through which the shell delivers channel events: a
// channel id and a JSON array of its events in send order.
inline constexpr const char* kEventEntry = "__VELLORA_EVENT__";
// A long array reply crosses as pieces, each a JSON array handed to this entry
// with the reply's number, and then the reply itself is this mark followed by
// that number. No JSON text starts with '#'.
inline constexpr const char* kReplyPieceEntry = "__VELLORA_PIECE__";
inline constexpr const char* kPiecedReplyMark = "#pieces:";

// A JavaScript string literal in single quotes.
std::string js_string_literal(std::string_view text);

// Every '@NAME@' string of `script` (quotes included) whose NAME is a key of
// `values` becomes that value, a JavaScript literal.
std::string fill_placeholders(std::string script,
                              const std::vector<std::pair<std::string, std::string>>& values);

// The packed script under `key` ("/bridge.js"), every placeholder filled with
// the shell's and the core's values; empty when the table lacks it.
std::string shell_script(std::string_view key);

std::string bridge_page_script();

// The table packed from shell/scripts/ at build time.
const AssetTable& shell_scripts();

}  // namespace vellora::shell
