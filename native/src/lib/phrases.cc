#include "lib/phrases.h"

#include <array>

namespace vellora {
namespace {

constexpr std::array<std::string_view, 4> kMembers{"id", "text", "enabled", "position"};

Result<void> read_member(Phrase& p, std::size_t index, json::Element value) {
  if (index == 2) {
    auto flag = json::read_flag(value);
    if (!flag) return fail(flag.error());
    p.enabled = *flag;
    return {};
  }
  auto text = json::read_text(value);
  if (!text) return fail(text.error());
  (index == 0 ? p.id : index == 1 ? p.text : p.position) = std::move(*text);
  return {};
}

void write_one(JsonWriter& out, const Phrase& p) {
  out.begin_object();
  out.key("id").string(p.id);
  out.key("text").string(p.text);
  out.key("enabled").boolean(p.enabled);
  out.key("position").string(p.position);
  out.end_object();
}

}  // namespace

const RecordList<Phrase> kPhraseList{
    kPhrasesFile, {"Phrase", kMembers, 2}, read_member, write_one, default_phrases};

std::vector<Phrase> default_phrases() {
  return {
      Phrase{"esempio-lingua", "Mantieni la lingua italiana in tutto il documento.", false, "tail"},
      Phrase{"esempio-contesto",
             "Contesto: il documento verrà usato come input per un agente AI di sviluppo software.",
             false, "head"},
  };
}

}  // namespace vellora
