#include "lib/history.h"

#include <array>

#include "lib/ids.h"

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

std::array<std::string*, 9> fields_of(HistoryEntry& e) {
  return {&e.id,         &e.created_at, &e.category,        &e.provider, &e.model,
          &e.input_text, &e.sent_text,  &e.output_markdown, &e.title};
}

template <class Entry>
Result<void> read_member(Entry& e, std::size_t index, json::Element value) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS)
    return fail(json::type_error(value, "a string"));
  *fields_of(e)[index] = text;
  return {};
}

void write_view(JsonWriter& out, const HistoryEntryView& e) {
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

void write_entry(JsonWriter& out, const HistoryEntry& e) {
  write_view(out, view_of(e));
}

template <class Entry>
std::size_t size_of(const Entry& e) {
  return e.id.size() + e.created_at.size() + e.category.size() + e.provider.size() +
         e.model.size() + e.input_text.size() + e.sent_text.size() + e.output_markdown.size() +
         e.title.size();
}

}  // namespace

const RecordList<HistoryEntry> kHistoryList{
    kHistoryFile, kShape,  read_member<HistoryEntry>, write_entry,
    nullptr,      nullptr, size_of<HistoryEntry>};

const RecordList<HistoryEntryView> kHistoryViewList{
    kHistoryFile, kShape,  read_member<HistoryEntryView>, write_view,
    nullptr,      nullptr, size_of<HistoryEntryView>};

HistoryEntryView view_of(const HistoryEntry& e) {
  return {e.id,         e.created_at, e.category,        e.provider, e.model,
          e.input_text, e.sent_text,  e.output_markdown, e.title};
}

Result<HistoryEntry> new_history_entry(NewHistoryTexts texts) {
  auto id = new_uuid_v4();
  if (!id) return fail(id.error());
  auto created_at = now_rfc3339();
  if (!created_at) return fail(created_at.error());
  return HistoryEntry{std::move(*id),
                      std::move(*created_at),
                      std::move(texts.category),
                      std::move(texts.provider),
                      std::move(texts.model),
                      std::move(texts.input_text),
                      std::move(texts.sent_text),
                      std::move(texts.output_markdown),
                      std::move(texts.title)};
}

}  // namespace vellora
