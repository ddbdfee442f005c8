// The history of stored runs, kept in "history.json", oldest first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_shared.h"
#include "lib/json_reader.h"
#include "lib/result.h"

namespace vellora {

struct HistoryEntry {
  std::string id;
  std::string created_at;
  std::string category;
  std::string provider;
  std::string model;
  std::string input_text;
  std::string sent_text;
  std::string output_markdown;
  std::string title;
};

// The same record as views into a parsed document (or into a HistoryEntry):
// the commands rewrite and reply the whole list without copying its texts.
struct HistoryEntryView {
  std::string_view id, created_at, category, provider, model, input_text, sent_text,
      output_markdown, title;
};
HistoryEntryView view_of(const HistoryEntry& entry);

Result<HistoryEntryView> history_entry_view_from_value(json::Element value);
Result<std::vector<HistoryEntryView>> history_views_from_value(json::Element value);

Result<HistoryEntry> history_entry_from_value(json::Element value);
Result<std::vector<HistoryEntry>> history_from_value(json::Element value);

std::optional<std::vector<HistoryEntry>> parse_history_document(std::string& bytes);
std::optional<std::vector<HistoryEntry>> read_history_file(const std::filesystem::path& dir);
Result<void> write_history_file(const std::filesystem::path& dir,
                                const std::vector<HistoryEntry>& list);

std::string history_json(const std::vector<HistoryEntry>& list);
std::string history_views_json(const std::vector<HistoryEntryView>& list);

// The stored list as views into the parser's document; empty when absent.
class StoredHistory {
 public:
  explicit StoredHistory(const std::filesystem::path& dir);
  StoredHistory(const StoredHistory&) = delete;
  StoredHistory& operator=(const StoredHistory&) = delete;

  std::vector<HistoryEntryView> entries;
  bool read = false;  // false: absent, or refused by the reader

 private:
  std::string bytes_;
  simdjson::dom::parser parser_;
};

// Writes `list` over what `stored` came from, keeping that first if it was
// there but unreadable. The caller holds the store lock.
Result<void> store_history(const std::filesystem::path& dir, const StoredHistory& stored,
                           const std::vector<HistoryEntryView>& list);

// The reply of a change: the list as stored, or the write's error.
Result<std::string> history_reply(const Result<void>& written,
                                  const std::vector<HistoryEntryView>& list);

// The texts of save_history_entry, in argument order.
struct NewHistoryTexts {
  std::string category, provider, model, input_text, sent_text, output_markdown, title;
};

// Appends an entry with a fresh id and time; the whole new list as the compact
// reply, or the error. Takes the store lock itself.
Result<std::string> new_history_entry(AppShared& shared, NewHistoryTexts texts);

}  // namespace vellora
