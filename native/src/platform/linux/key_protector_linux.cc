// Key protection on Linux: the master key lives in the user's Secret Service
// (libsecret), or, when no Secret Service is reachable, in a file of mode 0600
// in the user's configuration folder; keys are sealed as key_sealing.h says.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/c_owner.h"
#include "base/os_error.h"
#include "base/owned_fd.h"
#include "base/random_bytes.h"
#include "base/synced_write.h"
#include "platform/key_protector.h"
#include "platform/key_sealing.h"

namespace vellora::platform {
namespace {

constexpr const char* kMasterKeyFile = "master-key";
constexpr const char* kLockedClause = "Il portachiavi dell'utente è bloccato: sbloccalo e riprova";

// Owners of what GLib and libsecret hand out here.
template <typename T>
using GObjectRef = COwner<T, g_object_unref>;
using AttributesRef = COwner<GHashTable, g_hash_table_unref>;
using SecretValueRef = COwner<SecretValue, secret_value_unref>;

void free_object_list(GList* list) {
  g_list_free_full(list, g_object_unref);
}
using ObjectListRef = COwner<GList, free_object_list>;

const SecretSchema* master_key_schema() {
  // DONT_MATCH_NAME: an item is found by its attributes alone, whatever
  // schema name the tool that wrote it used.
  static const std::string name = std::string(kAppIdentifier) + ".MasterKey";
  static const SecretSchema schema = {name.c_str(),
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
  return &schema;
}

// The Secret Service is only ever asked through asynchronous calls that a
// deadline cancels: a bus that GLib started on its own can hand the call to a
// keyring daemon that never answers, and D-Bus would wait 25 s for it. Each
// call runs on a context of this object's own, so no other source of the
// calling thread runs meanwhile; a cancelled D-Bus call completes at once.
class BoundedSecretCalls {
 public:
  explicit BoundedSecretCalls(int within_ms)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    timer_ = g_timeout_source_new(static_cast<guint>(within_ms));
    g_source_set_callback(
        timer_,
        [](gpointer cancellable) -> gboolean {
          g_cancellable_cancel(G_CANCELLABLE(cancellable));
          return G_SOURCE_REMOVE;
        },
        cancellable_, nullptr);
    g_source_attach(timer_, context_);
  }
  BoundedSecretCalls(const BoundedSecretCalls&) = delete;
  BoundedSecretCalls& operator=(const BoundedSecretCalls&) = delete;
  ~BoundedSecretCalls() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    g_object_unref(cancellable_);
  }

  // `start(cancellable, callback, data)` begins one asynchronous call; the
  // result it completes with is handed to `finish`, whose value is returned.
  template <class Start, class Finish>
  auto run(Start start, Finish finish) {
    GAsyncResult* result = nullptr;
    start(cancellable_, &BoundedSecretCalls::on_ready, &result);
    while (result == nullptr)
      g_main_context_iteration(context_, TRUE);
    const GObjectRef<GAsyncResult> owned(result);
    return finish(result);
  }

  bool timed_out() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  static void on_ready(GObject*, GAsyncResult* result, gpointer slot) {
    *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* timer_ = nullptr;
};

// What the search for existing master keys found.
struct Lookup {
  std::vector<MasterKey> keys;  // usable keys, the Secret Service's first
  bool locked = false;  // an item exists but is locked, or the Secret Service did not answer
  bool service_reachable = false;     // a Secret Service answered
  GObjectRef<SecretService> service;  // when reachable
};

class LinuxKeyProtector final : public KeyProtector {
 public:
  explicit LinuxKeyProtector(KeyProtectorOptions options) : options_(std::move(options)) {}

  Result<std::string> protect(std::string_view plain, std::string_view provider_id) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto key = master_key_for_writing();
    if (!key) return fail(key.error());
    auto sealed = seal_key(*key, plain, sealing_associated_data(options_.app_id, provider_id));
    if (!sealed) return fail("Protezione della chiave API non riuscita: errore di cifratura.");
    return *sealed;
  }

  Result<std::string> unprotect(std::string_view stored, std::string_view provider_id) override {
    if (!is_protected_key(stored)) return fail("la chiave non è in forma protetta");
    auto bytes = base64_decode(stored.substr(kProtectedKeyPrefix.size()));
    if (!bytes) return fail("la chiave protetta è danneggiata");
    std::lock_guard<std::mutex> lock(mu_);
    const std::string ad = sealing_associated_data(options_.app_id, provider_id);
    for (const MasterKey& key : cached_) {
      if (auto plain = open_sealed_key(key, *bytes, ad)) {
        locked_ = false;
        return std::move(*plain);
      }
    }
    // No key at hand opens it: the one that does may be in a keyring that was
    // locked at the last look (a master-key file beside it opens other keys)
    // and has been unlocked since, so the Secret Service is asked again, and
    // says whether it is locked now. One that did not answer in time is not.
    Lookup found = lookup();
    locked_ = found.locked;
    for (const MasterKey& key : found.keys) {
      if (std::find(cached_.begin(), cached_.end(), key) != cached_.end()) continue;
      cached_.push_back(key);
      if (auto plain = open_sealed_key(key, *bytes, ad)) return std::move(*plain);
    }
    if (locked_) return fail(keyring_locked_text());
    return fail("la chiave protetta non si può aprire con la chiave principale di questo utente");
  }

  bool keyring_locked() override {
    std::lock_guard<std::mutex> lock(mu_);
    return locked_;
  }

 private:
  std::filesystem::path key_file() const { return options_.fallback_dir / kMasterKeyFile; }

  Result<MasterKey> master_key_for_writing() {
    if (!cached_.empty()) return cached_.front();
    Lookup found = lookup();
    if (!found.keys.empty()) {
      cached_ = std::move(found.keys);
      return cached_.front();
    }
    // Never make a new master key while one exists but is locked, or while
    // the Secret Service that may hold one does not answer: every key sealed
    // under the old one would be lost.
    if (found.locked) return fail(keyring_locked_save_text());
    auto made =
        found.service_reachable ? create_in_service(found.service.get()) : create_file_key();
    if (!made) return made;
    cached_.push_back(*made);
    return *made;
  }

  Lookup lookup() {
    Lookup found;
    if (options_.use_secret_service) {
      if (unanswered_) {
        found.locked = true;
      } else {
        BoundedSecretCalls calls(kSecretServiceAnswerMs);
        search_service(calls, found);
        if (calls.timed_out()) {
          unanswered_ = true;
          found.locked = true;
          found.service_reachable = false;
          found.keys.clear();
        }
      }
    }
    if (auto file_key = read_file_key()) found.keys.push_back(*file_key);
    return found;
  }

  void search_service(BoundedSecretCalls& calls, Lookup& found) {
    GError* error = nullptr;
    SecretService* service =
        calls.run([](GCancellable* c, GAsyncReadyCallback done,
                     gpointer data) { secret_service_get(SECRET_SERVICE_NONE, c, done, data); },
                  [&](GAsyncResult* result) { return secret_service_get_finish(result, &error); });
    if (service == nullptr) {
      g_clear_error(&error);
      return;
    }
    found.service.reset(service);
    const AttributesRef attrs = attributes();
    const ObjectListRef items(calls.run(
        [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
          secret_service_search(
              service, master_key_schema(), attrs.get(),
              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), c,
              done, data);
        },
        [&](GAsyncResult* result) {
          return secret_service_search_finish(service, result, &error);
        }));
    if (error != nullptr) {
      // No collection at all ("Object does not exist"): the file stands in.
      // A locked one can refuse the search (its secrets cannot be loaded):
      // the master key may be in it.
      g_clear_error(&error);
      const GObjectRef<SecretCollection> collection =
          calls.timed_out() ? nullptr : default_collection(calls, service);
      found.service_reachable = collection != nullptr;
      if (collection) found.locked = secret_collection_get_locked(collection.get());
      return;
    }
    found.service_reachable = true;
    for (GList* l = items.get(); l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) {
        found.locked = true;
        continue;
      }
      const SecretValueRef value(secret_item_get_secret(item));
      if (!value) continue;
      gsize size = 0;
      const gchar* text = secret_value_get(value.get(), &size);
      auto raw = base64_decode(std::string_view(text, size));
      if (raw && raw->size() == 32) {
        MasterKey key;
        std::memcpy(key.data(), raw->data(), 32);
        OPENSSL_cleanse(raw->data(), raw->size());
        found.keys.push_back(key);
      }
    }
    // A search need not list the items of a locked collection: with no key
    // found, a locked default collection may hold it.
    if (found.keys.empty() && !found.locked && !calls.timed_out()) {
      if (const auto collection = default_collection(calls, service))
        found.locked = secret_collection_get_locked(collection.get());
    }
  }

  static GObjectRef<SecretCollection> default_collection(BoundedSecretCalls& calls,
                                                         SecretService* service) {
    GError* error = nullptr;
    GObjectRef<SecretCollection> collection(calls.run(
        [service](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
          secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c,
                                      done, data);
        },
        [&](GAsyncResult* result) { return secret_collection_for_alias_finish(result, &error); }));
    g_clear_error(&error);
    return collection;
  }

  AttributesRef attributes() const {
    AttributesRef attrs(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attrs.get(), const_cast<char*>("application"),
                        const_cast<char*>(options_.app_id.c_str()));
    g_hash_table_insert(attrs.get(), const_cast<char*>("purpose"), const_cast<char*>("master-key"));
    return attrs;
  }

  Result<MasterKey> create_in_service(SecretService* service) {
    BoundedSecretCalls calls(kSecretServiceAnswerMs);
    const GObjectRef<SecretCollection> collection = default_collection(calls, service);
    if (calls.timed_out()) {
      unanswered_ = true;
      return fail(keyring_locked_save_text());
    }
    if (!collection) return create_file_key();
    const bool locked = secret_collection_get_locked(collection.get());
    // Storing into a locked collection would raise an unlock prompt.
    if (locked) return fail(keyring_locked_save_text());
    MasterKey key;
    if (!random_bytes(key.data(), key.size()))
      return fail("Protezione della chiave API non riuscita: nessuna sorgente casuale.");
    std::string text = base64_encode(key.data(), key.size());
    const AttributesRef attrs = attributes();
    GError* error = nullptr;
    const gboolean stored = calls.run(
        [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
          secret_password_storev(master_key_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                 "Vellora: chiave principale delle chiavi API", text.c_str(), c,
                                 done, data);
        },
        [&](GAsyncResult* result) { return secret_password_store_finish(result, &error); });
    OPENSSL_cleanse(text.data(), text.size());
    if (!stored) {
      std::string message = error ? error->message : "errore sconosciuto";
      g_clear_error(&error);
      // Whether an item was stored before the deadline cut the call is not
      // known: the next look finds it, or makes one then.
      if (calls.timed_out()) {
        unanswered_ = true;
        return fail(keyring_locked_save_text());
      }
      return fail("Protezione della chiave API non riuscita: " + message);
    }
    return key;
  }
  std::optional<MasterKey> read_file_key() const {
    if (options_.fallback_dir.empty()) return std::nullopt;
    const OwnedFd fd(::open(key_file().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    MasterKey key;
    const bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                    st.st_uid == ::geteuid() && st.st_size == static_cast<off_t>(key.size()) &&
                    ::read(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size());
    if (!ok) return std::nullopt;
    return key;
  }

  Result<MasterKey> create_file_key() {
    const auto dir = options_.fallback_dir;
    if (dir.empty())
      return fail(
          "Protezione della chiave API non riuscita: cartella di configurazione sconosciuta.");
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return fail("Protezione della chiave API non riuscita: " + os_error_message(errno));
    MasterKey key;
    unsigned char tag[8];
    if (!random_bytes(key.data(), key.size()) || !random_bytes(tag, sizeof tag))
      return fail("Protezione della chiave API non riuscita: nessuna sorgente casuale.");
    // Written in full under a private name, then linked into place: a kill
    // never leaves a short key file, and link() never replaces another
    // writer's key.
    std::string suffix;
    for (unsigned char b : tag) {
      suffix.push_back("0123456789abcdef"[b >> 4]);
      suffix.push_back("0123456789abcdef"[b & 15]);
    }
    const auto temporary = dir / (std::string(kMasterKeyFile) + "." + suffix + ".tmp");
    // One write that takes the whole key or fails, into a file that must be new.
    const SyncedWriteStatus written = write_synced_file(
        temporary, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
        {.mode = 0600, .exclusive = true, .retry_short_writes = false, .check_close = false});
    if (!written.opened)
      return fail("Protezione della chiave API non riuscita: " + os_error_message(written.error));
    if (written.error != 0) {
      ::unlink(temporary.c_str());
      return fail("Protezione della chiave API non riuscita: scrittura della chiave principale.");
    }
    Result<MasterKey> result = fail(
        "Protezione della chiave API non riuscita: la chiave principale "
        "esistente non è leggibile.");
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (::link(temporary.c_str(), key_file().c_str()) == 0) {
        result = key;
        break;
      }
      if (errno != EEXIST) {
        result = fail("Protezione della chiave API non riuscita: " + os_error_message(errno));
        break;
      }
      if (auto theirs = read_file_key()) {  // another writer made it first
        result = *theirs;
        break;
      }
      // An empty file (left by an older writer killed between creating and
      // writing it) cannot have sealed anything: it is replaced.
      struct stat st {};
      if (::lstat(key_file().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 ||
          st.st_uid != ::geteuid() || ::unlink(key_file().c_str()) != 0)
        break;
    }
    ::unlink(temporary.c_str());
    sync_directory(dir);
    OPENSSL_cleanse(key.data(), key.size());
    return result;
  }

  KeyProtectorOptions options_;
  std::mutex mu_;
  std::vector<MasterKey> cached_;  // every master key found, kept for the life of the process
  bool locked_ = false;            // the last unprotect found the master key locked away
  bool unanswered_ = false;        // the Secret Service once let a look run out of time
};

std::mutex g_user_mu;
std::shared_ptr<KeyProtector> g_user;

}  // namespace

std::string keyring_locked_text() {
  return std::string(kLockedClause) + ".";
}

std::string keyring_locked_save_text() {
  return std::string(kLockedClause) + ", le chiavi API non sono state salvate.";
}

std::shared_ptr<KeyProtector> make_key_protector(KeyProtectorOptions options) {
  return std::make_shared<LinuxKeyProtector>(std::move(options));
}

std::shared_ptr<KeyProtector> user_key_protector() {
  std::lock_guard<std::mutex> lock(g_user_mu);
  if (!g_user) {
    KeyProtectorOptions options;
    auto dir = app_config_dir();
    options.fallback_dir = dir ? *dir : std::filesystem::path();
    options.use_secret_service = true;
    g_user = make_key_protector(std::move(options));
  }
  return g_user;
}

void set_user_key_protector(std::shared_ptr<KeyProtector> protector) {
  std::lock_guard<std::mutex> lock(g_user_mu);
  g_user = std::move(protector);
}

}  // namespace vellora::platform
