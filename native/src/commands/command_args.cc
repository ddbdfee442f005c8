/*
 * Parses one call's argument JSON once, at construction, and serves typed readers over it. Each
 * reader goes through value(), which finds the key, hands its element to a per-type reader and
 * wraps that reader's error text with the key and the command name. The parser and the copied text
 * stay as members because the parsed elements point into them.
 */
#include "commands/command_args.h"

#include <charconv>

#include "lib/json_reader.h"

namespace vellora {

CommandArgs::CommandArgs(std::string command, std::string_view args_json, EventPoster events)
    : command_(std::move(command)),
      events_(std::move(events)),
      parser_(std::make_unique<simdjson::dom::parser>()),
      bytes_(args_json) {
  // The files' reader, so arguments get its tolerance of members that no
  // command reads (numbers beyond 64 bits or beyond double range).
  auto root = json::parse_arguments(*parser_, bytes_);
  // A parse failure leaves is_object_ false, so every key then reads as missing.
  if (!root) return;
  is_object_ = root->get_object().get(object_) == simdjson::SUCCESS;
}

std::string CommandArgs::argument_error(std::string_view key, std::string_view description) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(description);
}

std::optional<simdjson::dom::element> CommandArgs::find(std::string_view key) const {
  if (!is_object_) return std::nullopt;
  // The last of repeated keys wins, as a JavaScript object would have it.
  std::optional<simdjson::dom::element> found;
  // Scans every field instead of stopping at the first match; for example {"a":1,"a":2} yields 2.
  for (auto field : object_)
    if (field.key == key) found = field.value;
  return found;
}

Result<simdjson::dom::element> CommandArgs::member(std::string_view key) const {
  if (auto found = find(key)) return *found;
  return fail(argument_error(key, "missing field `" + std::string(key) + "`"));
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  return value<std::string>(key, [](simdjson::dom::element e) -> Result<std::string> {
    std::string_view s;
    if (e.get_string().get(s) != simdjson::SUCCESS) return fail(json::type_error(e, "a string"));
    return std::string(s);
  });
}

Result<Channel> CommandArgs::channel(std::string_view key) const {
  return value<Channel>(key, [this](simdjson::dom::element e) -> Result<Channel> {
    std::string_view s;
    if (e.get_string().get(s) != simdjson::SUCCESS ||
        s.substr(0, kChannelPrefix.size()) != kChannelPrefix)
      return fail("invalid type: expected a channel");
    std::uint64_t id = 0;
    const auto digits = s.substr(kChannelPrefix.size());
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // Rejects an empty id, trailing non-digits and values beyond 64 bits: "__CHANNEL__:42" gives
    // id 42, while "__CHANNEL__:42x" and "__CHANNEL__:" fail.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
      return fail("invalid type: expected a channel");
    return Channel(id, events_);
  });
}

}  // namespace vellora
