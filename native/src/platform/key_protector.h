// Protection of API keys at rest for the current user.
//
// A protected key is a text with a distinct, versioned prefix, so a reader can
// tell it from a key typed in the clear. Each key is sealed (AES-256-GCM, fresh
// 12-byte nonce) under a per-user master key, with associated data that binds
// it to the application and the provider id, so entries cannot be swapped.
// Where the master key lives is the platform's business: here the user's
// Secret Service, or a file readable only by the user when no Secret Service is
// reachable. Error texts never contain a key.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/data_dir.h"

namespace vellora::platform {

inline constexpr std::string_view kProtectedKeyPrefix = "vellora-key:v1:";

// True for a text in protected form (whether or not it can be opened).
bool is_protected_key(std::string_view stored);

// What the user reads when the master key is held by a keyring that is locked,
// or that did not answer in time: a run or a model listing that needs a stored
// key, and a save that must seal one.
std::string keyring_locked_text();
std::string keyring_locked_save_text();

// How long a look into the Secret Service may take before the keyring counts
// as locked; a Secret Service that took that long is not asked again by this
// process.
inline constexpr int kSecretServiceAnswerMs = 1500;

class KeyProtector {
 public:
  virtual ~KeyProtector() = default;
  // Seals a non-empty key for `provider_id`. Creates the master key on first
  // use, but never while an existing one is only locked away.
  virtual Result<std::string> protect(std::string_view plain, std::string_view provider_id) = 0;
  // Opens a protected text sealed for `provider_id`. Fails (and never creates a
  // master key) when the master key is missing or locked or the text was sealed
  // elsewhere; callers then keep the stored text as it is.
  virtual Result<std::string> unprotect(std::string_view stored, std::string_view provider_id) = 0;
  // After a failed unprotect: true when the master key was there but locked
  // away (or the Secret Service did not answer in time), so the key may open
  // once the user unlocks the keyring; false when nothing here can open it.
  virtual bool keyring_locked() = 0;
};

struct KeyProtectorOptions {
  std::string app_id = kAppIdentifier;  // the Secret Service attribute and part of the binding
  std::filesystem::path fallback_dir;   // where the master-key file goes without a Secret Service
  bool use_secret_service = true;
};

std::shared_ptr<KeyProtector> make_key_protector(KeyProtectorOptions options);

// The process-wide protector of the current user (built on first use with the
// defaults and app_config_dir(); the master key is cached once loaded).
std::shared_ptr<KeyProtector> user_key_protector();

// Replaces the process-wide protector (tests inject their own folders).
void set_user_key_protector(std::shared_ptr<KeyProtector> protector);

}  // namespace vellora::platform
