// The application's own URL scheme: the origin the packed page is served
// from, its start page, and the handler that answers each request from the
// tables packed into the executable.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/manifest.h"

namespace vellora::shell {

// The scheme, the origin the page is served from and the address of its start page.
inline constexpr const char* kAppScheme = "vellora";
inline constexpr const char* kAppOrigin = "vellora://localhost";
std::string start_page_uri(const AppManifest& manifest);
// Whether a navigation to `uri` stays on the application's own origin.
bool is_own_uri(std::string_view uri);

// Serves `manifest`'s assets under the scheme in `context`, before the first
// load; `manifest` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AppManifest& manifest);

}  // namespace vellora::shell
