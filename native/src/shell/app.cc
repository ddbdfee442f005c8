#include "shell/app.h"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "shell/asset_table.h"
#include "shell/bridge.h"
#include "shell/color_scheme.h"
#include "shell/context_menu.h"
#include "shell/font_choice.h"
#include "shell/glib_ref.h"
#include "shell/input_order.h"

namespace vellora::shell {
namespace {

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer manifest_ptr) {
  const auto* manifest = static_cast<const AppManifest*>(manifest_ptr);
  ServedAsset asset;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::unique_ptr<char, Unreffer<g_free>> path(
      g_uri_unescape_string(raw_path != nullptr ? raw_path : "/", nullptr));
  // Only the application's own origin is served; "%00" and the like do not decode.
  if (path == nullptr || !is_own_uri(uri)) {
    asset.status = 404;
    asset.content_type = "text/plain; charset=utf-8";
    asset.headers.emplace_back("Content-Type", asset.content_type);
    asset.body = "not found";
  } else {
    asset = serve_asset(*manifest->assets, path.get(), manifest->content_security_policy);
  }

  const gsize size = asset.body.size();
  const auto bytes = adopt<g_bytes_unref>(g_bytes_new(asset.body.data(), size));
  const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(asset.status), nullptr);
  // Both are needed: the type alone does not reach the policy checks, the
  // header alone makes the main frame fail to load.
  webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset.headers)
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void set_window_icon(GtkWindow* window) {
  GList* icons = nullptr;
  for (const char* key : {"/32x32.png", "/128x128.png", "/256x256.png"}) {
    const AssetRow* row = icon_assets().find(key);
    if (row == nullptr) continue;
    auto png = decompress(*row);
    if (!png) continue;
    const auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (loader == nullptr) continue;
    const bool written = gdk_pixbuf_loader_write(
        loader.get(), reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
    // Closed in any case: a loader dropped while open warns.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) continue;
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
      icons = g_list_append(icons, g_object_ref(pixbuf));
  }
  if (icons != nullptr) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// A scrolled area on a layer of its own (a long output pane, the history list) made the
// compositor build a shader for its clipped, scrolled contents the moment it first
// scrolled: with software GL that held up every frame for about a second. Painted with
// the page, a scroll repaints the area's tiles instead, which costs little here.
void paint_scrolled_areas_with_page(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "AsyncOverflowScrolling") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

gboolean App::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer self) {
  auto* app = static_cast<App*>(self);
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
    const bool asked = uri != nullptr && !app->pending_load_.empty() && app->pending_load_ == uri &&
                       is_own_uri(uri);
    if (!asked) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    app->pending_load_.clear();
  }
  return FALSE;
}

std::string start_page_uri(const AppManifest& manifest) {
  return std::string(kAppOrigin) + "/" + manifest.start_page;
}

bool is_own_uri(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  // "vellora://localhost.example/" or "vellora://localhost:8080/" are other origins.
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(AppManifest manifest) {
  // Skia's GL rasteriser compiles shaders for the kinds of drawing the page uses; on software
  // GL the first frame came after 3.8 s with an empty cache folder (1.4 s with a filled one)
  // and the memory rose by half. The CPU rasteriser paints the page's few tiles as fast. Set
  // before any thread exists (setenv is not thread-safe), so the web process inherits it; a
  // value the user gives wins.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr))
    return fail("failed to initialize GTK: cannot open display: " +
                std::string(g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "(DISPLAY is not set)"));
  if (manifest.assets == nullptr || manifest.window.label.empty())
    return fail("the manifest describes no window");
  std::unique_ptr<App> app(new App());
  app->manifest_ = std::move(manifest);
  app->plugins_ = std::move(plugins_);
  app->setup_ = std::move(setup_);
  app->handler_ = std::move(handler_);
  app->tasks_ = new ThreadTaskRunner();
  app->create_window();
  return app;
}

App::~App() {
  bridge_.reset();
  input_order_.reset();
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void App::create_window() {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "vellora", answer_scheme_request, &manifest_,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vellora");
  // Without CORS the engine skips the handler for top-level loads.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vellora");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserStyleSheet* fonts = webkit_user_style_sheet_new(
      installed_fonts_style_sheet().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, fonts);
  webkit_user_style_sheet_unref(fonts);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Compositing stays at the engine's default (on). Without it each typed key was painted,
  // the panes' blurred shadows included, on the web process's main thread (about 95 ms a key
  // on software GL against 5 ms composited), key events queued behind the paint and a click
  // overtook them; the overlays' backdrop blur is drawn only when compositing, too.
  paint_scrolled_areas_with_page(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(refuse_new_window), nullptr);
  limit_context_menu(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  const WindowConfig& w = manifest_.window;
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, w.resizable);
  gtk_window_set_decorated(window, w.decorated);
  set_window_icon(window);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* app = static_cast<App*>(self);
                     app->window_ = nullptr;
                     if (app->bridge_) app->bridge_->page_closed();
                     gtk_main_quit();
                   }),
                   this);

  host_ = std::make_unique<PluginHost>(PluginHost{window, manifest_});
  bridge_ = std::make_unique<Bridge>(view_, content, *host_, plugins_, handler_,
                                     CommandEnv{state_, *tasks_});
  input_order_ = std::make_unique<InputOrder>(view_, content);
  g_object_unref(content);
  follow_system_color_scheme();
  gtk_widget_show_all(window_);
}

void App::write_console_to_stdout() {
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_),
                                                              TRUE);
}

void App::start() {
  if (setup_) {
    auto ok = setup_(state_);
    if (!ok) {
      std::cerr << "error while running setup hook: " << ok.error() << std::endl;
      exit_status_ = 1;
      gtk_main_quit();
      return;
    }
  }
  // The page loads only now, so no page call can come before the setup hook.
  load(start_page_uri(manifest_));
}

void App::end() {
  // Closing the window is not enough: while a modal dialog holds the grab GTK
  // drops the window's delete event, and a dialog run in a loop of its own
  // (the file chooser's overwrite question) would outlast gtk_main_quit.
  // Hiding ends such a loop and the grab; the dialogs go with the window.
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next)
    g_object_ref(w->data);  // hiding one may destroy another
  for (GList* w = windows; w != nullptr; w = w->next)
    if (w->data != window_) gtk_widget_hide(GTK_WIDGET(w->data));
  g_list_free_full(windows, g_object_unref);
  if (window_ != nullptr) gtk_widget_destroy(window_);  // quits the loop
}

void App::load(const std::string& uri) {
  pending_load_ = uri;
  webkit_web_view_load_uri(view_, uri.c_str());
}

int App::run() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer self) -> gboolean {
        static_cast<App*>(self)->start();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // A polite end (session logout, `kill`, Ctrl+C) ends the app as a closed window does.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        +[](gpointer self) -> gboolean {
          static_cast<App*>(self)->end();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  gtk_main();
  // A record being replaced gets its rename, so no .tmp file is left behind.
  if (bridge_) bridge_->finish_commands();
  for (const auto& plugin : plugins_)
    plugin->on_exit();
  // Tasks still in flight (a provider run, a model listing) only read and are
  // not waited for: the process ends with the loop, as the window does.
  return exit_status_;
}

}  // namespace vellora::shell
