/*
 * Records each environment variable the process set for itself, so that launch contexts for
 * programs opened for the user can unset them again.
 */
#include "shell/own_environment.h"

#include <string>
#include <vector>

namespace vellora::shell {
namespace {

std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_own_environment(const char* name, const char* value) {
  // A variable the user already set is left alone and not recorded.
  if (g_getenv(name) != nullptr) return;
  g_setenv(name, value, TRUE);
  own_names().emplace_back(name);
}

GRef<GAppLaunchContext> launch_context_for_the_user() {
  auto context = adopt(g_app_launch_context_new());
  for (const std::string& name : own_names())
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  return context;
}

}  // namespace vellora::shell
