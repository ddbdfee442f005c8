// The history of stored runs, kept in "history.json", oldest first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lib/record_list.h"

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

// "history.json", read into records that own their texts (the import, the
// tests) or as views into the stored document (the commands, which rewrite
// and reply the whole list). An absent or unreadable file loads as empty.
extern const RecordList<HistoryEntry> kHistoryList;
extern const RecordList<HistoryEntryView> kHistoryViewList;

// The texts of save_history_entry, in argument order.
struct NewHistoryTexts {
  std::string category, provider, model, input_text, sent_text, output_markdown, title;
};

// A new entry of `texts` with a fresh id and the current time. The caller
// holds the store lock, so the times in the file follow the order of the saves.
Result<HistoryEntry> new_history_entry(NewHistoryTexts texts);

}  // namespace vellora
