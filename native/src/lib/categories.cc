/*
 * Defines how a category is read and written and the eight built-in presets that stand in for an
 * empty or missing file. kMembers ties each JSON name to a Category field in record order, and
 * kCategoryList joins that table with the file name, the built-ins and a message.
 * default_categories() makes the built-ins on demand, each through make_category.
 */
#include "lib/categories.h"

namespace vellora {
namespace {

// The order here is the record order, so the array form of a category is [id, label, prompt];
// kCategoryList marks all three required by passing 3.
constexpr RecordMember<Category> kMembers[] = {
    {"id", &Category::id},
    {"label", &Category::label},
    {"prompt", &Category::prompt},
};

}  // namespace

// All three members are required.
const RecordList<Category> kCategoryList{kCategoriesFile,
                                         {"Category", kMembers, 3},
                                         default_categories,
                                         "Deve rimanere almeno una categoria."};

// Moves each argument into the aggregate, so a caller passing temporaries copies no text.
Category make_category(std::string id, std::string label, std::string prompt) {
  return Category{std::move(id), std::move(label), std::move(prompt)};
}

// Builds a new vector on every call, so a caller may change or keep the result without touching
// the presets of another call.
std::vector<Category> default_categories() {
  std::vector<Category> list;
  // Eight matches the eight push_back calls below, so the vector is filled without reallocating; a
  // new preset should raise this number too.
  list.reserve(8);
  // Each preset is an id, a display label and a prompt that asks for the following text to be
  // rewritten as Markdown with a given structure; the id is the value a Category's id member
  // holds.
  list.push_back(make_category(
      "documentazione-tecnica", "Documentazione tecnica",
      "Riscrivi il testo seguente in formato Markdown ben strutturato, adatto a diventare "
      "documentazione tecnica: usa titoli e sottotitoli coerenti, elenchi puntati/numerati dove "
      "utile, blocchi di codice se pertinenti, e mantieni tutte le informazioni tecniche presenti "
      "nel testo originale senza ometterne nessuna."));
  list.push_back(make_category(
      "specifica-progetto", "Specifica di progetto",
      "Riscrivi il testo seguente in formato Markdown organizzato come una specifica di progetto: "
      "includi sezioni tipo Obiettivo, Requisiti, Vincoli, Note. Usa titoli, sottotitoli ed "
      "elenchi puntati per rendere il documento chiaro e pronto per essere usato come base per un "
      "secondo agente AI che dovrà realizzare qualcosa a partire da questo testo."));
  list.push_back(make_category(
      "creazione-app-software", "Creazione App/Software",
      "Riscrivi il testo seguente in formato Markdown organizzato come specifica per lo sviluppo "
      "di un'app o software: includi sezioni per Obiettivo, Funzionalità richieste, Stack "
      "tecnologico (se indicato o suggerito), Vincoli, Criteri di accettazione. Usa titoli, "
      "sottotitoli ed elenchi puntati per rendere il documento chiaro e pronto per essere usato "
      "come base affinché un agente AI sviluppi il progetto."));
  list.push_back(make_category(
      "articolo-blog", "Articolo / Blog post",
      "Riscrivi il testo seguente in formato Markdown come una bozza di articolo/blog post ben "
      "organizzata: titolo, introduzione, sezioni con sottotitoli, conclusione. Mantieni il tono e "
      "i contenuti originali, migliorando solo struttura e leggibilità."));
  list.push_back(make_category(
      "email-formale", "Email formale",
      "Riscrivi il testo seguente in formato Markdown come bozza di email formale ben strutturata: "
      "oggetto, saluto, corpo suddiviso in paragrafi brevi e chiari, chiusura."));
  list.push_back(make_category(
      "presentazione", "Presentazione / Slide",
      "Riscrivi il testo seguente in formato Markdown organizzato per slide: usa un titolo (#) per "
      "ogni slide e punti elenco sintetici sotto ciascuna, così da poter essere convertito "
      "facilmente in una presentazione."));
  list.push_back(make_category(
      "note-riunione", "Note di riunione",
      "Riscrivi il testo seguente in formato Markdown come verbale/note di riunione ben "
      "organizzate: sezioni per Partecipanti (se presenti), Punti discussi, Decisioni prese, "
      "Azioni "
      "da fare (con eventuali responsabili)."));
  // The last preset asks only for general Markdown structure, with no fixed sections.
  list.push_back(make_category(
      "generico", "Generico",
      "Riscrivi il testo seguente in formato Markdown ben organizzato, con titoli, sottotitoli ed "
      "elenchi puntati dove utile, mantenendo tutte le informazioni originali."));
  // The presets come back in the order they were pushed.
  return list;
}

}  // namespace vellora
