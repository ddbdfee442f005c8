/*
 * Table tests for text helpers: CR LF conversion, Unicode-aware trimming, lossy UTF-8 decoding and
 * truncation by scalar-value count. The same file also checks timestamp formatting, version-4 UUID
 * generation and the built-in categories and phrases.
 */
#include "lib/text_util.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "lib/categories.h"
#include "lib/ids.h"
#include "lib/phrases.h"

namespace vellora {
namespace {

// Only an LF not already preceded by CR becomes CR LF, so "\n\r" becomes "\r\n\r" and a lone CR is
// unchanged.
TEST(TextUtilTest, CrLfConversion) {
  struct Row {
    const char* name;
    std::string input, expected;
  } rows[] = {
      {"LF", "a\nb", "a\r\nb"},
      {"CR LF kept", "a\r\nb", "a\r\nb"},
      {"lone CR", "a\rb", "a\rb"},
      {"CR CR LF", "\r\r\n", "\r\r\n"},
      {"LF CR", "\n\r", "\r\n\r"},
      {"empty", "", ""},
      {"trailing LF", "x\n\n", "x\r\n\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_crlf_line_endings(row.input), row.expected);
  }
}

// Only Unicode white space at the two ends is removed. Inner spaces stay, and the row named
// zero-width space shows a character that is not treated as white space.
TEST(TextUtilTest, TrimsUnicodeWhiteSpaceAtTheEndsOnly) {
  struct Row {
    const char* name;
    std::string input, expected;
  } rows[] = {
      {"ascii", " \t\n key \r\n", "key"},
      {"ascii controls", " \t\r\n\v\fkey \n", "key"},
      {"inner kept", "  a b  ", "a b"},
      {"no-break and ideographic spaces", "\xC2\xA0\xE3\x80\x80k e y\xE2\x80\xAF\xC2\x85", "k e y"},
      {"next line and separators", "\xC2\x85\xE2\x80\xA8k\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
       "k"},
      {"en quad to hair space", "\xE2\x80\x80\xE2\x80\x8Ak\xE1\x9A\x80", "k"},
      {"only white space", " \xE2\x80\x83 ", ""},
      {"blank only", " \xC2\xA0 ", ""},
      {"empty", "", ""},
      {"zero-width space is not white space", "\xE2\x80\x8Bk", "\xE2\x80\x8Bk"},
      {"non-ASCII letters kept", "\xC3\xA9k\xC3\xA9", "\xC3\xA9k\xC3\xA9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim_unicode_whitespace(row.input), row.expected);
  }
}

// Each maximal invalid subpart becomes one three-byte replacement sequence. A truncated sequence
// therefore yields one replacement, while the overlong, surrogate and out-of-range rows yield one
// replacement per byte: two, three and four.
TEST(TextUtilTest, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Row {
    const char* name;
    std::string_view input;
    std::string_view expected;
  };
  const Row rows[] = {
      {"valid", "caff\xC3\xA8", "caff\xC3\xA8"},
      {"valid path", "/home/\xC3\xA9", "/home/\xC3\xA9"},
      {"invalid byte",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
      {"truncated three-byte", "a\xE2\x82z", "a\xEF\xBF\xBDz"},
      {"only a truncated three-byte", "\xE2\x82", "\xEF\xBF\xBD"},
      {"truncated at end", "a\xF0\x9F\x98", "a\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8_lossy(row.input), row.expected);
    // Whatever the input, the lossy result must pass is_valid_utf8.
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(row.input)));
  }
}

// The limit counts scalar values, not bytes: a four-byte sequence counts as one, and a limit
// beyond the length returns the input whole.
TEST(TextUtilTest, CutCountsScalarValues) {
  EXPECT_EQ(cut_scalar_values("abc", 2), "ab");
  EXPECT_EQ(cut_scalar_values("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_scalar_values("ab", 600), "ab");
}

// With zero nanoseconds no fraction is written. Otherwise it is written with 3, 6 or 9 digits, the
// shortest that holds the value exactly: 120000000 gives .120, 123400000 gives .123400, and 100
// gives .000000100.
TEST(IdsTest, TimestampFractionRule) {
  struct Row {
    const char* name;
    long ns;
    const char* expected;
  } rows[] = {
      {"whole second", 0, "2026-03-05T09:07:02+00:00"},
      {"milliseconds", 120000000, "2026-03-05T09:07:02.120+00:00"},
      {"microseconds", 123400000, "2026-03-05T09:07:02.123400+00:00"},
      {"nanoseconds", 123456789, "2026-03-05T09:07:02.123456789+00:00"},
      {"100 ns", 100, "2026-03-05T09:07:02.000000100+00:00"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(rfc3339_utc(std::timespec{1772701622, row.ns}), row.expected);
  }
}

// Each of 200 ids must match the version-4 layout, with the variant digit one of 8, 9, a or b, and
// all 200 must be distinct.
TEST(IdsTest, VersionFourUuids) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = new_uuid_v4();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(BuiltInsTest, CategoriesAndPhrasesAsShipped) {
  const auto categories = default_categories();
  ASSERT_EQ(categories.size(), 8u);
  const char* ids[] = {
      "documentazione-tecnica", "specifica-progetto", "creazione-app-software", "articolo-blog",
      "email-formale",          "presentazione",      "note-riunione",          "generico"};
  const char* labels[] = {"Documentazione tecnica", "Specifica di progetto",
                          "Creazione App/Software", "Articolo / Blog post",
                          "Email formale",          "Presentazione / Slide",
                          "Note di riunione",       "Generico"};
  // These are byte counts, since size() counts UTF-8 bytes rather than characters.
  const std::size_t prompt_bytes[] = {307, 342, 402, 245, 163, 209, 211, 162};
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(categories[i].id, ids[i]);
    EXPECT_EQ(categories[i].label, labels[i]);
    EXPECT_EQ(categories[i].prompt.size(), prompt_bytes[i]);
    // No prompt may contain two spaces in a row.
    EXPECT_EQ(categories[i].prompt.find("  "), std::string::npos);
    // rfind with position 0 returning 0 is a starts-with check against the common opening of every
    // prompt.
    EXPECT_EQ(categories[i].prompt.rfind("Riscrivi il testo seguente in formato Markdown", 0), 0u);
  }
  const auto phrases = default_phrases();
  ASSERT_EQ(phrases.size(), 2u);
  EXPECT_EQ(phrases[0].id, "esempio-lingua");
  EXPECT_EQ(phrases[0].text.size(), 50u);
  EXPECT_EQ(phrases[0].position, "tail");
  EXPECT_EQ(phrases[1].id, "esempio-contesto");
  EXPECT_EQ(phrases[1].text.size(), 85u);
  EXPECT_EQ(phrases[1].position, "head");
  // Both built-in phrases ship disabled.
  EXPECT_FALSE(phrases[0].enabled || phrases[1].enabled);
}

}  // namespace
}  // namespace vellora
