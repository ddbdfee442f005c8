#include "shell/app.h"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "shell/color_scheme.h"
#include "shell/glib_ref.h"
#include "shell/input_order.h"
#include "shell/own_environment.h"
#include "shell/scheme.h"
#include "shell/single_instance.h"
#include "shell/web_view.h"
#include "shell/window_events.h"
#include "shell/window_icon.h"

namespace vellora::shell {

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
  // before any thread exists, so the web process inherits it; a value the user gives wins.
  set_own_environment("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  InputOrder::prepare_environment();
  if (!gtk_init_check(nullptr, nullptr))
    return fail("failed to initialize GTK: cannot open display: " +
                std::string(g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "(DISPLAY is not set)"));
  if (manifest.assets == nullptr || manifest.window.label.empty())
    return fail("the manifest describes no window");
  std::unique_ptr<App> app(new App());
  // Before the window: a later start hands over before it shows or loads anything.
  app->instance_ = std::make_unique<SingleInstance>(manifest.identifier);
  app->manifest_ = std::move(manifest);
  app->plugins_ = std::move(plugins_);
  app->setup_ = std::move(setup_);
  app->handler_ = std::move(handler_);
  if (app->instance_->handed_over()) return app;
  app->tasks_ = new ThreadTaskRunner();
  app->create_window();
  app->instance_->on_activate([self = app.get()] {
    if (self->window_ != nullptr) gtk_window_present(GTK_WINDOW(self->window_));
  });
  return app;
}

App::App() = default;

App::~App() {
  unwatch_window_events(close_watch_);
  bridge_.reset();
  input_order_.reset();
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void App::create_window() {
  const auto context = new_web_context();
  register_app_scheme(context.get(), manifest_);
  web_view_ = std::make_unique<WebView>(context.get());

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
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_->view()));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* app = static_cast<App*>(self);
                     app->window_ = nullptr;
                     if (app->bridge_) app->bridge_->page_closed();
                     gtk_main_quit();
                   }),
                   this);

  host_ = std::make_unique<PluginHost>(PluginHost{window, manifest_});
  bridge_ = std::make_unique<Bridge>(web_view_->view(), web_view_->content(), *host_, plugins_,
                                     handler_, CommandEnv{state_, *tasks_});
  input_order_ = std::make_unique<InputOrder>(web_view_->view(), web_view_->content());
  follow_system_color_scheme();
  end_on_close_under_grab();
  gtk_widget_show_all(window_);
}

WebKitWebView* App::web_view() const {
  return web_view_->view();
}

void App::write_console_to_stdout() {
  web_view_->write_console_to_stdout();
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
  std::vector<GRef<GtkWindow>> windows;
  {
    const auto list = adopt<g_list_free>(gtk_window_list_toplevels());
    for (GList* w = list.get(); w != nullptr; w = w->next)
      windows.push_back(retain(GTK_WINDOW(w->data)));  // hiding one may destroy another
  }
  for (const auto& w : windows)
    if (GTK_WIDGET(w.get()) != window_) gtk_widget_hide(GTK_WIDGET(w.get()));
  windows.clear();
  if (window_ != nullptr) gtk_widget_destroy(window_);  // quits the loop
}

void App::end_on_close_under_grab() {
  // While a modal dialog (a question, the file chooser) holds the grab, GTK
  // drops the delete event of every window outside it: the window manager's
  // or the compositor's close of the main window was lost, and a second close
  // was needed once the question had gone. Such a close ends the app as it
  // does with nothing open; the question goes unanswered, which is a "No".
  close_watch_ = watch_window_events([this](GdkEvent* event) {
    if (event->type != GDK_DELETE || window_ == nullptr ||
        event->any.window != gtk_widget_get_window(window_))
      return false;
    GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(window_)));
    if (grab == nullptr || gtk_widget_get_toplevel(grab) == window_) return false;
    end();
    return true;
  });
}

void App::load(const std::string& uri) {
  web_view_->load(uri);
}

int App::run() {
  if (instance_->handed_over()) return 0;  // the running window came forward instead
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
