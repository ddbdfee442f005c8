#include "lib/history.h"

#include <array>
#include <mutex>
#include <optional>

#include "lib/ids.h"
#include "lib/json_writer.h"
#include "lib/records_store.h"

namespace vellora {
namespace {

constexpr std::array<std::string_view, 9> kMembers{"id",        "created_at",      "category",
                                                   "provider",  "model",           "input_text",
                                                   "sent_text", "output_markdown", "title"};
constexpr json::RecordShape kShape{"HistoryEntry", kMembers, 2};

std::array<std::string_view*, 9> fields_of(HistoryEntryView& e) {
  return {&e.id,         &e.created_at, &e.category,        &e.provider, &e.model,
          &e.input_text, &e.sent_text,  &e.output_markdown, &e.title};
}

template <class Entry>
std::string list_text(const std::vector<Entry>& list, JsonWriter::Layout layout) {
  std::size_t size = 2;
  for (const auto& e : list)
    size += 160 + e.id.size() + e.created_at.size() + e.category.size() + e.provider.size() +
            e.model.size() + e.input_text.size() + e.sent_text.size() + e.output_markdown.size() +
            e.title.size();
  JsonWriter out(layout);
  out.reserve(size + size / 16);
  out.begin_array();
  for (const auto& e : list) {
    out.begin_object();
    out.key("id").string(e.id);
    out.key("created_at").string(e.created_at);
    out.key("category").string(e.category);
    out.key("provider").string(e.provider);
    out.key("model").string(e.model);
    out.key("input_text").string(e.input_text);
    out.key("sent_text").string(e.sent_text);
    out.key("output_markdown").string(e.output_markdown);
    out.key("title").string(e.title);
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace

StoredHistory::StoredHistory(const std::filesystem::path& dir) {
  auto bytes = json::read_whole_file(dir / kHistoryFile);
  if (!bytes) return;
  bytes_ = std::move(*bytes);
  auto root = json::parse_document(parser_, bytes_);
  if (!root) return;
  if (auto views = history_views_from_value(*root)) {
    entries = std::move(*views);
    read = true;
  }
}

// Writes `list` over what `stored` came from, keeping that first if it was
// there but unreadable.
Result<void> store_history(const std::filesystem::path& dir, const StoredHistory& stored,
                           const std::vector<HistoryEntryView>& list) {
  if (!stored.read) {
    if (auto kept = keep_unreadable_file(dir, kHistoryFile); !kept) return kept;
  }
  return replace_file_atomically(dir, kHistoryFile, list_text(list, JsonWriter::Layout::kPretty));
}

// The reply of a change: the list as stored, or the write's error.
Result<std::string> history_reply(const Result<void>& written,
                                  const std::vector<HistoryEntryView>& list) {
  if (!written) return fail(written.error());
  return list_text(list, JsonWriter::Layout::kCompact);
}

HistoryEntryView view_of(const HistoryEntry& e) {
  return {e.id,         e.created_at, e.category,        e.provider, e.model,
          e.input_text, e.sent_text,  e.output_markdown, e.title};
}

Result<HistoryEntryView> history_entry_view_from_value(json::Element value) {
  HistoryEntryView e;
  auto fields = fields_of(e);
  Result<void> read =
      json::read_record(value, kShape, [&](std::size_t i, json::Element v) -> Result<void> {
        if (v.get_string().get(*fields[i]) != simdjson::SUCCESS)
          return fail(json::type_error(v, "a string"));
        return {};
      });
  if (!read) return fail(read.error());
  return e;
}

Result<std::vector<HistoryEntryView>> history_views_from_value(json::Element value) {
  return json::read_list<HistoryEntryView>(value, history_entry_view_from_value);
}

Result<HistoryEntry> history_entry_from_value(json::Element value) {
  auto view = history_entry_view_from_value(value);
  if (!view) return fail(view.error());
  const HistoryEntryView& v = *view;
  return HistoryEntry{
      std::string(v.id),        std::string(v.created_at),      std::string(v.category),
      std::string(v.provider),  std::string(v.model),           std::string(v.input_text),
      std::string(v.sent_text), std::string(v.output_markdown), std::string(v.title)};
}

Result<std::vector<HistoryEntry>> history_from_value(json::Element value) {
  return json::read_list<HistoryEntry>(value, history_entry_from_value);
}

std::optional<std::vector<HistoryEntry>> parse_history_document(std::string& bytes) {
  return json::read_document<std::vector<HistoryEntry>>(bytes, history_from_value);
}

std::optional<std::vector<HistoryEntry>> read_history_file(const std::filesystem::path& dir) {
  return json::read_file<std::vector<HistoryEntry>>(dir / kHistoryFile, history_from_value);
}

Result<void> write_history_file(const std::filesystem::path& dir,
                                const std::vector<HistoryEntry>& list) {
  return replace_file_atomically(dir, kHistoryFile, list_text(list, JsonWriter::Layout::kPretty));
}

std::string history_json(const std::vector<HistoryEntry>& list) {
  return list_text(list, JsonWriter::Layout::kCompact);
}

std::string history_views_json(const std::vector<HistoryEntryView>& list) {
  return list_text(list, JsonWriter::Layout::kCompact);
}

Result<std::string> new_history_entry(AppShared& shared, NewHistoryTexts texts) {
  std::unique_lock<std::mutex> lock(shared.store_lock);
  StoredHistory stored(shared.data_dir);
  auto id = new_uuid_v4();
  if (!id) return fail(id.error());
  auto created_at = now_rfc3339();
  if (!created_at) return fail(created_at.error());
  const HistoryEntry fresh{std::move(*id),
                           std::move(*created_at),
                           std::move(texts.category),
                           std::move(texts.provider),
                           std::move(texts.model),
                           std::move(texts.input_text),
                           std::move(texts.sent_text),
                           std::move(texts.output_markdown),
                           std::move(texts.title)};
  stored.entries.push_back(view_of(fresh));
  const Result<void> written = store_history(shared.data_dir, stored, stored.entries);
  lock.unlock();
  return history_reply(written, stored.entries);
}

}  // namespace vellora
