// What the shell hands the core for one page call, headless: a name, the
// argument object as JSON text, a reply sink and a way to post channel events.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/channel.h"

namespace vellora {

// Answers one call exactly once. ok() carries a JSON value as text, error() a
// text ready to show. Dropping a sink that was never answered answers it with
// kReplyDroppedText, so the page's promise never stays pending.
class ReplySink {
 public:
  using Fn = std::function<void(bool ok, std::string payload)>;

  ReplySink() = default;
  explicit ReplySink(Fn fn) : fn_(std::move(fn)) {}
  ReplySink(ReplySink&& other) noexcept : fn_(std::move(other.fn_)) { other.fn_ = nullptr; }
  ReplySink& operator=(ReplySink&& other) noexcept;
  ReplySink(const ReplySink&) = delete;
  ReplySink& operator=(const ReplySink&) = delete;
  ~ReplySink();

  void ok(std::string json);
  void error(std::string text);
  bool answered() const { return !fn_; }

 private:
  void answer(bool ok, std::string payload);

  Fn fn_;
};

inline constexpr const char* kReplyDroppedText = "il comando è terminato senza risposta";

// How a channel travels inside the argument JSON: this prefix and a decimal id.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

struct CommandCall {
  std::string name;
  std::string args_json;  // the call's argument object; anything else counts as no arguments
  ReplySink reply;
  EventPoster events;
};

// The shell's answer to a name that neither a plug-in nor the dispatcher handles.
std::string command_not_found_text(std::string_view name);

}  // namespace vellora
