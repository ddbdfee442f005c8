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
  if (!fn_) return;
  auto fn = std::move(fn_);
  fn_ = nullptr;
  fn(true, std::move(json));
}

void ReplySink::error(std::string text) {
  if (!fn_) return;
  auto fn = std::move(fn_);
  fn_ = nullptr;
  fn(false, std::move(text));
}

std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

}  // namespace vellora
