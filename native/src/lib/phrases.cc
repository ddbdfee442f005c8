/*
 * Describes the Phrase record for the shared list code and supplies the defaults that an absent or
 * unreadable phrases file loads as.
 */
#include "lib/phrases.h"

namespace vellora {
namespace {

// Members are written in this order. A record lacking enabled or position keeps Phrase's defaults,
// false and "tail".
constexpr RecordMember<Phrase> kMembers[] = {
    {"id", &Phrase::id},
    {"text", &Phrase::text},
    {"enabled", &Phrase::enabled},
    {"position", &Phrase::position},
};

}  // namespace

// id and text are required.
const RecordList<Phrase> kPhraseList{kPhrasesFile, {"Phrase", kMembers, 2}, default_phrases};

// Both examples start disabled; one is placed at the tail and one at the head.
std::vector<Phrase> default_phrases() {
  return {
      Phrase{"esempio-lingua", "Mantieni la lingua italiana in tutto il documento.", false, "tail"},
      Phrase{"esempio-contesto",
             "Contesto: il documento verrà usato come input per un agente AI di sviluppo software.",
             false, "head"},
  };
}

}  // namespace vellora
