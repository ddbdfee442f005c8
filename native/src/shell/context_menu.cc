/*
 * Strips WebKit context menus down to editing and spelling items. limit_context_menu connects a
 * handler that runs keep_editing_items on each menu and suppresses any menu left empty.
 * keep_editing_items rebuilds the menu from the items it keeps, tidying separators on the way.
 */
#include "shell/context_menu.h"

#include <vector>

#include "shell/glib_ref.h"

namespace vellora::shell {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

void keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> kept;
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // Example: [Back, sep, Cut, sep, sep, Copy, sep, Reload] keeps Cut, one sep, Copy and the
      // last sep; the trailing sep is then popped, leaving [Cut, sep, Copy].
      if (!kept.empty() && !webkit_context_menu_item_is_separator(kept.back()))
        kept.push_back(item);
    } else if (webkit_context_menu_item_get_submenu(item) == nullptr &&
               is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      kept.push_back(item);
    }
  }
  if (!kept.empty() && webkit_context_menu_item_is_separator(kept.back())) kept.pop_back();
  // Held across remove_all, which drops the menu's references.
  std::vector<GRef<WebKitContextMenuItem>> held;
  for (auto* item : kept)
    held.push_back(retain(item));
  webkit_context_menu_remove_all(menu);
  for (const auto& item : held)
    webkit_context_menu_append(menu, item.get());
}

void limit_context_menu(WebKitWebView* view) {
  // The unary + turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // needs.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean {
                     keep_editing_items(menu);
                     return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: show nothing
                   }),
                   nullptr);
}

}  // namespace vellora::shell
