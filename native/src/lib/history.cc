/*
 * Builds the two history lists and new entries from the single member table. Both lists read the
 * same file with the same format, instantiated once per text type. view_of pairs the two member
 * tables by index, and new_history_entry stamps an id and a time onto texts read from the
 * arguments.
 */
#include "lib/history.h"

#include <iterator>

#include "lib/ids.h"

namespace vellora {
namespace {

// id and created_at are required.
template <class Text>
constexpr RecordFormat<BasicHistoryEntry<Text>> kFormat{"HistoryEntry", kHistoryMembers<Text>, 2};

}  // namespace

const RecordList<HistoryEntry> kHistoryList{
    .file_name = kHistoryFile, .format = kFormat<std::string>, .presized = true};

const RecordList<HistoryEntryView> kHistoryViewList{
    .file_name = kHistoryFile, .format = kFormat<std::string_view>, .presized = true};

HistoryEntryView view_of(const HistoryEntry& e) {
  HistoryEntryView view;
  const auto& owned = kHistoryMembers<std::string>;
  const auto& views = kHistoryMembers<std::string_view>;
  // Both tables come from one template in the same order, so index i names the same member in
  // each; the views point into e's strings, so e must outlive the result.
  for (std::size_t i = 0; i < std::size(owned); ++i)
    view.*std::get<std::string_view HistoryEntryView::*>(views[i].member) =
        e.*std::get<std::string HistoryEntry::*>(owned[i].member);
  return view;
}

Result<HistoryEntry> new_history_entry(HistoryEntry texts) {
  auto id = new_uuid_v4();
  // Either failure returns before texts is touched; the id is made before the time is read.
  if (!id) return fail(id.error());
  auto created_at = now_rfc3339();
  if (!created_at) return fail(created_at.error());
  texts.id = std::move(*id);
  texts.created_at = std::move(*created_at);
  return texts;
}

}  // namespace vellora
