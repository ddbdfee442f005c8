/*
 * Finds the user's data and configuration folders for the app under the XDG base directory rules,
 * each ending in kAppIdentifier.
 */
#include <cstdlib>
#include <string>

#include "platform/data_dir.h"

namespace vellora::platform {
namespace {

// XDG base directory: an absolute $VAR wins, else $HOME joined with the fallback.
Result<std::filesystem::path> xdg_dir(const char* var, const char* home_relative) {
  const char* v = std::getenv(var);
  if (v != nullptr && v[0] == '/') return std::filesystem::path(v) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  // An unset or relative HOME also fails. A relative $VAR is ignored rather than refused, so
  // XDG_DATA_HOME=data with HOME=/home/u gives /home/u/.local/share/kAppIdentifier.
  if (home == nullptr || home[0] != '/')
    return fail(std::string("cartella dei dati dell'utente non trovata: ") + var +
                " e HOME non sono impostate");
  return std::filesystem::path(home) / home_relative / kAppIdentifier;
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> app_config_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

}  // namespace vellora::platform
