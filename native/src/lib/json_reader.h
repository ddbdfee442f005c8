// The one strict reader of the record files and of record arguments.
//
// A document is UTF-8 without a byte-order mark holding exactly one JSON value
// with only space, tab, line feed and carriage return around it. Records come
// as an object (members by exact name, unknown ones skipped whatever they hold,
// a known one twice refused) or as an array of the member values in record
// order. Null is never a value. A whole number is an unsigned 64-bit integer
// written without sign, fraction or exponent. Every failure is a description in
// the JSON reader's words; file readers turn it into "absent".
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellora::json {

// The code unit of a "\uXXXX" escape starting at s[at], or -1 where none starts there.
long escape_unit_at(std::string_view s, std::size_t at);

using Element = simdjson::dom::element;

// The whole content of the file, or nullopt when it cannot be opened or read.
// The string keeps spare capacity so the parser needs no padded copy.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Parses one document under the rules above. The element lives as long as
// `parser` and `bytes` do.
std::optional<Element> parse_document(simdjson::dom::parser& parser, std::string& bytes);

// parse_document for a command call's arguments, with one tolerance more: a
// lone UTF-16 surrogate escape ("\ud83d" without its pair), which the page's
// JSON carries when a text was cut inside a pair, reads as U+FFFD. The record
// files keep the strict rule, since this program never writes such a text.
std::optional<Element> parse_arguments(simdjson::dom::parser& parser, std::string& bytes);

// "invalid type: <what was found>, expected <what>"; `redact` leaves the
// content of a found string out (it may be a secret).
std::string type_error(Element found, std::string_view expected, bool redact = false);

Result<std::string> read_text(Element value);
Result<bool> read_flag(Element value);
Result<std::uint64_t> read_whole_number(Element value);

struct RecordShape {
  std::string_view struct_name;               // as in "struct Category"
  std::span<const std::string_view> members;  // in record order
  std::size_t required = 0;                   // the first `required` members must be present
  bool redact = false;                        // never echo strings of this record in a description
};

// A member's name, where a shape lists names or entries that carry one.
template <class Member>
constexpr std::string_view member_name(const Member& member) {
  if constexpr (requires { member.name; })
    return member.name;
  else
    return member;
}

// Finds the member index of `name`, or -1.
template <class Shape>
int member_index(const Shape& shape, std::string_view name) {
  for (std::size_t i = 0; i < shape.members.size(); ++i)
    if (member_name(shape.members[i]) == name) return static_cast<int>(i);
  return -1;
}

// Reads a record in object or array form. `shape` is a RecordShape or a type
// with the same members whose `members` entries carry a `name`.
// `assign(index, value)` converts the value of member `index` into the record
// and may fail with a description.
template <class Shape, class Assign>
Result<void> read_record(Element value, const Shape& shape, Assign&& assign) {
  const std::size_t n = shape.members.size();
  const std::string expected = "struct " + std::string(shape.struct_name);
  simdjson::dom::object object;
  simdjson::dom::array array;
  if (value.get_object().get(object) == simdjson::SUCCESS) {
    std::uint64_t seen = 0;  // no record has more than 64 members
    for (auto field : object) {
      const int index = member_index(shape, field.key);
      if (index < 0) continue;
      const std::uint64_t bit = std::uint64_t{1} << index;
      if (seen & bit) return fail("duplicate field `" + std::string(field.key) + "`");
      seen |= bit;
      Result<void> done = assign(static_cast<std::size_t>(index), field.value);
      if (!done) return done;
    }
    for (std::size_t i = 0; i < shape.required; ++i)
      if (!(seen & (std::uint64_t{1} << i)))
        return fail("missing field `" + std::string(member_name(shape.members[i])) + "`");
    return {};
  }
  if (value.get_array().get(array) == simdjson::SUCCESS) {
    const std::size_t count = array.size();
    if (count > n || count < shape.required)
      return fail("invalid length " + std::to_string(count) + ", expected " + expected + " with " +
                  std::to_string(n) + " elements");
    std::size_t index = 0;
    for (Element item : array) {
      Result<void> done = assign(index++, item);
      if (!done) return done;
    }
    return {};
  }
  return fail(type_error(value, expected, shape.redact));
}

// Reads a JSON array whose every element goes through `read_one`; one bad
// element fails the whole list.
template <class T, class ReadOne>
Result<std::vector<T>> read_list(Element value, ReadOne&& read_one) {
  simdjson::dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS)
    return fail(type_error(value, "a sequence"));
  std::vector<T> out;
  out.reserve(array.size());
  for (Element item : array) {
    Result<T> one = read_one(item);
    if (!one) return fail(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

// Parses `bytes` and applies `read` to the value; nullopt on any fault.
template <class T, class Read>
std::optional<T> read_document(std::string& bytes, Read&& read) {
  simdjson::dom::parser parser;
  auto root = parse_document(parser, bytes);
  if (!root) return std::nullopt;
  Result<T> out = read(*root);
  if (!out) return std::nullopt;
  return std::move(*out);
}

// read_whole_file + read_document.
template <class T, class Read>
std::optional<T> read_file(const std::filesystem::path& path, Read&& read) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return read_document<T>(*bytes, read);
}

}  // namespace vellora::json
