// The models a provider lets the user's key use, for the settings dialog.
// Not registered and not cancellable; reads no file.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lib/settings.h"
#include "providers/proxy_env.h"

namespace vellora {

struct ListLimits {
  // Connecting, sending and the response's status line and headers.
  std::chrono::milliseconds head_timeout{std::chrono::seconds(30)};
  // The body may take longer as a whole, but it stops when no byte arrives for
  // this long or when it grows past max_body (then it counts as unreadable).
  std::chrono::milliseconds body_idle_timeout{std::chrono::seconds(30)};
  std::size_t max_body = std::size_t{32} << 20;
  EnvLookup env = process_env;
};

// The sorted, de-duplicated model ids, never empty, or one failure text.
Result<std::vector<std::string>> list_models(std::string_view provider_id,
                                             const ProviderConfig& config,
                                             const ListLimits& limits = {});

// Whether an OpenAI model id names a chat model.
bool is_chat_model(std::string_view id);

std::string model_list_json(const std::vector<std::string>& ids);

}  // namespace vellora
