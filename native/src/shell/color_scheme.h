// Light or dark, as the desktop prefers: read from the settings portal
// (org.freedesktop.appearance color-scheme) and followed while the app runs.
// Without a portal the toolkit's own default stays.
#pragma once

namespace vellora::shell {

void follow_system_color_scheme();

// 1 prefers dark, 2 prefers light, anything else no preference.
bool color_scheme_is_dark(unsigned scheme);

}  // namespace vellora::shell
