// A record type described once: a table of its members in the record's fixed
// order, each with its JSON name and the C++ member that holds it (or, for a
// member of a kind of its own, its reader and writer). Reading (object or
// array form, by the strict reader's rules), writing (the members in table
// order) and the names the reader matches all follow from that table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/result.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"

namespace vellora {

// The reader and writer of a member that is no text, flag or whole number
// (the settings' provider map). The writer writes the value only: its name is
// written before it.
template <class R>
struct MemberCodec {
  Result<void> (*read)(R& record, json::Element value);
  void (*write)(JsonWriter& out, const R& record);
};

template <class R>
struct RecordMember {
  std::string_view name;  // in the file and in replies
  // Texts are JSON strings (std::string_view: a view into the parsed
  // document), flags true or false, whole numbers unsigned 64-bit integers.
  std::variant<std::string R::*, std::string_view R::*, bool R::*, std::uint64_t R::*,
               MemberCodec<R>>
      member;
  // Where a command takes the record's members as separate arguments
  // (save_history_entry), the argument that carries this one; empty: none does.
  std::string_view argument = {};
};

namespace record_detail {

template <class Text>
Result<void> read_text(Text& field, json::Element value, bool redact) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS)
    return fail(json::type_error(value, "a string", redact));
  field = Text(text);
  return {};
}

template <class T>
Result<void> read_value(T& field, json::Element value, bool redact) {
  if constexpr (std::is_same_v<T, bool>) {
    auto flag = json::read_flag(value);
    if (!flag) return fail(flag.error());
    field = *flag;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    auto number = json::read_whole_number(value);
    if (!number) return fail(number.error());
    field = *number;
  } else {
    return read_text(field, value, redact);
  }
  return {};
}

template <class T>
void write_value(JsonWriter& out, const T& field) {
  if constexpr (std::is_same_v<T, bool>)
    out.boolean(field);
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    out.uint(field);
  else
    out.string(field);
}

}  // namespace record_detail

// The description of record type R. It has json::RecordShape's members, its
// entries carrying the names, so the strict reader takes it as the shape.
template <class R>
struct RecordFormat {
  std::string_view struct_name;              // as in "struct Category"
  std::span<const RecordMember<R>> members;  // in record order
  std::size_t required = 0;                  // the first `required` members must be present
  bool redact = false;  // never echo a text of this record in a description (it may be a key)

  // Reads the members present in `value` (object or array form) into
  // `record`, which holds the defaults; fails with the reader's description.
  Result<void> read(json::Element value, R& record) const {
    return json::read_record(value, *this, [&](std::size_t index, json::Element v) {
      return std::visit(
          [&](auto member) -> Result<void> {
            if constexpr (std::is_same_v<decltype(member), MemberCodec<R>>)
              return member.read(record, v);
            else
              return record_detail::read_value(record.*member, v, redact);
          },
          members[index].member);
    });
  }

  // The record as a JSON object, its members in table order.
  void write(JsonWriter& out, const R& record) const {
    out.begin_object();
    write_members(out, record);
    out.end_object();
  }

  // The members alone, for a record whose object carries more (ProviderConfig).
  void write_members(JsonWriter& out, const R& record) const {
    for (const RecordMember<R>& m : members) {
      out.key(m.name);
      std::visit(
          [&](auto member) {
            if constexpr (std::is_same_v<decltype(member), MemberCodec<R>>)
              member.write(out, record);
            else
              record_detail::write_value(out, record.*member);
          },
          m.member);
    }
  }

  // The bytes of the record's texts, to size a written list in advance.
  std::size_t text_size(const R& record) const {
    std::size_t size = 0;
    for (const RecordMember<R>& m : members) {
      if (auto text = std::get_if<std::string R::*>(&m.member)) size += (record.**text).size();
      if (auto view = std::get_if<std::string_view R::*>(&m.member)) size += (record.**view).size();
    }
    return size;
  }
};

}  // namespace vellora
