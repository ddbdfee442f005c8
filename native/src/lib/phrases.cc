#include "lib/phrases.h"

#include <array>
#include <mutex>

#include "lib/json_writer.h"
#include "lib/records_store.h"

namespace vellora {
namespace {

constexpr std::array<std::string_view, 4> kMembers{"id", "text", "enabled", "position"};
constexpr json::RecordShape kShape{"Phrase", kMembers, 2};

std::string list_text(const std::vector<Phrase>& list, JsonWriter::Layout layout) {
  JsonWriter out(layout);
  out.begin_array();
  for (const auto& p : list) {
    out.begin_object();
    out.key("id").string(p.id);
    out.key("text").string(p.text);
    out.key("enabled").boolean(p.enabled);
    out.key("position").string(p.position);
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace

std::vector<Phrase> default_phrases() {
  return {
      Phrase{"esempio-lingua", "Mantieni la lingua italiana in tutto il documento.", false, "tail"},
      Phrase{"esempio-contesto",
             "Contesto: il documento verrà usato come input per un agente AI di sviluppo software.",
             false, "head"},
  };
}

Result<Phrase> phrase_from_value(json::Element value) {
  Phrase p;
  Result<void> read =
      json::read_record(value, kShape, [&](std::size_t i, json::Element v) -> Result<void> {
        if (i == 2) {
          auto flag = json::read_flag(v);
          if (!flag) return fail(flag.error());
          p.enabled = *flag;
          return {};
        }
        auto text = json::read_text(v);
        if (!text) return fail(text.error());
        (i == 0 ? p.id : i == 1 ? p.text : p.position) = std::move(*text);
        return {};
      });
  if (!read) return fail(read.error());
  return p;
}

Result<std::vector<Phrase>> phrases_from_value(json::Element value) {
  return json::read_list<Phrase>(value, phrase_from_value);
}

std::optional<std::vector<Phrase>> parse_phrases_document(std::string& bytes) {
  return json::read_document<std::vector<Phrase>>(bytes, phrases_from_value);
}

std::optional<std::vector<Phrase>> read_phrases_file(const std::filesystem::path& dir) {
  return json::read_file<std::vector<Phrase>>(dir / kPhrasesFile, phrases_from_value);
}

Result<void> write_phrases_file(const std::filesystem::path& dir, const std::vector<Phrase>& list) {
  return replace_file_atomically(dir, kPhrasesFile, list_text(list, JsonWriter::Layout::kPretty));
}

std::string phrases_json(const std::vector<Phrase>& list) {
  return list_text(list, JsonWriter::Layout::kCompact);
}

}  // namespace vellora
