#include "platform/key_protector.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "lib/ids.h"
#include "lib/settings.h"
#include "unit/commands/store_fixture.h"
#include "unit/json_at.h"

namespace vellora {
namespace {

using testing::read_file;

std::string unique_app_id() {
  return "com.quintfold.vellora.test-" + new_uuid_v4().value();
}

const SecretSchema kAnyMasterKey = {"any",
                                    SECRET_SCHEMA_DONT_MATCH_NAME,
                                    {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                    0,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};

bool have_session_bus() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

int count_master_items(const std::string& app_id) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    g_clear_error(&error);
    return -1;
  }
  const SecretSchema& schema = kAnyMasterKey;
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("application"), const_cast<char*>(app_id.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("purpose"), const_cast<char*>("master-key"));
  GList* items =
      secret_service_search_sync(service, &schema, attrs, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attrs);
  g_clear_error(&error);
  const int n = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  return n;
}

class KeyProtectorTest : public testing::StoreTest {
 protected:
  std::shared_ptr<platform::KeyProtector> make(const std::string& app_id, bool secret_service,
                                               const std::string& folder = "keys") {
    platform::KeyProtectorOptions options;
    options.app_id = app_id;
    options.fallback_dir = root_ / folder / "com.quintfold.vellora";
    options.use_secret_service = secret_service;
    return platform::make_key_protector(options);
  }
  // The settings file of a start before the lock: one key, sealed.
  void store_openai_key(platform::KeyProtector& keys) {
    Settings s;
    s.providers["openai"].api_key = "sk-before-lock";
    ASSERT_TRUE(write_settings_file(data_dir_, s, keys));
  }
};

TEST_F(KeyProtectorTest, FileFallbackRoundTrip) {
  auto keys = make("app", false);
  auto sealed = keys->protect("sk-plain", "openai");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_TRUE(platform::is_protected_key(*sealed));
  EXPECT_EQ(sealed->find("sk-plain"), std::string::npos);
  EXPECT_NE(*sealed, *keys->protect("sk-plain", "openai"));  // a fresh nonce each time

  const auto key_file = root_ / "keys" / "com.quintfold.vellora" / "master-key";
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key_file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A new process (no cache) opens it; the binding refuses another provider or app.
  EXPECT_EQ(make("app", false)->unprotect(*sealed, "openai").value(), "sk-plain");
  EXPECT_FALSE(make("app", false)->unprotect(*sealed, "mistral"));
  EXPECT_FALSE(make("other-app", false)->unprotect(*sealed, "openai"));
  std::string tampered = *sealed;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(keys->unprotect(tampered, "openai"));
  EXPECT_FALSE(keys->unprotect("vellora-key:v1:not base64!", "openai"));
  // Another user's master key cannot open it and reading creates no key.
  auto stranger = make("app", false, "stranger");
  EXPECT_FALSE(stranger->unprotect(*sealed, "openai"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "stranger"));
}

TEST_F(KeyProtectorTest, MasterKeyFileLeftShortOrForeign) {
  const auto dir = root_ / "keys" / "com.quintfold.vellora";
  std::filesystem::create_directories(dir);
  testing::write_file(dir / "master-key", "");  // created, then killed before the write
  auto sealed = make("app", false)->protect("k", "openai");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(std::filesystem::file_size(dir / "master-key"), 32u);
  EXPECT_EQ(make("app", false)->unprotect(*sealed, "openai").value(), "k");

  testing::write_file(dir / "master-key", "not a key");  // never replaced: it may hold keys
  auto refused = make("app", false)->protect("k", "openai");
  EXPECT_FALSE(refused);
  EXPECT_EQ(read_file(dir / "master-key"), "not a key");
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename(), "master-key");  // no temporary file left
}

TEST_F(KeyProtectorTest, SecretServiceRoundTrip) {
  if (!have_session_bus())
    GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: run under scripts/test-session.sh";
  const std::string app = unique_app_id();
  auto keys = make(app, true);
  auto sealed = keys->protect("sk-live", "anthropic");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(count_master_items(app), 1);
  EXPECT_FALSE(std::filesystem::exists(root_ / "keys"));  // the keyring holds it, not a file
  auto again = make(app, true);
  EXPECT_EQ(again->unprotect(*sealed, "anthropic").value(), "sk-live");
  ASSERT_TRUE(again->protect("sk-2", "openai"));
  EXPECT_EQ(count_master_items(app), 1);  // the one master key is reused
  secret_password_clear_sync(&kAnyMasterKey, nullptr, nullptr, "application", app.c_str(),
                             "purpose", "master-key", nullptr);
  EXPECT_EQ(count_master_items(app), 0);
}

// A test that changes the session's Secret Service runs again in a child
// process on a session bus of its own: by default one with a keyring daemon
// of its own (a locked collection would stay locked for every later test of
// the session), or one started with `bus_config`. True in that child; in the
// parent it runs the child, checks its outcome and is false.
bool in_keyring_child(const std::filesystem::path& root, const std::string& bus_config = "") {
  if (std::getenv("VELLORA_LOCKED_KEYRING_CHILD") != nullptr) return true;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto child_data = root / "child-data";
  std::filesystem::create_directories(child_data);
  const std::string self = "/proc/" + std::to_string(::getpid()) +
                           "/exe --gtest_filter=" + test->test_suite_name() + "." + test->name();
  const std::string command =
      "VELLORA_LOCKED_KEYRING_CHILD=1 XDG_DATA_HOME='" + child_data.string() + "' " +
      (bus_config.empty()
           ? "dbus-run-session -- sh -c \"printf %s pw | gnome-keyring-daemon --unlock "
             "--components=secrets >/dev/null && exec " +
                 self + "\" 2>&1"
           : "dbus-run-session --config-file='" + bus_config + "' -- " + self + " 2>&1");
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return false;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
    output += buffer;
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  return false;
}

void lock_every_collection() {
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
}

TEST_F(KeyProtectorTest, LockedKeyringCreatesNoKeyAndLosesNone) {
  if (!have_session_bus())
    GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: run under scripts/test-session.sh";
  if (!in_keyring_child(root_)) return;

  const std::string app = "com.quintfold.vellora";
  auto first = make(app, true);
  ASSERT_NO_FATAL_FAILURE(store_openai_key(*first));
  const std::string sealed_file = read_file(file("settings.json"));
  ASSERT_EQ(count_master_items(app), 1);

  ASSERT_NO_FATAL_FAILURE(lock_every_collection());

  auto later = make(app, true);  // a new start: nothing cached
  platform::set_user_key_protector(later);
  auto refused = later->protect("sk-new", "openai");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("bloccato"), std::string::npos);
  EXPECT_EQ(count_master_items(app), 1);
  EXPECT_FALSE(std::filesystem::exists(root_ / "keys"));

  // The sealed key reads as no key and a mark, and is written back unchanged.
  auto loaded = call("load_settings");
  EXPECT_EQ(testing::json_text_at(loaded.payload, "/providers/openai/api_key"), "");
  EXPECT_EQ(testing::json_at(loaded.payload, "/providers/openai/api_key_locked"), "true");
  EXPECT_EQ(loaded.payload.find("vellora-key"), std::string::npos);
  EXPECT_TRUE(call("get_app_info").ok);
  const std::string after_start = read_file(file("settings.json"));
  EXPECT_EQ(after_start.substr(0, after_start.find("imported_legacy")),
            sealed_file.substr(0, sealed_file.find("imported_legacy")));
  // A new clear key cannot be sealed: a clear error and the file as it was.
  auto save =
      call("save_settings", R"({"settings":{"providers":{"openai":{"api_key":"sk-new"}}}})");
  EXPECT_FALSE(save.ok);
  EXPECT_EQ(save.payload,
            "Il portachiavi dell'utente è bloccato: sbloccalo e riprova, le chiavi API non sono "
            "state salvate.");
  EXPECT_EQ(read_file(file("settings.json")), after_start);
  EXPECT_EQ(read_file(file("settings.json")).find("sk-new"), std::string::npos);
  // The first run's cached master key still serves it.
  const auto at = sealed_file.find("vellora-key:v1:");
  auto reopened =
      first->unprotect(sealed_file.substr(at, sealed_file.find('"', at) - at), "openai");
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(*reopened, "sk-before-lock");
}

// gnome-keyring's own unlock call, which takes the password as logging in
// does; the Secret Service's Unlock would ask for it in a prompt.
void unlock_login_collection() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  // The session is the connection's own, so both calls go over this one.
  GVariant* opened = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
      G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(opened, nullptr) << error->message;
  GVariant* output = nullptr;
  const char* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* secret =
      g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "pw", 2, 1), "text/plain");
  GVariant* unlocked = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  EXPECT_NE(unlocked, nullptr) << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  if (unlocked != nullptr) g_variant_unref(unlocked);
  g_variant_unref(output);
  g_variant_unref(opened);
  g_object_unref(bus);
}

// While the keyring is locked the earlier product's key cannot be sealed: it
// is neither claimed nor stored, and the first start with the keyring open
// takes it over, once. The history moves at the first start, and is reported
// with the key.
TEST_F(KeyProtectorTest, LockedKeyringImportsOnce) {
  if (!have_session_bus())
    GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: run under scripts/test-session.sh";
  if (!in_keyring_child(root_)) return;

  const std::string app = "com.quintfold.vellora";
  auto first = make(app, true);
  ASSERT_NO_FATAL_FAILURE(store_openai_key(*first));
  const std::string before = read_file(file("settings.json"));
  const auto at = before.find("vellora-key:v1:");
  const std::string sealed_openai = before.substr(at, before.find('"', at) - at);
  const auto legacy = root_ / "com.quintfold.prosewright";
  std::filesystem::create_directories(legacy);
  testing::write_file(legacy / "settings.json",
                      R"({"gemini_api_key":" g-legacy ","gemini_timeout_secs":300})");
  testing::write_file(legacy / "history.json", R"([{"id":"L","created_at":"t"}])");
  ASSERT_NO_FATAL_FAILURE(lock_every_collection());

  const auto start = [&] {
    platform::set_user_key_protector(make(app, true));  // a new start: nothing cached
    return testing::json_at(call("get_app_info").payload, "/legacy_imported").value_or("");
  };
  const auto key_in_the_clear = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(data_dir_))
      if (read_file(entry.path()).find("g-legacy") != std::string::npos) return true;
    return false;
  };

  EXPECT_EQ(start(), "false");  // the history moved, the key waits
  const std::string history = read_file(file("history.json"));
  EXPECT_NE(history.find("\"L\""), std::string::npos) << history;
  EXPECT_EQ(start(), "false");
  const std::string locked = read_file(file("settings.json"));
  EXPECT_EQ(testing::json_at(locked, "/providers/gemini"), std::nullopt) << locked;
  EXPECT_EQ(testing::json_text_at(locked, "/active_provider"), "") << locked;
  EXPECT_EQ(testing::json_at(locked, "/timeout_secs"), "120") << locked;
  EXPECT_NE(locked.find(sealed_openai), std::string::npos) << locked;  // neither lost nor resealed
  EXPECT_FALSE(key_in_the_clear());

  ASSERT_NO_FATAL_FAILURE(unlock_login_collection());
  EXPECT_EQ(start(), "true");  // the key, sealed now
  const std::string loaded = call("load_settings").payload;
  EXPECT_EQ(testing::json_text_at(loaded, "/providers/gemini/api_key"), "g-legacy") << loaded;
  EXPECT_EQ(testing::json_at(loaded, "/providers/gemini/enabled"), "true") << loaded;
  EXPECT_EQ(testing::json_text_at(loaded, "/active_provider"), "gemini") << loaded;
  EXPECT_EQ(testing::json_at(loaded, "/timeout_secs"), "300") << loaded;
  EXPECT_EQ(testing::json_text_at(loaded, "/providers/openai/api_key"), "sk-before-lock") << loaded;
  const std::string taken = read_file(file("settings.json"));
  EXPECT_EQ(testing::json_at(taken, "/imported_legacy"), "true") << taken;
  EXPECT_TRUE(testing::json_text_at(taken, "/providers/gemini/api_key")
                  .value_or("")
                  .starts_with("vellora-key:v1:"))
      << taken;

  EXPECT_EQ(start(), "false");
  EXPECT_EQ(read_file(file("history.json")), history);
  EXPECT_FALSE(key_in_the_clear());
  EXPECT_EQ(count_master_items(app), 1);
  EXPECT_FALSE(std::filesystem::exists(root_ / "keys"));
}

// A master-key file beside the keyring (made at a start that found no Secret
// Service) opens only the keys it sealed. With the keyring locked, every read
// of a key the keyring's master key sealed says so, not only the first; once
// the keyring is unlocked, the same process opens it.
TEST_F(KeyProtectorTest, LockedKeyringBesideAKeyFileSaysLockedUntilUnlocked) {
  if (!have_session_bus())
    GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: run under scripts/test-session.sh";
  if (!in_keyring_child(root_)) return;

  const std::string app = "com.quintfold.vellora";
  ASSERT_NO_FATAL_FAILURE(store_openai_key(*make(app, true)));
  const std::string stored = read_file(file("settings.json"));
  const auto at = stored.find("vellora-key:v1:");
  const std::string sealed = stored.substr(at, stored.find('"', at) - at);
  auto sealed_by_file = make(app, false)->protect("sk-file", "mistral");
  ASSERT_TRUE(sealed_by_file) << sealed_by_file.error();
  ASSERT_TRUE(std::filesystem::exists(root_ / "keys" / "com.quintfold.vellora" / "master-key"));
  ASSERT_NO_FATAL_FAILURE(lock_every_collection());

  auto keys = make(app, true);  // a new start: nothing cached
  platform::set_user_key_protector(keys);
  EXPECT_EQ(keys->unprotect(*sealed_by_file, "mistral").value(), "sk-file");
  for (int read = 1; read <= 3; ++read) {
    SCOPED_TRACE("read " + std::to_string(read));
    auto opened = keys->unprotect(sealed, "openai");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), platform::keyring_locked_text());
    EXPECT_TRUE(keys->keyring_locked());
    const auto loaded = call("load_settings").payload;
    EXPECT_EQ(testing::json_at(loaded, "/providers/openai/api_key_locked"), "true") << loaded;
  }

  ASSERT_NO_FATAL_FAILURE(unlock_login_collection());
  auto opened = keys->unprotect(sealed, "openai");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, "sk-before-lock");
  const auto loaded = call("load_settings").payload;
  EXPECT_EQ(testing::json_text_at(loaded, "/providers/openai/api_key"), "sk-before-lock") << loaded;
  EXPECT_EQ(keys->unprotect(*sealed_by_file, "mistral").value(), "sk-file");
  EXPECT_EQ(count_master_items(app), 1);
}

// A session bus on which the Secret Service is activatable but never takes
// its name: the bus holds every call to it for 25 s, as the bus GLib starts
// by itself when the session has none can.
std::string silent_secret_service_bus(const std::filesystem::path& root) {
  const auto services = root / "services";
  std::filesystem::create_directories(services);
  testing::write_file(services / "org.freedesktop.secrets.service",
                      "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 40\n");
  const auto config = root / "session.conf";
  testing::write_file(
      config,
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:tmpdir=" +
          root.string() + "</listen><auth>EXTERNAL</auth><servicedir>" + services.string() +
          "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
          "<allow own=\"*\"/></policy></busconfig>\n");
  return config.string();
}

// A Secret Service that does not answer in time reads as a locked keyring:
// nothing is sealed and no master key is made (a file made now would orphan
// the keys the keyring's master key sealed), and a stored key reads as held
// by the locked keyring.
TEST_F(KeyProtectorTest, AKeyringThatDoesNotAnswerReadsAsLocked) {
  if (!have_session_bus())
    GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: run under scripts/test-session.sh";
  if (!in_keyring_child(root_, silent_secret_service_bus(root_))) return;

  auto elsewhere = make("app", false, "elsewhere");
  auto sealed = elsewhere->protect("sk-kept", "mistral");
  ASSERT_TRUE(sealed) << sealed.error();
  testing::write_file(file("settings.json"),
                      R"({"providers":{"openai":{"api_key":"sk-clear"},"mistral":{"api_key":")" +
                          *sealed + R"("}},"imported_legacy":true})");

  platform::set_user_key_protector(make("app", true));
  ASSERT_TRUE(call("get_app_info").ok);
  const std::string after = read_file(file("settings.json"));
  EXPECT_EQ(testing::json_text_at(after, "/providers/openai/api_key"), "sk-clear");
  EXPECT_EQ(testing::json_text_at(after, "/providers/mistral/api_key"), *sealed);
  EXPECT_FALSE(std::filesystem::exists(root_ / "keys"));
  const auto loaded = call("load_settings").payload;
  EXPECT_EQ(testing::json_text_at(loaded, "/providers/openai/api_key"), "sk-clear");
  EXPECT_EQ(testing::json_at(loaded, "/providers/mistral/api_key_locked"), "true") << loaded;

  auto refused = make("app", true)->protect("sk-new", "openai");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), platform::keyring_locked_save_text());
  EXPECT_FALSE(std::filesystem::exists(root_ / "keys"));
}

}  // namespace
}  // namespace vellora
