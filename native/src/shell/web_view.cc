#include "shell/web_view.h"

#include "shell/context_menu.h"
#include "shell/font_choice.h"
#include "shell/scheme.h"

namespace vellora::shell {
namespace {

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// Engine features the page is better without, each turned off by its identifier.
// A scrolled area on a layer of its own (a long output pane, the history list) made the
// compositor build a shader for its clipped, scrolled contents the moment it first
// scrolled: with software GL that held up every frame for about a second. Painted with
// the page, a scroll repaints the area's tiles instead, which costs little here.
// LinkPreconnect, besides <link rel=preconnect>, has the engine open a connection to a
// link's host the moment the page asks to follow it, before the navigation rule below
// has refused it: a middle click on a rendered link reached the host that way. The page
// loads nothing from the network, so it loses nothing.
void turn_off_unwanted_features(WebKitSettings* settings) {
  static constexpr const char* kOff[] = {"AsyncOverflowScrolling", "LinkPreconnect"};
  const auto features = adopt<webkit_feature_list_unref>(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    for (const char* id : kOff)
      if (g_strcmp0(webkit_feature_get_identifier(feature), id) == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
}

void add_installed_fonts(WebKitUserContentManager* content) {
  const auto fonts = adopt<webkit_user_style_sheet_unref>(webkit_user_style_sheet_new(
      installed_fonts_style_sheet().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
  webkit_user_content_manager_add_style_sheet(content, fonts.get());
}

}  // namespace

WebView::WebView(WebKitWebContext* context) : content_(adopt(webkit_user_content_manager_new())) {
  add_installed_fonts(content_.get());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content_.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Compositing stays at the engine's default (on). Without it each typed key was painted,
  // the panes' blurred shadows included, on the web process's main thread (about 95 ms a key
  // on software GL against 5 ms composited), key events queued behind the paint and a click
  // overtook them; the overlays' backdrop blur is drawn only when compositing, too.
  turn_off_unwanted_features(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(refuse_new_window), nullptr);
  limit_context_menu(view_);
}

gboolean WebView::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<WebView*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only the load the shell asked for goes ahead; any other, same origin
    // included, would replace the page and drop what the user has typed.
    const bool asked = uri != nullptr && !self->pending_load_.empty() &&
                       self->pending_load_ == uri && is_own_uri(uri);
    if (!asked) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    self->pending_load_.clear();
  }
  return FALSE;
}

void WebView::load(const std::string& uri) {
  pending_load_ = uri;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WebView::write_console_to_stdout() {
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_),
                                                              TRUE);
}

GRef<WebKitWebContext> new_web_context() {
  return adopt(webkit_web_context_new_ephemeral());
}

void add_user_script(WebKitUserContentManager* content, const std::string& source) {
  const auto script = adopt<webkit_user_script_unref>(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace vellora::shell
