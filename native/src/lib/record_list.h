// The one load and save of the record files that hold a JSON array of one
// record type ("categories.json", "phrases.json", "history.json"). Each file is
// described once by a RecordList, its records by their RecordFormat; what
// differs between them is in those descriptions, and everything else (the
// strict reader, the pretty file and compact reply layouts, the
// keep-unreadable-copy step before a write replaces a file the reader refused,
// the write by rename) is here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/record_format.h"
#include "lib/records_store.h"

namespace vellora {

template <class T>
struct RecordList {
  std::string_view file_name;
  RecordFormat<T> format;
  // What an absent or unreadable file loads as: these records, written at
  // once; nullptr: an empty list, and nothing is written.
  std::vector<T> (*defaults)() = nullptr;
  // Non-null: an empty list is no list of these records. A stored one loads
  // as the defaults, and saving one fails with this text.
  const char* empty_refused = nullptr;
  // Where lists grow large: the text is sized from the records' texts first,
  // to be written in one allocation.
  bool presized = false;
};

template <class T>
Result<T> record_from_value(const RecordList<T>& list, json::Element value) {
  T record{};
  Result<void> read = list.format.read(value, record);
  if (!read) return fail(read.error());
  return record;
}

// A JSON array of the records; one bad element fails the whole list.
template <class T>
Result<std::vector<T>> list_from_value(const RecordList<T>& list, json::Element value) {
  return json::read_list<T>(value, [&](json::Element v) { return record_from_value(list, v); });
}

// The list in `bytes`, nullopt on any fault. Only for records that own their
// texts: the parser that views would point into is gone on return.
template <class T>
std::optional<std::vector<T>> parse_list_document(const RecordList<T>& list, std::string& bytes) {
  return json::read_document<std::vector<T>>(
      bytes, [&](json::Element v) { return list_from_value(list, v); });
}

// The list stored in dir, nullopt when absent or unreadable. As
// parse_list_document, only for records that own their texts.
template <class T>
std::optional<std::vector<T>> read_list_file(const RecordList<T>& list,
                                             const std::filesystem::path& dir) {
  return json::read_file<std::vector<T>>(dir / list.file_name,
                                         [&](json::Element v) { return list_from_value(list, v); });
}

// The records as a JSON array: compact for replies, pretty for the file.
template <class T>
std::string list_json(const RecordList<T>& list, const std::vector<T>& records,
                      JsonWriter::Layout layout = JsonWriter::Layout::kCompact) {
  JsonWriter out(layout);
  if (list.presized) {
    std::size_t size = 2;
    for (const T& record : records)
      size += 160 + list.format.text_size(record);
    out.reserve(size + size / 16);
  }
  out.begin_array();
  for (const T& record : records)
    list.format.write(out, record);
  out.end_array();
  return out.take();
}

// Replaces the file with the records (see replace_file_atomically). The
// caller holds the store lock.
template <class T>
Result<void> write_list_file(const RecordList<T>& list, const std::filesystem::path& dir,
                             const std::vector<T>& records) {
  return replace_file_atomically(dir, list.file_name,
                                 list_json(list, records, JsonWriter::Layout::kPretty));
}

// The list as stored in dir, read once under the store lock. Records may be
// views into the document, which lives as long as this object.
template <class T>
class StoredList {
 public:
  StoredList(const RecordList<T>& list, const std::filesystem::path& dir) : list_(list), dir_(dir) {
    auto bytes = json::read_whole_file(dir / list.file_name);
    if (!bytes) return;
    bytes_ = std::move(*bytes);
    have_bytes_ = true;
    auto root = json::parse_document(parser_, bytes_);
    if (!root) return;
    if (auto records = list_from_value(list, *root)) {
      entries = std::move(*records);
      read = true;
    }
  }
  StoredList(const StoredList&) = delete;
  StoredList& operator=(const StoredList&) = delete;

  // What a load shows: the stored records, or where the description says so
  // the defaults, then written over what was there (kept first if unreadable).
  Result<void> load() {
    const bool refused_empty = read && entries.empty() && list_.empty_refused != nullptr;
    if ((read && !refused_empty) || list_.defaults == nullptr) return {};
    entries = list_.defaults();
    return save(entries);
  }

  // Writes `records` over what was read, keeping that first if it was there
  // but unreadable.
  Result<void> save(const std::vector<T>& records) const {
    if (records.empty() && list_.empty_refused != nullptr) return fail(list_.empty_refused);
    if (!read) {
      // The refused file's bytes are at hand; without them, whatever stands
      // at the name is looked at once more.
      auto kept = have_bytes_ ? keep_unreadable_copy(dir_, list_.file_name, bytes_)
                              : keep_unreadable_file(dir_, list_.file_name);
      if (!kept) return kept;
    }
    return write_list_file(list_, dir_, records);
  }

  std::vector<T> entries;
  bool read = false;  // false: absent, or refused by the reader

 private:
  const RecordList<T>& list_;
  std::filesystem::path dir_;
  std::string bytes_;
  bool have_bytes_ = false;
  simdjson::dom::parser parser_;
};

}  // namespace vellora
