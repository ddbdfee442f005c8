#include "lib/history.h"

#include <array>
#include <mutex>

#include "lib/command_args.h"
#include "lib/commands.h"
#include "lib/ids.h"
#include "lib/json_writer.h"
#include "lib/records_store.h"

namespace vellora {
namespace {

constexpr std::array<std::string_view, 9> kMembers{"id",        "created_at",      "category",
                                                   "provider",  "model",           "input_text",
                                                   "sent_text", "output_markdown", "title"};
constexpr json::RecordShape kShape{"HistoryEntry", kMembers, 2};

std::array<std::string*, 9> fields_of(HistoryEntry& e) {
  return {&e.id,         &e.created_at, &e.category,        &e.provider, &e.model,
          &e.input_text, &e.sent_text,  &e.output_markdown, &e.title};
}

std::string list_text(const std::vector<HistoryEntry>& list, JsonWriter::Layout layout) {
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

std::vector<HistoryEntry> load_list(const std::filesystem::path& dir) {
  auto list = read_history_file(dir);
  return list ? std::move(*list) : std::vector<HistoryEntry>{};
}

void reply_list(CommandCall& call, const Result<std::vector<HistoryEntry>>& list) {
  if (!list) return call.reply.error(list.error());
  call.reply.ok(history_json(*list));
}

}  // namespace

Result<HistoryEntry> history_entry_from_value(json::Element value) {
  HistoryEntry e;
  auto fields = fields_of(e);
  Result<void> read =
      json::read_record(value, kShape, [&](std::size_t i, json::Element v) -> Result<void> {
        std::string_view s;
        if (v.get_string().get(s) != simdjson::SUCCESS)
          return fail(json::type_error(v, "a string"));
        fields[i]->assign(s);
        return {};
      });
  if (!read) return fail(read.error());
  return e;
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

Result<std::vector<HistoryEntry>> new_history_entry(AppShared& shared, NewHistoryTexts texts) {
  std::lock_guard<std::mutex> lock(shared.store_lock);
  std::vector<HistoryEntry> list = load_list(shared.data_dir);
  auto id = new_uuid_v4();
  if (!id) return fail(id.error());
  auto created_at = now_rfc3339();
  if (!created_at) return fail(created_at.error());
  list.push_back(HistoryEntry{std::move(*id), std::move(*created_at), std::move(texts.category),
                              std::move(texts.provider), std::move(texts.model),
                              std::move(texts.input_text), std::move(texts.sent_text),
                              std::move(texts.output_markdown), std::move(texts.title)});
  if (auto written = write_history_file(shared.data_dir, list); !written)
    return fail(written.error());
  return list;
}

void cmd_load_history(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  std::vector<HistoryEntry> list;
  {
    std::lock_guard<std::mutex> lock((*shared)->store_lock);
    list = load_list((*shared)->data_dir);
  }
  call.reply.ok(history_json(list));
}

void cmd_save_history_entry(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  NewHistoryTexts texts;
  {
    CommandArgs args(call.name, call.args_json);
    const std::pair<const char*, std::string*> keys[] = {
        {"category", &texts.category},  {"provider", &texts.provider},
        {"model", &texts.model},        {"inputText", &texts.input_text},
        {"sentText", &texts.sent_text}, {"outputMarkdown", &texts.output_markdown},
        {"title", &texts.title}};
    for (const auto& [key, field] : keys) {
      auto text = args.text(key);
      if (!text) return call.reply.error(text.error());
      *field = std::move(*text);
    }
  }
  auto list = new_history_entry(**shared, std::move(texts));
  reply_list(call, list);
}

void cmd_delete_history_entry(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  Result<std::string> id = [&] { return CommandArgs(call.name, call.args_json).text("id"); }();
  if (!id) return call.reply.error(id.error());
  Result<std::vector<HistoryEntry>> result = std::vector<HistoryEntry>{};
  {
    std::lock_guard<std::mutex> lock((*shared)->store_lock);
    std::vector<HistoryEntry> list = load_list((*shared)->data_dir);
    std::erase_if(list, [&](const HistoryEntry& e) { return e.id == *id; });
    auto written = write_history_file((*shared)->data_dir, list);
    if (written)
      result = std::move(list);
    else
      result = fail(written.error());
  }
  reply_list(call, result);
}

void cmd_clear_history(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  Result<void> written;
  {
    std::lock_guard<std::mutex> lock((*shared)->store_lock);
    written = write_history_file((*shared)->data_dir, {});
  }
  if (!written) return call.reply.error(written.error());
  call.reply.ok("[]");
}

}  // namespace vellora
