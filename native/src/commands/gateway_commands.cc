// The two network commands: both move the call into a task and return at once.
#include <memory>
#include <mutex>
#include <optional>

#include "commands/command_args.h"
#include "commands/commands.h"
#include "lib/json_writer.h"
#include "lib/settings.h"
#include "providers/format_run.h"
#include "providers/model_listing.h"

namespace vellora {
namespace {

// No exception ends a task's thread: the call is answered with its text.
template <class Body>
void guarded(CommandCall& call, Body body) {
  try {
    body(call);
  } catch (const std::exception& e) {
    if (!call.reply.answered()) call.reply.error(std::string("Errore interno: ") + e.what());
  }
}

}  // namespace

void cmd_format_text(CommandCall&& call, const CommandEnv& env) {
  // Read and registered here, in the order of the page's calls, so that a
  // cancel sent after this call always finds the run; the task does the waiting.
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  FormatRequest request;
  std::optional<Channel> channel;
  {
    const CommandArgs args(call.name, call.args_json, call.events);
    for (auto [key, out] : {std::pair{"requestId", &request.request_id},
                            std::pair{"providerId", &request.provider_id},
                            std::pair{"systemPrompt", &request.system_prompt},
                            std::pair{"userText", &request.user_text}}) {
      auto value = args.text(key);
      if (!value) return call.reply.error(value.error());
      *out = std::move(*value);
    }
    auto opened = args.channel("onEvent");
    if (!opened) return call.reply.error(opened.error());
    channel.emplace(std::move(*opened));
  }
  auto run = StartedRun::start((*shared)->running_requests, request);
  if (!run) return call.reply.error(run.error());
  // The task's function must be copyable; the call and the run are not. The
  // run points into the shared state, which the task holds.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  auto started = std::make_shared<StartedRun>(std::move(*run));
  env.tasks.spawn([owned, started, shared = *shared, channel = *channel] {
    guarded(*owned, [&](CommandCall& c) {
      // The settings are read here, in the task, so a cancel that comes while
      // a long save holds the store lock is already registered and waiting.
      Settings settings;
      {
        std::lock_guard<StoreLock> lock(shared->store_lock);
        settings = load_settings_from(shared->data_dir);
      }
      const auto it = settings.providers.find(started->provider_id());
      const ProviderConfig config = it != settings.providers.end() ? it->second : ProviderConfig{};
      auto answer = started->stream(config, channel, run_limits(settings.timeout_secs));
      if (!answer) return c.reply.error(answer.error());
      std::string json;
      append_json_string(json, *answer);
      c.reply.ok(std::move(json));
    });
  });
}

void cmd_list_models(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  auto owned = std::make_shared<CommandCall>(std::move(call));
  env.tasks.spawn([owned, shared = *shared] {
    guarded(*owned, [&shared](CommandCall& c) {
      const CommandArgs args(c.name, c.args_json, c.events);
      auto provider_id = args.text("providerId");
      if (!provider_id) return c.reply.error(provider_id.error());
      auto config = args.value<ProviderConfig>("config", provider_config_from_value);
      if (!config) return c.reply.error(config.error());
      // The dialog holds no key where the stored one could not be opened; the
      // stored entry tells whether the locked keyring holds one.
      if (config->api_key.empty()) {
        std::optional<Settings> stored;
        {
          std::lock_guard<StoreLock> lock(shared->store_lock);
          stored = read_settings_file(shared->data_dir);
        }
        if (stored) {
          const auto it = stored->providers.find(*provider_id);
          if (it != stored->providers.end()) config->keyring_locked = it->second.keyring_locked;
        }
      }
      auto ids = list_models(*provider_id, *config);
      if (!ids) return c.reply.error(ids.error());
      c.reply.ok(model_list_json(*ids));
    });
  });
}

}  // namespace vellora
