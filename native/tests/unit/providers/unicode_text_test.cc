#include "providers/unicode_text.h"
#include "lib/text_util.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(UnicodeText, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  struct Row {
    const char* name;
    std::string_view input;
    std::string_view expected;
  };
  const Row rows[] = {
      {"ascii", " \t\r\n\v\fkey \n", "key"},
      {"inner kept", "  a b  ", "a b"},
      {"nbsp and ideographic", "\xC2\xA0k\xE3\x80\x80", "k"},
      {"next line and separators", "\xC2\x85\xE2\x80\xA8k\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
       "k"},
      {"en quad to hair space", "\xE2\x80\x80\xE2\x80\x8Ak\xE1\x9A\x80", "k"},
      {"zero width space is no white space", "\xE2\x80\x8Bk", "\xE2\x80\x8Bk"},
      {"blank only", " \xC2\xA0 ", ""},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim_unicode_whitespace(row.input), row.expected);
  }
}

TEST(UnicodeText, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Row {
    const char* name;
    std::string_view input;
    std::string_view expected;
  };
  const Row rows[] = {
      {"valid", "caff\xC3\xA8", "caff\xC3\xA8"},
      {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
      {"truncated three-byte", "a\xE2\x82z", "a\xEF\xBF\xBDz"},
      {"truncated at end", "a\xF0\x9F\x98", "a\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8_lossy(row.input), row.expected);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(row.input)));
  }
}

TEST(UnicodeText, CutCountsScalarValues) {
  EXPECT_EQ(cut_scalar_values("abc", 2), "ab");
  EXPECT_EQ(cut_scalar_values("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_scalar_values("ab", 600), "ab");
}

}  // namespace
}  // namespace vellora
