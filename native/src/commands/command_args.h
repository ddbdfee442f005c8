// Argument readers of one command call. The argument object is parsed once;
// each reader yields its value or the shell's argument error, a text naming the
// key, the command and the reader's own description of the problem.
#pragma once

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/command_call.h"

namespace vellora {

class CommandArgs {
 public:
  // `args_json` that is not a JSON object makes every key missing. A lone
  // UTF-16 surrogate escape in a text reads as U+FFFD.
  CommandArgs(std::string command, std::string_view args_json, EventPoster events = nullptr);
  CommandArgs(const CommandArgs&) = delete;
  CommandArgs& operator=(const CommandArgs&) = delete;

  // A JSON string.
  Result<std::string> text(std::string_view key) const;
  // A page channel (see kChannelPrefix).
  Result<Channel> channel(std::string_view key) const;
  // Any value handed to `read`, whose error text becomes the description.
  template <class T, class Reader>
  Result<T> value(std::string_view key, Reader&& read) const {
    auto element = member(key);
    if (!element) return fail(element.error());
    Result<T> out = read(*element);
    if (!out) return fail(argument_error(key, out.error()));
    return out;
  }

  // The value of `key` whatever it holds (null included), or nullopt when
  // absent; for readers of optional keys.
  std::optional<simdjson::dom::element> find(std::string_view key) const;

  std::string argument_error(std::string_view key, std::string_view description) const;

 private:
  Result<simdjson::dom::element> member(std::string_view key) const;

  std::string command_;
  EventPoster events_;
  std::unique_ptr<simdjson::dom::parser> parser_;
  std::string bytes_;  // the parsed document's text, which its strings point into
  bool is_object_ = false;
  simdjson::dom::object object_;
};

}  // namespace vellora
