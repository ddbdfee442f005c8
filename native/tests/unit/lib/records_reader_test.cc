/*
 * Table-driven tests that pass raw bytes to the document readers for settings, categories,
 * phrases, history and legacy settings, then check each result. For every reader except the legacy
 * one, the parsed value is written back as compact JSON, so a single expected string checks both
 * what was accepted and which defaults were filled in. A nullopt in a row means the whole document
 * is rejected. settings_with builds each expected settings reply by editing one substring of
 * kDefaultSettings. The legacy reader's two fields are compared directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/categories.h"
#include "lib/history.h"
#include "lib/legacy_import.h"
#include "lib/phrases.h"
#include "lib/settings.h"

namespace vellora {
namespace {

// Each reader's result in reply form, or nullopt for absent.
template <class Parse, class Json>
std::optional<std::string> read_as_json(std::string bytes, Parse parse, Json json) {
  // A falsy parse result ends here with nullopt, so the JSON writer only ever sees a document that
  // was accepted.
  auto value = parse(bytes);
  if (!value) return std::nullopt;
  return json(*value);
}

// Works like read_as_json, but both the parse and the serialise step take the RecordList
// descriptor, so one helper covers categories, phrases and history.
template <class T>
std::optional<std::string> read_list_as_json(std::string bytes, const RecordList<T>& list) {
  auto value = parse_list_document(list, bytes);
  if (!value) return std::nullopt;
  return list_json(list, *value);
}

// The name appears in SCOPED_TRACE output, so a failing expectation shows which table case broke.
struct Row {
  const char* name;
  std::string bytes;
  std::optional<std::string> expected;  // compact reply, or nullopt for absent
};

// The compact reply for a document that sets nothing. Its member order is the writer's order, and
// every expected settings string in these tables is derived from it.
const std::string kDefaultSettings =
    R"({"providers":{},"active_provider":"","timeout_secs":120,"strict_markdown":true,)"
    R"("copy_context_enabled":true,"copy_context_text":"Desidero realizzare il progetto descritto )"
    R"(nella seguente documentazione formattata. Analizza le specifiche ed esegui la richiesta:",)"
    R"("last_category":"","imported_legacy":false})";

// Only the first occurrence of from is replaced. If from is absent, find returns npos and replace
// throws std::out_of_range. For example, settings_with("120", "5") yields "timeout_secs":5,
// because "120" first appears in that member.
std::string settings_with(const std::string& from, const std::string& to) {
  std::string s = kDefaultSettings;
  s.replace(s.find(from), from.size(), to);
  return s;
}

// An empty object or an empty array gives all defaults. JSON white space may surround the value,
// but a byte-order mark, form feed, trailing text or a second value is rejected. timeout_secs must
// be a plain non-negative integer that fits in u64. Skipped members may hold out-of-range numbers,
// but a malformed number anywhere is still rejected. A known member given twice, or set to null,
// rejects the document. The array form gives exactly eight values by position. Providers come out
// sorted by id, and a later duplicate id replaces the earlier entry whole, which is why zeta's
// enabled flag is lost.
TEST(RecordsReaderTest, SettingsDocuments) {
  const Row rows[] = {
      {"empty object", "{}", kDefaultSettings},
      {"empty array", "[]", kDefaultSettings},
      {"white space around", " \t\r\n{}\n ", kDefaultSettings},
      {"empty file", "", std::nullopt},
      {"white space only", " \n\t", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"invalid UTF-8", "{\"active_provider\":\"\xC3\x28\"}", std::nullopt},
      {"text after the value", "{} x", std::nullopt},
      {"second value", "{}{}", std::nullopt},
      {"stray comma", "{},", std::nullopt},
      {"form feed is not white space", "{}\f", std::nullopt},
      {"timeout 5 kept", R"({"timeout_secs":5})", settings_with("120", "5")},
      {"timeout 5000 kept", R"({"timeout_secs":5000})", settings_with("120", "5000")},
      {"largest u64", R"({"timeout_secs":18446744073709551615})",
       settings_with("120", "18446744073709551615")},
      {"beyond u64", R"({"timeout_secs":18446744073709551616})", std::nullopt},
      {"beyond double", R"({"timeout_secs":1e400})", std::nullopt},
      {"numbers out of every range in skipped members",
       R"({"x":18446744073709551616,"y":[-9223372036854775809,1e400,"\"1e400"],"last_category":"x"})",
       settings_with(R"("last_category":"")", R"("last_category":"x")")},
      {"malformed number in a skipped member", R"({"x":01})", std::nullopt},
      {"fraction", R"({"timeout_secs":120.0})", std::nullopt},
      {"exponent", R"({"timeout_secs":1e2})", std::nullopt},
      {"negative", R"({"timeout_secs":-5})", std::nullopt},
      {"minus zero", R"({"timeout_secs":-0})", std::nullopt},
      {"minus zero after a line break", "{\"timeout_secs\":\n  -0\n}", std::nullopt},
      {"minus zero in a skipped member", R"({"x":-0,"y":[-0 , -0.5],"timeout_secs":7})",
       settings_with("120", "7")},
      {"minus zero inside a text", R"({"active_provider":"a-0","x":"\"-0","y":"[-0 :-0"})",
       settings_with(R"("active_provider":"")", R"("active_provider":"a-0")")},
      {"timeout twice", R"({"timeout_secs":10,"timeout_secs":20})", std::nullopt},
      {"null member", R"({"active_provider":null})", std::nullopt},
      {"unknown member skipped whatever it holds",
       R"({"zzz":{"a":[null,1.5,{"b":null}]},"last_category":"x"})",
       settings_with(R"("last_category":"")", R"("last_category":"x")")},
      {"present empty copy text stays empty", R"({"copy_context_text":""})",
       R"({"providers":{},"active_provider":"","timeout_secs":120,"strict_markdown":true,)"
       R"("copy_context_enabled":true,"copy_context_text":"","last_category":"","imported_legacy":false})"},
      {"array form", R"([{},"openai",30,false,false,"c","cat",true])",
       R"({"providers":{},"active_provider":"openai","timeout_secs":30,"strict_markdown":false,)"
       R"("copy_context_enabled":false,"copy_context_text":"c","last_category":"cat","imported_legacy":true})"},
      {"array form, one value too many", R"([{},"",30,false,false,"c","cat",true,1])",
       std::nullopt},
      {"providers sorted, unknown ids kept, later duplicate wins",
       R"({"providers":{"zeta":{"enabled":true},"alpha":[true,"k"],"zeta":{"model":"m","_models":[1]}}})",
       settings_with(
           R"("providers":{})",
           R"("providers":{"alpha":{"enabled":true,"api_key":"k","model":"","base_url":"",)"
           R"("api_version":""},"zeta":{"enabled":false,"api_key":"","model":"m",)"
           R"("base_url":"","api_version":""}})")},
      {"provider entry with a text flag", R"({"providers":{"a":{"enabled":"yes"}}})", std::nullopt},
      {"provider entry of six values", R"({"providers":{"a":[true,"","","","",""]}})",
       std::nullopt},
      {"provider entry that is a text", R"({"providers":{"a":"key"}})", std::nullopt},
      {"providers not an object", R"({"providers":[]})", std::nullopt},
      {"top level a text", R"("x")", std::nullopt},
  };
  for (const auto& row : rows) {
    // Labels any failure inside this iteration with the row name.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_as_json(row.bytes, parse_settings_document, settings_json), row.expected);
  }
}

// A "-0" anywhere in the file has the reader look at every number: each must
// read as it is written, whatever sign its exponent carries.
TEST(RecordsReaderTest, NumbersBesideMinusZero) {
  // The expected reply when timeout_secs is 7 and everything else is default.
  const std::string seven = settings_with("120", "7");
  // When a "-0" appears, every other number must still be judged as written. Exponents of any sign
  // in skipped members are accepted. A "-0" or an exponent in timeout_secs itself is rejected, and
  // so is a malformed exponent anywhere.
  const Row rows[] = {
      {"exponent e-0", R"({"timeout_secs":300,"note":-0,"scale":1e-0})",
       settings_with("120", "300")},
      {"exponent E-0", R"({"note":-0,"scale":1E-0,"timeout_secs":7})", seven},
      {"exponent e-0 before the minus zero", R"({"scale":[1e-0,-0],"timeout_secs":7})", seven},
      {"exponent e-00 and e-05", R"({"a":2.5e-00,"b":-0,"c":[-1e-05,0e-0],"timeout_secs":7})",
       seven},
      {"exponent e+0 and e0", R"({"a":1e+0,"b":1e0,"c":-0,"timeout_secs":7})", seven},
      {"minus zero with a fraction or an exponent",
       R"({"a":-0.0,"b":-0e-0,"c":-0,"timeout_secs":7})", seven},
      {"numbers ending in -0 digits", R"({"a":10,"b":-10,"c":100e-10,"d":-0,"timeout_secs":7})",
       seven},
      {"minus zero as the whole number", R"({"scale":1e-0,"timeout_secs":-0})", std::nullopt},
      {"exponent where the whole number is read", R"({"note":-0,"timeout_secs":1e-0})",
       std::nullopt},
      {"a malformed exponent stays malformed", R"({"note":-0,"scale":1e-,"timeout_secs":7})",
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_as_json(row.bytes, parse_settings_document, settings_json), row.expected);
  }
}

// Each element is an object with text id, label and prompt, or an array of exactly three texts.
// Extra object keys are skipped even when null. A missing, null or repeated required key rejects
// the element, and one bad element rejects the whole list. The top level must be an array.
TEST(RecordsReaderTest, CategoryDocuments) {
  const Row rows[] = {
      {"objects", R"([{"id":"a","label":"A","prompt":"p"}])",
       R"([{"id":"a","label":"A","prompt":"p"}])"},
      {"empty list", "[]", "[]"},
      {"array element", R"([["a","A","p"]])", R"([{"id":"a","label":"A","prompt":"p"}])"},
      {"array element of two", R"([["a","A"]])", std::nullopt},
      {"array element of four", R"([["a","A","p","x"]])", std::nullopt},
      {"extra key skipped", R"([{"id":"a","x":null,"label":"A","prompt":"p"}])",
       R"([{"id":"a","label":"A","prompt":"p"}])"},
      {"missing prompt", R"([{"id":"a","label":"A"}])", std::nullopt},
      {"null label", R"([{"id":"a","label":null,"prompt":"p"}])", std::nullopt},
      {"repeated id", R"([{"id":"a","id":"b","label":"A","prompt":"p"}])", std::nullopt},
      {"one bad element spoils the list",
       R"([{"id":"a","label":"A","prompt":"p"},{"id":"b","label":"B","prompt":1}])", std::nullopt},
      {"an object, not a list", R"({"id":"a","label":"A","prompt":"p"})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_list_as_json(row.bytes, kCategoryList), row.expected);
  }
}

// id and text are required. enabled defaults to false and must be a boolean when present. position
// defaults to "tail" and keeps any text it is given. The array form takes two to four values.
TEST(RecordsReaderTest, PhraseDocuments) {
  const Row rows[] = {
      {"defaults filled", R"([{"id":"a","text":"t"}])",
       R"([{"id":"a","text":"t","enabled":false,"position":"tail"}])"},
      {"array of two", R"([["a","t"]])",
       R"([{"id":"a","text":"t","enabled":false,"position":"tail"}])"},
      {"array of four", R"([["a","t",true,"head"]])",
       R"([{"id":"a","text":"t","enabled":true,"position":"head"}])"},
      {"array of one", R"([["a"]])", std::nullopt},
      {"array of five", R"([["a","t",true,"head",1]])", std::nullopt},
      {"any position kept", R"([{"id":"a","text":"t","position":"middle"}])",
       R"([{"id":"a","text":"t","enabled":false,"position":"middle"}])"},
      {"enabled as text", R"([{"id":"a","text":"t","enabled":"true"}])", std::nullopt},
      {"enabled null", R"([{"id":"a","text":"t","enabled":null}])", std::nullopt},
      {"missing text", R"([{"id":"a"}])", std::nullopt},
      {"empty list", "[]", "[]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_list_as_json(row.bytes, kPhraseList), row.expected);
  }
}

// id and created_at are required, and the other seven members default to empty text. The array
// form takes two to nine values. created_at is kept as whatever text it holds.
TEST(RecordsReaderTest, HistoryDocuments) {
  const std::string only_required =
      R"([{"id":"1","created_at":"t","category":"","provider":"","model":"","input_text":"",)"
      R"("sent_text":"","output_markdown":"","title":""}])";
  // The last row's expectation replaces the first "\"t\"" in only_required (three characters) with
  // "\"yesterday\"", which is the created_at value.
  const Row rows[] = {
      {"only the required keys", R"([{"id":"1","created_at":"t"}])", only_required},
      {"array of two", R"([["1","t"]])", only_required},
      {"array of nine", R"([["1","t","c","p","m","i","s","o","x"]])",
       R"([{"id":"1","created_at":"t","category":"c","provider":"p","model":"m","input_text":"i",)"
       R"("sent_text":"s","output_markdown":"o","title":"x"}])"},
      {"array of ten", R"([["1","t","c","p","m","i","s","o","x","y"]])", std::nullopt},
      {"no created_at", R"([{"id":"1"}])", std::nullopt},
      {"a number as title", R"([{"id":"1","created_at":"t","title":3}])", std::nullopt},
      {"created_at not validated", R"([{"id":"1","created_at":"yesterday"}])",
       std::string(only_required).replace(only_required.find("\"t\""), 3, "\"yesterday\"")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_list_as_json(row.bytes, kHistoryList), row.expected);
  }
}

// Absent members give an empty key and a timeout of 0. The key is kept untrimmed (" k "), other
// members are skipped, and a non-integer timeout or a non-text key rejects the document.
TEST(RecordsReaderTest, LegacySettingsDocuments) {
  struct LegacyRow {
    const char* name;
    std::string bytes;
    std::optional<std::pair<std::string, std::uint64_t>> expected;
  } rows[] = {
      {"both members, others skipped",
       R"({"theme":"dark","gemini_api_key":" k ","gemini_timeout_secs":60})",
       std::pair<std::string, std::uint64_t>{" k ", 60}},
      {"defaults", "{}", std::pair<std::string, std::uint64_t>{"", 0}},
      {"timeout not whole", R"({"gemini_timeout_secs":60.5})", std::nullopt},
      {"key not a text", R"({"gemini_api_key":1})", std::nullopt},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = parse_legacy_settings_document(row.bytes);
    // ASSERT ends the whole test on a mismatch. This guards the row.expected dereference below,
    // which would be invalid if only one side held a value.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    // A rejected document has already matched its nullopt expectation, so there are no fields to
    // compare.
    if (!got) continue;
    EXPECT_EQ(got->gemini_api_key, row.expected->first);
    EXPECT_EQ(got->gemini_timeout_secs, row.expected->second);
  }
}

}  // namespace
}  // namespace vellora
