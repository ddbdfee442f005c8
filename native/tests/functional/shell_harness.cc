// Runs the real shell (window, scheme, bridge, plug-ins, capability set) on the
// test pages, with test commands beside the real dispatcher, a loopback HTTP
// server the page must not reach, a fake default browser that records what it
// is asked to open, and an automatic answer to every dialog. The page reports
// its checks; this program adds its own and exits 0 only when all hold.
//
//   shell_harness SCREENSHOT.png
#include <arpa/inet.h>
#include <glib/gstdio.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_args.h"
#include "commands/dispatcher.h"
#include "lib/app_shared.h"
#include "lib/json_writer.h"
#include "shell/app.h"
#include "shell/clipboard_plugin.h"
#include "shell/dialog_plugin.h"
#include "shell/glib_ref.h"
#include "shell/main_thread.h"
#include "shell/opener_plugin.h"
#include "shell/page_script.h"
#include "shell/scheme.h"
#include "shell/user_data.h"

namespace vellora::shell {
const AssetTable& test_pages();
}

namespace {

namespace fs = std::filesystem;
using vellora::CommandArgs;
using vellora::CommandCall;
using vellora::CommandEnv;
using vellora::JsonWriter;

// Counts every connection; the page's policy must keep it at zero.
class LoopbackServer {
 public:
  // Binds with sin_port left at zero, so the system picks a free loopback port, and getsockname
  // then reads that port back. If socket setup fails at any step, the program exits with status 2
  // before the shell is built.
  LoopbackServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("loopback server");
      std::exit(2);
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts only once fd_ and port_ are set. From then on, serve owns the accepting.
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is noticed within one 100 ms poll timeout. The join must come before close so that the
  // descriptor is not closed while serve is still polling it.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Read from the main thread after the shell has returned, while serve may still be running;
  // hits_ is atomic for that reason.
  int hits() const { return hits_; }

 private:
  // The 100 ms poll timeout bounds how long the destructor waits. Each accepted connection is
  // counted before it is answered, so even a client that drops at once raises hits_.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++hits_;
      static const char kReply[] =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
          "Content-Length: 2\r\nConnection: close\r\n\r\nok";
      // The size minus one leaves out the literal's terminating NUL. A failed write is only
      // printed: the connection is still counted and closed.
      if (write(c, kReply, sizeof kReply - 1) < 0) std::perror("loopback server write");
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Plays the desktop settings portal on the session bus, so the shell's
// light/dark following is tested against the real D-Bus calls.
class FakePortal {
 public:
  // Returns true only when the object is registered and the bus answers RequestName with 1. Any
  // other answer, such as the name already having an owner, returns false, and run then exits with
  // status 1.
  bool start(GDBusConnection* bus) {
    static const char kXml[] =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "<property name='version' type='u' access='read'/>"
        "</interface></node>";
    bus_ = bus;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Only method and property handlers are given. The one property is read-only, so no setter is
    // needed.
    static const GDBusInterfaceVTable vtable = {method, property, nullptr, {}};
    const guint id =
        g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    if (id == 0) return false;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r == nullptr) return false;
    guint32 reply = 0;
    g_variant_get(r, "(u)", &reply);
    g_variant_unref(r);
    return reply == 1;  // primary owner
  }
  // scheme_ is stored before the signal goes out. A ReadOne or Read made after the page sees the
  // signal therefore returns the new value.
  void change(guint32 scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
  }

 private:
  // Every call is answered with the current scheme, whatever namespace and key it names. ReadOne
  // returns (v) holding a u, while Read wraps the u in one more variant.
  static void method(GDBusConnection*, const char*, const char*, const char*, const char* name,
                     GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    GVariant* value = g_variant_new_uint32(static_cast<FakePortal*>(self)->scheme_);
    if (g_strcmp0(name, "Read") == 0) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }
  // Whatever property is asked for, the answer is 2.
  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GError**, gpointer) {
    return g_variant_new_uint32(2);
  }
  GDBusConnection* bus_ = nullptr;
  // test_set_color_scheme later changes this to 2 through change.
  guint32 scheme_ = 1;  // prefers dark
};

// State shared by the main loop, the shell's command thread and the spawned tasks, all reaching it
// through the global harness pointer. page_ok starts true and is only ever ANDed with each report.
// run requires reports to be exactly 2 in the end.
struct Harness {
  fs::path root, data_home, config_home, scratch, opened_log;
  std::string screenshot;
  LoopbackServer server;
  vellora::shell::App* app = nullptr;
  FakePortal portal;
  bool page_ok = true;
  int reports = 0;
  bool reported = false;
  // The reload check: the first page's task waits for the second page.
  std::mutex late_mu;
  // Guards second_page_ready and late_sent under late_mu. test_late_events waits for
  // second_page_ready, which is set by test_late_ready. test_late_sent waits for late_sent, which
  // is set once the late events are out.
  std::condition_variable late_cv;
  bool second_page_ready = false;
  bool late_sent = false;
  // Every navigation the view was asked to decide, and every page it showed.
  std::vector<std::string> navigations;
  std::vector<std::string> committed;
};

// Prints the page's checks; false when one failed or none came.
bool print_results(std::string_view args_json) {
  // A document that does not parse, or that lacks a non-empty results array, returns false, so a
  // report with no checks counts as failed. For example,
  // [{ok:true,name:"a"},{ok:false,name:"b",detail:"x"}] prints "PASS a" and "FAIL b — x", then
  // returns false.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::array results;
  if (parser.parse(args_json).get(root) != simdjson::SUCCESS ||
      root["results"].get_array().get(results) != simdjson::SUCCESS || results.size() == 0)
    return false;
  bool all = true;
  for (auto r : results) {
    bool ok = false;
    std::string_view name, detail;
    // simdjson's get returns a nonzero error code on failure. An ok that is missing or not a bool
    // therefore counts as FAIL.
    if (r["ok"].get_bool().get(ok)) ok = false;
    if (r["name"].get_string().get(name)) name = "(unnamed)";
    if (r["detail"].get_string().get(detail)) detail = {};
    std::cout << (ok ? "PASS " : "FAIL ") << name;
    if (!detail.empty()) std::cout << " — " << detail;
    std::cout << "\n";
    all = all && ok;
  }
  return all;
}

// Set at the start of run. The C callbacks and test_command carry no pointer to the harness, so
// they all reach it through this.
Harness* harness = nullptr;

// A file that does not exist yet reads as an empty string. This is what run's wait for the browser
// log relies on.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p);
  out << text;
}

// A desktop entry that plays the default browser for http and https.
void install_fake_browser(Harness& h) {
  // The script appends its first argument and a newline to opened_log, and Exec passes it %u, so
  // each opened address lands as one line. mimeapps.list makes the entry the default handler for
  // http and https.
  const fs::path apps = h.data_home / "applications";
  fs::create_directories(apps);
  const fs::path script = h.root / "browser.sh";
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + h.opened_log.string() + "'\n");
  // owner_all gives the script the execute bit it needs to run as Exec.
  fs::permissions(script, fs::perms::owner_all);
  write_file(apps / "vellora-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  write_file(h.config_home / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=vellora-test-browser.desktop\n"
             "x-scheme-handler/https=vellora-test-browser.desktop\n");
}

// Polled every 50 ms on the main loop for the whole run; returning G_SOURCE_CONTINUE keeps it
// going. File choosers are pointed at scratch with the name chosen.md and accepted. Message
// dialogs get Yes when they have a Yes button, otherwise OK. Hidden windows and any other kind of
// window are left alone.
gboolean answer_dialogs(gpointer) {
  const auto windows = vellora::shell::adopt<g_list_free>(gtk_window_list_toplevels());
  for (GList* it = windows.get(); it != nullptr; it = it->next) {
    GtkWidget* w = GTK_WIDGET(it->data);
    if (!gtk_widget_get_visible(w)) continue;
    if (GTK_IS_FILE_CHOOSER_DIALOG(w)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(w), harness->scratch.c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(w), "chosen.md");
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
    } else if (GTK_IS_MESSAGE_DIALOG(w)) {
      GtkDialog* d = GTK_DIALOG(w);
      const bool yes_no = gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_YES) != nullptr;
      gtk_dialog_response(d, yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    }
  }
  return G_SOURCE_CONTINUE;
}

// Keeps a picture of the page for review, then runs `then`.
void snapshot_then(std::function<void()> then) {
  // Let the page draw its results before the picture is taken.
  g_timeout_add(
      300,
      +[](gpointer data) -> gboolean {
        // Fires once, 300 ms after scheduling, and asks for the visible region. The function
        // travels as the data pointer through both C callbacks: given when the timeout is added
        // and taken back exactly once in the snapshot callback.
        webkit_web_view_get_snapshot(
            harness->app->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
            nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer fn) {
              const auto next = vellora::shell::UserData<std::function<void()>>::take(fn);
              vellora::shell::GErrorOut error;
              cairo_surface_t* surface =
                  webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, error.out());
              if (surface != nullptr) {
                // Parent directories are created first, since the screenshot path may name a
                // directory that does not exist yet.
                fs::create_directories(fs::path(harness->screenshot).parent_path());
                cairo_surface_write_to_png(surface, harness->screenshot.c_str());
                cairo_surface_destroy(surface);
              } else {
                std::cerr << "snapshot failed: " << error.message_or("?") << "\n";
              }
              // Runs whether or not the picture was written, so the reply waiting on it is always
              // sent.
              next();
            },
            data);
        return G_SOURCE_REMOVE;
      },
      vellora::shell::UserData<std::function<void()>>::give(std::move(then)));
}

// Declared ahead of test_command, which uses it in test_main_loop_free.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit);

// Installed as the shell's invoke handler. Names starting with test_ are handled here and anything
// else goes to the real dispatcher. Commands that move call.reply into a shared holder or a task
// answer after this returns.
bool test_command(CommandCall& call, const CommandEnv& env) {
  if (call.name == "test_config") {
    JsonWriter w;
    // The reply looks like {"port":N,"scratch":"…","dropped":…}. It gives the page the server port
    // it must fail to reach, the folder the dialogs choose, and the text a dropped reply is
    // expected to carry.
    w.begin_object().key("port").uint(static_cast<unsigned>(harness->server.port()));
    w.key("scratch").string(harness->scratch.string());
    w.key("dropped").string(vellora::kReplyDroppedText).end_object();
    call.reply.ok(w.take());
    return true;
  }
  if (call.name == "test_echo") {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    simdjson::dom::element value;
    if (parser.parse(call.args_json).get(root) == simdjson::SUCCESS &&
        root["value"].get(value) == simdjson::SUCCESS)
      call.reply.ok(simdjson::minify(value));
    return true;
  }
  if (call.name == "test_drop") {
    // The reply is moved into a local that is destroyed at return without ok or error being
    // called. This lets the page see how the shell answers a reply that was dropped.
    vellora::ReplySink dropped = std::move(call.reply);
    return true;
  }
  if (call.name == "test_events") {
    // Events from a worker thread, as a provider run sends them.
    auto moved = std::make_shared<CommandCall>(std::move(call));
    env.tasks.spawn([moved] {
      CommandArgs args(moved->name, moved->args_json, moved->events);
      auto channel = args.channel("onEvent");
      if (!channel) return moved->reply.error(channel.error());
      // count must read as an unsigned 64-bit integer; anything else fails with "a count". With
      // count 3, the page gets {"n":0}, {"n":1} and {"n":2}, then the reply "3".
      auto count = args.value<std::uint64_t>("count", [](simdjson::dom::element e) {
        std::uint64_t n = 0;
        if (e.get_uint64().get(n)) return vellora::Result<std::uint64_t>(vellora::fail("a count"));
        return vellora::Result<std::uint64_t>(n);
      });
      if (!count) return moved->reply.error(count.error());
      for (std::uint64_t i = 0; i < *count; ++i)
        channel->send("{\"n\":" + std::to_string(i) + "}");
      moved->reply.ok(std::to_string(*count));
    });
    return true;
  }
  if (call.name == "test_two_channels") {
    // Bursts on two channels, with pauses so they cross in several batches;
    // the texts need escaping and are not ASCII.
    auto moved = std::make_shared<CommandCall>(std::move(call));
    env.tasks.spawn([moved] {
      CommandArgs args(moved->name, moved->args_json, moved->events);
      auto a = args.channel("a");
      if (!a) return moved->reply.error(a.error());
      auto b = args.channel("b");
      if (!b) return moved->reply.error(b.error());
      constexpr int kCount = 2000;
      for (int i = 0; i < kCount; ++i) {
        // Index i goes to b when i % 7 == 3, that is 3, 10, …, 1998. This sends 286 events on b
        // and 1714 on a, with a 2 ms pause after every hundredth event, 20 pauses in all.
        const auto& channel = i % 7 == 3 ? *b : *a;
        // In JSON, the t field decodes to a quote, è, a line feed and U+2028.
        channel.send("{\"n\":" + std::to_string(i) + ",\"t\":\"\\\"è\\n\\u2028\"}");
        if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      moved->reply.ok(std::to_string(kCount));
    });
    return true;
  }
  if (call.name == "test_long_list") {
    // A list long enough to cross in pieces, its texts full of what JSON must
    // escape or what looks like its structure, then an event; both on the
    // command thread, so whatever the page calls next is answered after them.
    CommandArgs args(call.name, call.args_json, call.events);
    auto channel = args.channel("onEvent");
    if (!channel) {
      call.reply.error(channel.error());
      return true;
    }
    // Each text is 1000 x's followed by non-ASCII characters and JSON's own quote, bracket, brace,
    // backslash and newline. 3000 of them make a reply of more than 3,000,000 bytes.
    const std::string text = std::string(1000, 'x') + "è😀\"[],{}\\\n";
    JsonWriter w;
    w.begin_array();
    for (unsigned i = 0; i < 3000; ++i)
      w.begin_object().key("n").uint(i).key("t").string(text).end_object();
    call.reply.ok(w.end_array().take());
    // Sent after the reply on the same thread, so the page gets the list before this event.
    channel->send("{\"after\":true}");
    return true;
  }
  if (call.name == "test_main_loop_free") {
    // Answers true once the main loop has run a function posted from here:
    // the page's core commands must not hold the main loop while they run.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // The command thread blocks here, checking every 50 ms for up to 5 s. The answer is "false"
    // when the main loop never ran the posted function in that time.
    vellora::shell::post([ran] { *ran = true; });
    const bool free = wait_for([ran] { return ran->load(); }, std::chrono::seconds(5));
    call.reply.ok(free ? "true" : "false");
    return true;
  }
  if (call.name == "test_results") {
    // print_results sits on the left of && so it always runs and prints, even once page_ok is
    // already false.
    harness->page_ok = print_results(call.args_json) && harness->page_ok;
    ++harness->reports;
    // The reply is held until the snapshot callback runs, so the page's next step waits for the
    // picture.
    auto reply = std::make_shared<vellora::ReplySink>(std::move(call.reply));
    snapshot_then([reply] { reply->ok("null"); });
    return true;
  }
  if (call.name == "test_report") {
    harness->page_ok = print_results(call.args_json) && harness->page_ok;
    ++harness->reports;
    harness->reported = true;
    call.reply.ok("null");
    // Test commands run on the shell's command thread; the window is the main loop's.
    vellora::shell::post([] { gtk_window_close(harness->app->window()); });
    return true;
  }
  if (call.name == "test_set_color_scheme") {
    // The reply is sent at once, before the main loop emits the signal, so the page must wait for
    // the change to arrive.
    vellora::shell::post([] { harness->portal.change(2); });
    call.reply.ok("null");
    return true;
  }
  if (call.name == "test_navigations") {
    // Counts every navigation decision recorded so far, whether or not it was allowed.
    call.reply.ok(std::to_string(harness->navigations.size()));
    return true;
  }
  if (call.name == "test_reload") {
    // The shell's own load is the one way to replace the page.
    call.reply.ok("null");
    // The reply goes out before the load is queued on the main loop. run later expects exactly
    // this URI as the second committed page.
    g_idle_add(
        +[](gpointer) -> gboolean {
          harness->app->load(vellora::shell::start_page_uri(harness->app->manifest()) +
                             "?phase=late");
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return true;
  }
  if (call.name == "test_late_events") {
    auto moved = std::make_shared<CommandCall>(std::move(call));
    // The task blocks until the reloaded page calls test_late_ready, so all 50 events are sent to
    // the first page's channel after the page has been replaced. A missing channel sends nothing
    // but still replies and sets late_sent.
    env.tasks.spawn([moved] {
      CommandArgs args(moved->name, moved->args_json, moved->events);
      auto channel = args.channel("onEvent");
      std::unique_lock<std::mutex> lock(harness->late_mu);
      harness->late_cv.wait(lock, [] { return harness->second_page_ready; });
      if (channel)
        for (int i = 0; i < 50; ++i)
          channel->send("{\"late\":" + std::to_string(i) + "}");
      moved->reply.ok("\"late\"");
      // Set while late_mu is still held, so test_late_sent cannot see it before the events are
      // sent.
      harness->late_sent = true;
      harness->late_cv.notify_all();
    });
    return true;
  }
  if (call.name == "test_late_ready") {
    {
      // Set under the mutex and notified after release, so the waiting task cannot miss the flag.
      std::lock_guard<std::mutex> lock(harness->late_mu);
      harness->second_page_ready = true;
    }
    harness->late_cv.notify_all();
    call.reply.ok("null");
    return true;
  }
  if (call.name == "test_stale_delivery") {
    // What the shell had in flight for the replaced page, a reply's first
    // piece and a channel's events, arriving after this page set up its
    // bridge: under the earlier document's name.
    auto reply = std::make_shared<vellora::ReplySink>(std::move(call.reply));
    vellora::shell::post([reply] {
      const std::string stale = "'an-earlier-document'";
      const std::string js = std::string("window.") + vellora::shell::kReplyPieceEntry +
                             "(1, '[1]', " + stale + "); window." + vellora::shell::kEventEntry +
                             "(1, '[{\"stale\":true}]', " + stale + ");";
      using Held = vellora::shell::UserData<std::shared_ptr<vellora::ReplySink>>;
      // The held reply is answered once the script has been evaluated, whatever its result, so the
      // page checks what reached it only after the stale calls have run.
      webkit_web_view_evaluate_javascript(
          harness->app->web_view(), js.c_str(), -1, nullptr, nullptr, nullptr,
          +[](GObject*, GAsyncResult*, gpointer data) { Held::take(data)->ok("null"); },
          Held::give(reply));
    });
    return true;
  }
  if (call.name == "test_late_sent") {
    // Replies after the late events were posted, so they come through first.
    auto moved = std::make_shared<CommandCall>(std::move(call));
    // Blocks until late_sent is set, so this reply comes after the 50 late events were sent.
    env.tasks.spawn([moved] {
      std::unique_lock<std::mutex> lock(harness->late_mu);
      harness->late_cv.wait(lock, [] { return harness->late_sent; });
      moved->reply.ok("null");
    });
    return true;
  }
  // Every name not handled above reaches the real command dispatcher unchanged.
  return vellora::dispatch_command(call, env);
}

// Checks every 50 ms until the limit, then once more after the deadline so that a condition
// becoming true at the end still counts. A limit of 5 s gives about 100 checks. The calling thread
// is blocked the whole time.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

int run(int argc, char** argv) {
  Harness h;
  harness = &h;
  char tmpl[] = "/tmp/vellora-shell-harness.XXXXXX";
  h.root = mkdtemp(tmpl);
  h.data_home = h.root / "data";
  h.config_home = h.root / "config";
  h.scratch = h.root / "scratch";
  h.opened_log = h.root / "opened.txt";
  // Without an argument, the picture goes under root and is removed with it at the end of run.
  h.screenshot = argc > 1 ? argv[1] : (h.root / "shell.png").string();
  fs::create_directories(h.config_home);
  fs::create_directories(h.scratch);
  // Set before the shell is built, so its data directory and the default-browser lookup both
  // resolve inside the temporary tree.
  g_setenv("XDG_DATA_HOME", h.data_home.c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", h.config_home.c_str(), TRUE);
  install_fake_browser(h);
  // The portal must own its name before the shell starts, so the shell's first reading returns
  // scheme 1.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr || !h.portal.start(bus)) {
    std::cerr << "cannot play the settings portal: run under scripts/test-session.sh\n";
    return 1;
  }

  auto app_json = vellora::shell::decompress(*vellora::shell::manifest_files().find("/app.json"));
  auto caps_json =
      vellora::shell::decompress(*vellora::shell::manifest_files().find("/capabilities.json"));
  auto manifest =
      vellora::shell::parse_manifest(*app_json, *caps_json, vellora::shell::test_pages());
  if (!manifest) {
    std::cerr << manifest.error() << "\n";
    return 1;
  }
  vellora::shell::AppBuilder builder;
  builder.plugin(std::make_unique<vellora::shell::DialogPlugin>())
      .plugin(std::make_unique<vellora::shell::ClipboardPlugin>())
      .plugin(std::make_unique<vellora::shell::OpenerPlugin>())
      .setup(vellora::setup_hook)
      .invoke_handler(test_command);
  auto app = builder.build(std::move(*manifest));
  if (!app) {
    std::cerr << app.error() << "\n";
    return 1;
  }
  // The released app is never deleted: the process ends through _Exit in main.
  h.app = app->release();
  h.app->write_console_to_stdout();
  // Seen ahead of the shell's own handler, which ends the emission.
  g_signal_add_emission_hook(
      g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
      +[](GSignalInvocationHint*, guint n, const GValue* values, gpointer) -> gboolean {
        // values[0] is the view, values[1] the decision and values[2] its type. Only navigation
        // actions are recorded; other decision types are skipped.
        if (n >= 3 &&
            g_value_get_enum(&values[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
          auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
          WebKitNavigationAction* action =
              webkit_navigation_policy_decision_get_navigation_action(decision);
          const char* uri =
              webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          harness->navigations.emplace_back(uri != nullptr ? uri : "");
        }
        // Returning TRUE keeps the hook installed for later emissions.
        return TRUE;
      },
      nullptr, nullptr);
  g_signal_connect(h.app->web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     // Recorded at commit, so a navigation that the policy refuses never appears
                     // here.
                     if (event == WEBKIT_LOAD_COMMITTED)
                       harness->committed.emplace_back(webkit_web_view_get_uri(view));
                   }),
                   nullptr);
  g_timeout_add(50, answer_dialogs, nullptr);
  const int status = h.app->run();

  // Besides a zero exit and a clean page, exactly two reports must have come, counting
  // test_results and test_report together.
  bool ok = status == 0 && h.reported && h.page_ok && h.reports == 2;
  if (!h.reported) std::cout << "FAIL the page never reported\n";
  auto expect = [&ok](bool cond, const std::string& what) {
    std::cout << (cond ? "PASS " : "FAIL ") << what << "\n";
    ok = ok && cond;
  };
  // Read after the shell has returned, while the server is still up until h is destroyed.
  expect(h.server.hits() == 0, "the loopback server saw no connection from the page (" +
                                   std::to_string(h.server.hits()) + ")");
  const std::string start = vellora::shell::start_page_uri(h.app->manifest());
  std::string shown;
  for (const auto& uri : h.committed)
    shown += uri + "\n";
  // Exact equality, so both the order and the count matter: any third committed page fails the
  // check.
  expect(h.committed == std::vector<std::string>{start, start + "?phase=late"},
         "the page showed only the shell's two loads, whatever it tried:\n" + shown);
  // Counts recorded navigations whose URI contains "refused" anywhere. At least four must show up,
  // proving the page's attempts reached the policy even though none of them committed.
  int refused = 0;
  for (const auto& uri : h.navigations)
    refused += uri.find("refused") != std::string::npos ? 1 : 0;
  expect(refused >= 4,
         "the page's own navigations reached the policy (" + std::to_string(refused) + " of them)");
  // The directory lies under the XDG_DATA_HOME set above. It must exist and must still be empty
  // after the page's bad calls.
  const fs::path data_dir = h.data_home / "com.quintfold.vellora";
  expect(fs::is_directory(data_dir), "the setup hook created the data directory");
  expect(fs::is_directory(data_dir) && fs::is_empty(data_dir),
         "bad calls left the data directory empty");
  expect(!fs::exists(h.scratch / "out.txt"), "a refused export wrote no file");
  // The fake browser runs as its own process: wait for what it records.
  const std::string wanted[] = {"https://example.org/opened", "http://localhost:8123/opened",
                                "http://[::1]/opened", "https://example.org/clicked"};
  // Waits up to 10 s, checking every 50 ms, until each wanted address appears as a whole line. The
  // log is then read once more for the check on forbidden text.
  const bool opened = wait_for(
      [&] {
        const std::string log = read_file(h.opened_log);
        for (const auto& w : wanted)
          if (log.find(w + "\n") == std::string::npos) return false;
        return true;
      },
      std::chrono::seconds(10));
  const std::string log = read_file(h.opened_log);
  expect(opened, "the default browser got the admitted addresses");
  // Any address containing one of these substrings fails this check, including an address that
  // merely contains "user".
  expect(log.find("example.com") == std::string::npos &&
             log.find("not-opened") == std::string::npos &&
             log.find("mailto") == std::string::npos && log.find("user") == std::string::npos,
         "the default browser got nothing else:\n" + log);
  std::error_code ignored;
  // Uses the error_code overload, so a failed removal does not throw and the result still decides
  // the exit status.
  fs::remove_all(h.root, ignored);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(argc, argv);
  // Flushes every C stream before _Exit, which skips exit-time flushing and destructors.
  std::fflush(nullptr);
  std::_Exit(status);
}
