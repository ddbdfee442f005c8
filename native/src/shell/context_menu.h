// The web view's own context menu, kept to what a text editor offers: the
// engine's default also holds Back, Forward, Stop, Reload and the link and
// image items, any of which would replace the page and drop unsaved text.
#pragma once
#include <webkit2/webkit2.h>

namespace vellora::shell {

// Cut, copy, paste, delete, select all and the spelling items.
bool is_editing_action(WebKitContextMenuAction action);

// Removes every other item (submenus included) and the separators left at
// either end or next to each other.
void keep_editing_items(WebKitContextMenu* menu);

// Filters each menu the view is about to show; one left empty is not shown.
void limit_context_menu(WebKitWebView* view);

}  // namespace vellora::shell
