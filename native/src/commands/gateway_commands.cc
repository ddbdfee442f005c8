// The two network commands: both move the call into a task and return at once.
#include <memory>

#include "commands/command_args.h"
#include "commands/commands.h"
#include "lib/json_writer.h"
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
  // The task's function must be copyable; the call, holding its reply, is not.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  env.tasks.spawn([owned, env] {
    guarded(*owned, [&env](CommandCall& c) {
      auto shared = shared_state(env);
      if (!shared) return c.reply.error(shared.error());
      const CommandArgs args(c.name, c.args_json, c.events);
      FormatRequest request;
      for (auto [key, out] : {std::pair{"requestId", &request.request_id},
                              std::pair{"providerId", &request.provider_id},
                              std::pair{"systemPrompt", &request.system_prompt},
                              std::pair{"userText", &request.user_text}}) {
        auto value = args.text(key);
        if (!value) return c.reply.error(value.error());
        *out = std::move(*value);
      }
      auto channel = args.channel("onEvent");
      if (!channel) return c.reply.error(channel.error());
      auto answer = format_text(**shared, request, *channel);
      if (!answer) return c.reply.error(answer.error());
      std::string json;
      append_json_string(json, *answer);
      c.reply.ok(std::move(json));
    });
  });
}

void cmd_list_models(CommandCall&& call, const CommandEnv& env) {
  auto owned = std::make_shared<CommandCall>(std::move(call));
  env.tasks.spawn([owned] {
    guarded(*owned, [](CommandCall& c) {
      const CommandArgs args(c.name, c.args_json, c.events);
      auto provider_id = args.text("providerId");
      if (!provider_id) return c.reply.error(provider_id.error());
      auto config = args.value<ProviderConfig>("config", provider_config_from_value);
      if (!config) return c.reply.error(config.error());
      auto ids = list_models(*provider_id, *config);
      if (!ids) return c.reply.error(ids.error());
      c.reply.ok(model_list_json(*ids));
    });
  });
}

}  // namespace vellora
