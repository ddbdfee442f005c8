// The history of stored runs, kept in "history.json", oldest first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lib/record_list.h"

namespace vellora {

// One stored run. With std::string texts it owns them (the import, the
// tests); with std::string_view they are views into a parsed document or into
// an owning entry, so the commands rewrite and reply the whole list without
// copying its texts.
template <class Text>
struct BasicHistoryEntry {
  Text id;
  Text created_at;
  Text category;
  Text provider;
  Text model;
  Text input_text;
  Text sent_text;
  Text output_markdown;
  Text title;
};
using HistoryEntry = BasicHistoryEntry<std::string>;
using HistoryEntryView = BasicHistoryEntry<std::string_view>;

// Each member of an entry, in file order: its JSON name, the member, and the
// argument of save_history_entry that fills it (none for the two the core
// makes). Reading, writing, the command's arguments and view_of follow from
// this table: a new member is its line above and its line here.
template <class Text, class E = BasicHistoryEntry<Text>>
inline constexpr RecordMember<E> kHistoryMembers[] = {
    {"id", &E::id},
    {"created_at", &E::created_at},
    {"category", &E::category, "category"},
    {"provider", &E::provider, "provider"},
    {"model", &E::model, "model"},
    {"input_text", &E::input_text, "inputText"},
    {"sent_text", &E::sent_text, "sentText"},
    {"output_markdown", &E::output_markdown, "outputMarkdown"},
    {"title", &E::title, "title"},
};

HistoryEntryView view_of(const HistoryEntry& entry);

// "history.json", read into records that own their texts (the import, the
// tests) or as views into the stored document (the commands, which rewrite
// and reply the whole list). An absent or unreadable file loads as empty.
extern const RecordList<HistoryEntry> kHistoryList;
extern const RecordList<HistoryEntryView> kHistoryViewList;

// The texts of save_history_entry's arguments, read in member order:
// `argument(name)` gives the text of one or the error to reply, and the first
// error stops. id and created_at stay empty.
template <class Argument>
Result<HistoryEntry> history_entry_from_arguments(Argument&& argument) {
  HistoryEntry entry;
  for (const RecordMember<HistoryEntry>& m : kHistoryMembers<std::string>) {
    if (m.argument.empty()) continue;
    Result<std::string> text = argument(m.argument);
    if (!text) return fail(text.error());
    entry.*std::get<std::string HistoryEntry::*>(m.member) = std::move(*text);
  }
  return entry;
}

// `texts` (from history_entry_from_arguments) with a fresh id and the current
// time. The caller holds the store lock, so the times in the file follow the
// order of the saves.
Result<HistoryEntry> new_history_entry(HistoryEntry texts);

}  // namespace vellora
