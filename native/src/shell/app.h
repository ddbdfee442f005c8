// The desktop shell: one GTK window with one WebKitGTK view that shows the
// embedded front end, a bridge from the page to native commands, plug-ins
// admitted by the capability set, and the main loop.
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
#include "shell/manifest.h"
#include "shell/plugin.h"

namespace vellora::shell {

// Handles a page call that no plug-in owns; returns false, leaving the call
// unanswered, for a name it does not know (the shell then answers not found).
using InvokeHandler = std::function<bool(CommandCall& call, const CommandEnv& env)>;
// Called once when the main loop starts, before the page is loaded.
using SetupHook = std::function<Result<void>(ManagedState& state)>;

class Bridge;
class InputOrder;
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
  // then (a provider run, a model listing) are not waited for.
  int run();

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_; }
  const AppManifest& manifest() const { return manifest_; }
  ManagedState& state() { return state_; }
  // Diagnostics for tests: the page's console and policy reports on stdout.
  void write_console_to_stdout();
  // Loads `uri`, of the application's own origin, into the view. This is the
  // only way the view navigates: the page itself can neither navigate nor
  // reload (a submitted form, a link, `location`), so its unsaved texts stay.
  void load(const std::string& uri);

 private:
  friend class AppBuilder;
  App() = default;
  void create_window();
  void start();
  // Ends the app whatever is open, through the same path as a closed window.
  void end();
  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self);

  AppManifest manifest_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler handler_;
  ManagedState state_;
  ThreadTaskRunner* tasks_ = nullptr;  // never destroyed: see run()
  std::unique_ptr<PluginHost> host_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<InputOrder> input_order_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int exit_status_ = 0;
  std::string pending_load_;  // the one navigation the view may still make
};

// The origin the page is served from and the address of its start page.
inline constexpr const char* kAppOrigin = "vellora://localhost";
std::string start_page_uri(const AppManifest& manifest);
// Whether a navigation to `uri` stays on the application's own origin.
bool is_own_uri(std::string_view uri);

}  // namespace vellora::shell
