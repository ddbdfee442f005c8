/*
 * Checks the one-time import from the earlier product's directory, a sibling of data_dir_ under
 * root_, which runs when get_app_info is called. Each test writes the earlier files, calls
 * get_app_info, then looks at the reply's legacy_imported flag, the settings read back from disk
 * and the files in data_dir_. In every case the stored settings end with imported_legacy set. The
 * reply's flag is true where history, categories or a key were copied, and false on later calls.
 */
#include <gtest/gtest.h>

#include "lib/settings.h"
#include "unit/commands/store_fixture.h"
#include "unit/json_at.h"

namespace vellora {
namespace {

using testing::json_at;
using testing::read_file;
using testing::write_file;

class LegacyImportTest : public testing::StoreTest {
 protected:
  // Creates the earlier product's directory beside data_dir_ and returns it.
  std::filesystem::path legacy() {
    auto dir = root_ / "com.quintfold.prosewright";
    std::filesystem::create_directories(dir);
    return dir;
  }
  // Settings as they are on disk; an unreadable file fails the test and yields default Settings.
  Settings stored() {
    auto s = read_settings_file(data_dir_);
    EXPECT_TRUE(s.has_value());
    return s.value_or(Settings{});
  }
};

TEST_F(LegacyImportTest, FirstStartWithoutEarlierProduct) {
  auto info = call("get_app_info");
  ASSERT_TRUE(info.ok);
  // The exact reply, including the os member, so this expectation holds only on Linux.
  EXPECT_EQ(info.payload, R"({"version":"2.0.0","data_dir":")" + data_dir_.string() +
                              R"(","os":"linux","legacy_imported":false})");
  Settings s = stored();
  // With nothing to import the flag is still stored, so a later start does not search again.
  EXPECT_TRUE(s.imported_legacy);
  EXPECT_EQ(s.timeout_secs, 120u);
  EXPECT_TRUE(s.providers.empty());
}

TEST_F(LegacyImportTest, TakesOverHistoryCategoriesKeyAndTimeout) {
  const auto dir = legacy();
  write_file(dir / "history.json",
             R"([{"id":"1","created_at":"t","input_text":"in"},)"
             R"({"id":"2","created_at":"t","input_text":"in2","sent_text":"kept"}])");
  write_file(dir / "categories.json", R"([{"id":"c","label":"C","prompt":"p"}])");
  write_file(
      dir / "settings.json",
      "{\"gemini_api_key\":\" \\u00a0AIza-key\\n\",\"gemini_timeout_secs\":300,\"theme\":1}");
  const std::string legacy_history = read_file(dir / "history.json");

  auto first = call("get_app_info");
  EXPECT_EQ(json_at(first.payload, "/legacy_imported"), "true");
  // Members absent from the earlier entries become empty strings, and a missing sent_text takes
  // input_text (entry 1), while one that is present is kept (entry 2).
  EXPECT_EQ(
      call("load_history").payload,
      R"([{"id":"1","created_at":"t","category":"","provider":"","model":"","input_text":"in",)"
      R"("sent_text":"in","output_markdown":"","title":""},{"id":"2","created_at":"t",)"
      R"("category":"","provider":"","model":"","input_text":"in2","sent_text":"kept",)"
      R"("output_markdown":"","title":""}])");
  EXPECT_EQ(call("load_categories").payload, R"([{"id":"c","label":"C","prompt":"p"}])");
  Settings s = stored();
  EXPECT_EQ(s.providers["gemini"].api_key, "AIza-key");
  // A moved key enables the provider and makes it active when no provider was chosen.
  EXPECT_TRUE(s.providers["gemini"].enabled);
  EXPECT_EQ(s.active_provider, "gemini");
  EXPECT_EQ(s.timeout_secs, 300u);
  EXPECT_TRUE(s.imported_legacy);
  // The plain key must not appear in the settings file.
  EXPECT_EQ(read_file(data_dir_ / "settings.json").find("AIza-key"), std::string::npos);
  EXPECT_EQ(read_file(dir / "history.json"), legacy_history);  // only read

  const std::string history = read_file(data_dir_ / "history.json");
  auto second = call("get_app_info");
  // imported_legacy is now stored, so the second call imports nothing and leaves the history file
  // as it was.
  EXPECT_EQ(json_at(second.payload, "/legacy_imported"), "false");
  EXPECT_EQ(read_file(data_dir_ / "history.json"), history);
}

TEST_F(LegacyImportTest, Scenarios) {
  // imported covers only a moved key or copied categories; the copied history adds to it through
  // history_expected.
  struct Row {
    const char* name;
    const char* legacy_settings;    // nullptr: no file
    const char* legacy_categories;  // nullptr: no file
    const char* own_history;        // nullptr: no file
    const char* own_settings;       // nullptr: no file
    bool imported;
    std::uint64_t timeout;
    std::string gemini_key;  // "-" when there is no gemini entry
    std::string active;
  } rows[] = {
      {"empty category list is copied", nullptr, "[]", nullptr, nullptr, true, 120, "-", ""},
      {"own history, even unreadable, is kept", nullptr, nullptr, "{broken", nullptr, false, 120,
       "-", ""},
      {"white-space key moves nothing", R"({"gemini_api_key":"  \t"})", nullptr, nullptr, nullptr,
       false, 120, "-", ""},
      {"a gemini entry with a key keeps it", R"({"gemini_api_key":"new","gemini_timeout_secs":10})",
       nullptr, nullptr, R"({"providers":{"gemini":{"api_key":" "}},"active_provider":"openai"})",
       false, 10, " ", "openai"},
      {"timeout 9 is ignored", R"({"gemini_timeout_secs":9})", nullptr, nullptr, nullptr, false,
       120, "-", ""},
      {"timeout 5000 is taken unbounded", R"({"gemini_timeout_secs":5000})", nullptr, nullptr,
       nullptr, false, 5000, "-", ""},
      {"timeout not whole: nothing taken", R"({"gemini_api_key":"k","gemini_timeout_secs":60.0})",
       nullptr, nullptr, nullptr, false, 120, "-", ""},
      {"key moved keeps the chosen provider", R"({"gemini_api_key":"k"})", nullptr, nullptr,
       R"({"active_provider":"openai"})", true, 120, "k", "openai"},
      {"already imported: nothing runs", R"({"gemini_api_key":"k"})", "[]", nullptr,
       R"({"imported_legacy":true})", false, 120, "-", ""},
  };
  // Timeouts of 10 and 5000 are taken and 9 is ignored; 60.0 causes the whole earlier settings
  // file to be ignored, key included. An own gemini entry that already has a key, even " ", keeps
  // it while the timeout is still taken.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one fixture, so each row first removes the earlier directory and the three
    // own files.
    std::filesystem::remove_all(root_ / "com.quintfold.prosewright");
    for (const char* name : {"settings.json", "history.json", "categories.json"})
      std::filesystem::remove(data_dir_ / name);
    const auto dir = legacy();
    if (row.legacy_settings) write_file(dir / "settings.json", row.legacy_settings);
    if (row.legacy_categories) write_file(dir / "categories.json", row.legacy_categories);
    // Every row has an earlier history, so the flag also depends on whether that history is
    // copied.
    write_file(dir / "history.json", R"([{"id":"L","created_at":"t"}])");
    if (row.own_history) write_file(data_dir_ / "history.json", row.own_history);
    if (row.own_settings) write_file(data_dir_ / "settings.json", row.own_settings);
    // Only the last row marks the import as already done, detected by its settings text.
    const bool already = row.own_settings &&
                         std::string(row.own_settings).find("imported_legacy") != std::string::npos;
    // The history is copied only when there is no own history file and the import has not already
    // run.
    const bool history_expected = row.own_history == nullptr && !already;

    auto info = call("get_app_info");
    const bool imported = row.imported || history_expected;
    EXPECT_EQ(json_at(info.payload, "/legacy_imported"), imported ? "true" : "false");
    Settings s = stored();
    EXPECT_TRUE(s.imported_legacy);
    EXPECT_EQ(s.timeout_secs, row.timeout);
    EXPECT_EQ(s.active_provider, row.active);
    auto gemini = s.providers.find("gemini");
    // "-" stands for no gemini entry at all.
    EXPECT_EQ(gemini == s.providers.end() ? "-" : gemini->second.api_key, row.gemini_key);
    if (row.own_history) {
      EXPECT_EQ(read_file(data_dir_ / "history.json"), row.own_history);
    }
    // Categories are copied only when the import runs; an empty list is still copied, as "[]".
    if (row.legacy_categories && !already) {
      EXPECT_EQ(read_file(data_dir_ / "categories.json"), "[]");
    }
  }
}

TEST_F(LegacyImportTest, AFileNamedLikeTheEarlierDirectory) {
  // A regular file in place of the earlier directory counts as no earlier product: nothing is
  // copied, yet the flag is stored.
  write_file(root_ / "com.quintfold.prosewright", "not a directory");
  auto info = call("get_app_info");
  EXPECT_EQ(json_at(info.payload, "/legacy_imported"), "false");
  EXPECT_TRUE(stored().imported_legacy);
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "history.json"));
}

TEST_F(LegacyImportTest, RunsAgainWhenTheSettingsWriteFailed) {
  write_file(legacy() / "history.json", R"([{"id":"L","created_at":"t"}])");
  // A directory in the place of the temporary file the settings write uses makes that write fail;
  // the reply still reports an import, but no settings file is left.
  std::filesystem::create_directory(data_dir_ / "settings.json.tmp");
  EXPECT_EQ(json_at(call("get_app_info").payload, "/legacy_imported"), "true");
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "settings.json"));
  std::filesystem::remove(data_dir_ / "settings.json.tmp");
  // The history now exists and is not copied again; nothing else is left.
  EXPECT_EQ(json_at(call("get_app_info").payload, "/legacy_imported"), "false");
  // With the blocker gone, the second run stores the flag.
  EXPECT_TRUE(stored().imported_legacy);
}

}  // namespace
}  // namespace vellora
