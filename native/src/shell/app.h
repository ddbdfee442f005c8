// The application's one window and its main loop: the window holds the web
// view that shows the embedded front end, with the bridge, the plug-ins the
// capability set admits and the input order wired to it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/commands.h"
#include "lib/managed_state.h"
#include "lib/task_runner.h"
#include "shell/bridge.h"
#include "shell/manifest.h"
#include "shell/plugin.h"

namespace vellora::shell {

// Called once when the main loop starts, before the page is loaded.
using SetupHook = std::function<Result<void>(ManagedState& state)>;

class InputOrder;
class SingleInstance;
class WebView;
class App;

class AppBuilder {
 public:
  // Plug-ins are asked in the order they are added.
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(InvokeHandler handler);
  // Fails when the display cannot be opened or the manifest has no window.
  Result<std::unique_ptr<App>> build(AppManifest manifest);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler handler_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the main loop until the window closes (or the setup hook fails, or a
  // SIGTERM, SIGINT or SIGHUP comes) and returns the exit status. The page's
  // core commands already given run to the end first; tasks still running
  // then (a provider run, a model listing) are not waited for. Where the
  // application already ran in the session, the build asked that process to
  // bring its window forward: this one has no window and returns 0 at once.
  int run();

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const;
  const AppManifest& manifest() const { return manifest_; }
  ManagedState& state() { return state_; }
  // Diagnostics for tests: the page's console and policy reports on stdout.
  void write_console_to_stdout();
  // Loads `uri`, of the application's own origin, into the view: the only
  // way the view navigates (see WebView).
  void load(const std::string& uri);

 private:
  friend class AppBuilder;
  App();
  void create_window();
  void start();
  // Ends the app whatever is open, through the same path as a closed window.
  void end();
  // A close of the main window ends the app even while a dialog holds the grab.
  void end_on_close_under_grab();

  AppManifest manifest_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler handler_;
  ManagedState state_;
  std::unique_ptr<SingleInstance> instance_;
  ThreadTaskRunner* tasks_ = nullptr;  // never destroyed: see run()
  std::unique_ptr<PluginHost> host_;
  std::unique_ptr<WebView> web_view_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<InputOrder> input_order_;
  GtkWidget* window_ = nullptr;  // ends with gtk_widget_destroy
  int exit_status_ = 0;
  int close_watch_ = 0;  // ends with unwatch_window_events
};

}  // namespace vellora::shell
