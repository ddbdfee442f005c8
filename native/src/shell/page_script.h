// The global object the page finds at document start (window.__VELLORA__):
// invoke, Channel and the three plug-ins' functions, over the bridge's
// script-message handler.
#pragma once

#include <string>

namespace vellora::shell {

inline constexpr const char* kMessageHandlerName = "vellora";
// The page-side entry through which the shell delivers channel events: a
// channel id and a JSON array of its events in send order.
inline constexpr const char* kEventEntry = "__VELLORA_EVENT__";

std::string bridge_page_script();

}  // namespace vellora::shell
