/*
 * Tests the record writers on a StoreTest fixture, which supplies data_dir_, file() and read_file.
 * Files on disk are pretty JSON with two-space indentation and no trailing newline, while
 * list_json produces compact replies in the same member order. Exact bytes are checked, including
 * string escaping and sorted provider ids. A second test forces failures at the replace step, at
 * the temporary-file step and with the data directory gone, and checks what is left on disk each
 * time.
 */
#include <gtest/gtest.h>

#include "base/os_error.h"
#include "lib/categories.h"
#include "lib/history.h"
#include "lib/json_writer.h"
#include "lib/phrases.h"
#include "lib/records_store.h"
#include "lib/settings.h"
#include "unit/commands/store_fixture.h"

namespace vellora {
namespace {

using testing::read_file;

class RecordsWriterTest : public testing::StoreTest {};

TEST_F(RecordsWriterTest, PrettyLayoutByteForByte) {
  Settings settings;
  settings.providers["zeta"] = ProviderConfig{};
  ProviderConfig& alpha = settings.providers["alpha"];
  alpha.enabled = true;
  alpha.model = "m";
  settings.copy_context_text = "a\"b\\c\b\f\n\r\t\x01\x1f é";
  ASSERT_TRUE(write_settings_file(data_dir_, settings));
  EXPECT_EQ(read_file(file("settings.json")),
            "{\n"
            "  \"providers\": {\n"
            "    \"alpha\": {\n"
            "      \"enabled\": true,\n"
            "      \"api_key\": \"\",\n"
            "      \"model\": \"m\",\n"
            "      \"base_url\": \"\",\n"
            "      \"api_version\": \"\"\n"
            "    },\n"
            "    \"zeta\": {\n"
            "      \"enabled\": false,\n"
            "      \"api_key\": \"\",\n"
            "      \"model\": \"\",\n"
            "      \"base_url\": \"\",\n"
            "      \"api_version\": \"\"\n"
            "    }\n"
            "  },\n"
            "  \"active_provider\": \"\",\n"
            "  \"timeout_secs\": 120,\n"
            "  \"strict_markdown\": true,\n"
            "  \"copy_context_enabled\": true,\n"
            "  \"copy_context_text\": \"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f é\",\n"
            "  \"last_category\": \"\",\n"
            "  \"imported_legacy\": false\n"
            "}");

  ASSERT_TRUE(write_settings_file(data_dir_, Settings{}));
  // The first 20 bytes are exactly "{", newline, two spaces, "\"providers\": {}," which shows that
  // an empty provider map is written inline as {}.
  EXPECT_EQ(read_file(file("settings.json")).substr(0, 20), "{\n  \"providers\": {},");

  // An empty list is written as "[]", with no inner line breaks.
  ASSERT_TRUE(write_list_file(kPhraseList, data_dir_, {}));
  EXPECT_EQ(read_file(file("phrases.json")), "[]");
  ASSERT_TRUE(write_list_file(kCategoryList, data_dir_, {make_category("a", "A", "p")}));
  EXPECT_EQ(read_file(file("categories.json")),
            "[\n  {\n    \"id\": \"a\",\n    \"label\": \"A\",\n    \"prompt\": \"p\"\n  }\n]");
  // The write goes through "<name>.tmp", and that file is gone after a successful write.
  EXPECT_FALSE(std::filesystem::exists(file("categories.json.tmp")));
}

TEST_F(RecordsWriterTest, CompactRepliesKeepTheMemberOrder) {
  std::vector<Phrase> phrases{{"i", "t", true, "head"}};
  EXPECT_EQ(list_json(kPhraseList, phrases),
            R"([{"id":"i","text":"t","enabled":true,"position":"head"}])");
  HistoryEntry e{"1", "2", "c", "p", "m", "i", "s", "o", "t"};
  EXPECT_EQ(list_json(kHistoryList, {e}),
            R"([{"id":"1","created_at":"2","category":"c","provider":"p","model":"m",)"
            R"("input_text":"i","sent_text":"s","output_markdown":"o","title":"t"}])");
  EXPECT_EQ(list_json(kHistoryList, {}), "[]");
}

TEST_F(RecordsWriterTest, FailedWritesKeepTheOldFile) {
  ASSERT_TRUE(write_list_file(kHistoryList, data_dir_, {}));

  // The target cannot be replaced: a directory holds its name.
  std::filesystem::create_directory(file("phrases.json"));
  // Writing phrases.json.tmp succeeds, but putting it in place of a directory fails with EISDIR.
  // The message names the file and ends with the OS error text.
  auto blocked = write_list_file(kPhraseList, data_dir_, default_phrases());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Salvataggio di phrases.json non riuscito: " + os_error_text(EISDIR));
  // Pins the exact text that os_error_text gives for EISDIR.
  EXPECT_EQ(blocked.error(),
            "Salvataggio di phrases.json non riuscito: Is a directory (os error 21)");
  // The failed replace leaves the fully written temporary file behind.
  EXPECT_EQ(read_file(file("phrases.json.tmp")).substr(0, 1), "[");
  std::filesystem::remove(file("phrases.json"));
  // Once the directory is removed, a write both replaces the target and leaves no temporary file.
  ASSERT_TRUE(write_list_file(kPhraseList, data_dir_, {}));  // the next write replaces both
  EXPECT_EQ(read_file(file("phrases.json")), "[]");
  EXPECT_FALSE(std::filesystem::exists(file("phrases.json.tmp")));

  // The temporary file cannot be written (this works as root too, where mode
  // bits would not stop a write).
  std::filesystem::create_directory(file("history.json.tmp"));
  // history.json.tmp is a directory, so the write fails before any replace, and the earlier "[]"
  // file stays intact.
  auto unwritable = write_list_file(kHistoryList, data_dir_,
                                    {HistoryEntry{"1", "t", "", "", "", "", "", "", ""}});
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(),
            "Scrittura di history.json non riuscita: Is a directory (os error 21)");
  EXPECT_EQ(read_file(file("history.json")), "[]");

  // The data directory was removed: nothing is created.
  std::filesystem::remove_all(data_dir_);
  // The writer does not create a missing data directory, so the write fails with ENOENT.
  auto gone = write_settings_file(data_dir_, Settings{});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(),
            "Scrittura di settings.json non riuscita: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(data_dir_));
}

}  // namespace
}  // namespace vellora
