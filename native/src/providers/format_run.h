// One formatting run: the provider's streamed answer forwarded piece by piece
// to the page as StreamEvents, replied whole at the end.
//
// Every wait (the response head, each next chunk) is bounded by the run's
// timeout, counted afresh, and raced against the run's CancelHandle; a signal
// that arrives while lines are handled ends the run at its next wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "lib/app_shared.h"
#include "lib/channel.h"
#include "lib/run_bounds.h"
#include "lib/settings.h"
#include "providers/catalog.h"
#include "providers/proxy_env.h"

namespace vellora {

struct RunLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(kTimeoutDefaultSecs)};
  std::uint64_t timeout_secs = kTimeoutDefaultSecs;  // what the failure texts name
  std::size_t max_line = std::size_t{16} << 20;
  std::size_t max_answer = std::size_t{256} << 20;
  // Far above any real error reply, so its JSON is read whole; past it the
  // rest is not read and the cut body only shows as raw text.
  std::size_t max_error_body = std::size_t{16} << 20;
  EnvLookup env = process_env;
};

// `timeout_secs` kept within kTimeoutMinSecs..kTimeoutMaxSecs.
std::uint64_t clamp_timeout_secs(std::uint64_t timeout_secs);
RunLimits run_limits(std::uint64_t timeout_secs);

struct FormatRequest {
  std::string request_id;
  std::string provider_id;
  std::string system_prompt;
  std::string user_text;
};

// Builds, sends and streams one request under `cancel` (already registered).
Result<std::string> stream_answer(const FormatRequest& request, const ProviderInfo& provider,
                                  const ProviderConfig& config, CancelHandle& cancel,
                                  const Channel& events, const RunLimits& limits);

// A run from its call on: a fresh CancelHandle registered under the request
// id, so a cancel the page sends any time after the call stops the run, also
// one that comes while the command still waits for the store lock behind a
// long save. Unregistered when the run ends, or when it is dropped unfinished.
class StartedRun {
 public:
  StartedRun(RunningRequests& running, FormatRequest request, ProviderInfo provider);
  // With the provider looked up; fails, registering nothing, when it is unknown.
  [[nodiscard]] static Result<StartedRun> start(RunningRequests& running,
                                                const FormatRequest& request);
  StartedRun(StartedRun&&) = default;
  StartedRun& operator=(StartedRun&&) = delete;
  StartedRun(const StartedRun&) = delete;
  ~StartedRun();

  // stream_answer under the run's handle, once; unregistered on every end.
  // Its first event names the model the request asks for (when there is
  // one), read from `config`: the page shows and stores that one, whatever
  // its own copy of the settings says while a save is still on its way back.
  Result<std::string> stream(const ProviderConfig& config, const Channel& events,
                             const RunLimits& limits);
  const std::string& provider_id() const { return request_.provider_id; }

 private:
  void unregister();

  RunningRequests* running_;
  FormatRequest request_;
  ProviderInfo provider_;
  std::shared_ptr<CancelHandle> handle_;  // null once unregistered or moved from
};

// A StartedRun streamed at once.
Result<std::string> run_registered(RunningRequests& running, const FormatRequest& request,
                                   const ProviderInfo& provider, const ProviderConfig& config,
                                   const Channel& events, const RunLimits& limits);

// The StreamEvent texts.
std::string delta_event_json(std::string_view text);
std::string warning_event_json(std::string_view message);
std::string start_event_json(std::string_view model);

}  // namespace vellora
