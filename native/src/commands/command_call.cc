#include "commands/command_call.h"

namespace vellora {

ReplySink& ReplySink::operator=(ReplySink&& other) noexcept {
  if (this != &other) {
    if (fn_) fn_(false, kReplyDroppedText);
    fn_ = std::move(other.fn_);
    other.fn_ = nullptr;
  }
  return *this;
}

ReplySink::~ReplySink() {
  if (fn_) fn_(false, kReplyDroppedText);
}

void ReplySink::ok(std::string json) {
  answer(true, std::move(json));
}

void ReplySink::error(std::string text) {
  answer(false, std::move(text));
}

// The sink is emptied before the answer runs, so an answer that drops or
// reuses the call finds it answered.
void ReplySink::answer(bool ok, std::string payload) {
  if (!fn_) return;
  auto fn = std::move(fn_);
  fn_ = nullptr;
  fn(ok, std::move(payload));
}

std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

}  // namespace vellora
