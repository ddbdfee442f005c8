/*
 * Tests the record commands that keep settings, categories, phrases and history as JSON files in
 * the data directory, driven through the StoreTest fixture's call(). It covers clamping and
 * merging of saved settings, and sealing of API keys by the user key protector, including a
 * protector with another master key and a locked keyring. It also covers argument errors that
 * write nothing, odd page JSON, keeping an unreadable file beside its replacement, and seeding of
 * built-in lists. The rest covers history edits, memory held after long runs, concurrent saves and
 * failures of the directory itself. Tests that swap the process-wide protector with
 * set_user_key_protector put the fixture's protector_ back before they end.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <simdjson.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "lib/categories.h"
#include "lib/phrases.h"
#include "lib/settings.h"
#include "platform/key_protector.h"
#include "store_fixture.h"
#include "unit/json_at.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vellora {
namespace {

using testing::json_at;
using testing::json_text_at;
using testing::read_file;
using testing::write_file;

class RecordCommandsTest : public testing::StoreTest {
 protected:
  // Lists the data directory's entries sorted by name. Tests can then compare the exact set of
  // files a command left behind, kept copies and temporary names included.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(data_dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::string timeout_of(const std::string& reply) {
  // Returns the raw JSON text at /timeout_secs, or an empty string when it is absent. A missing
  // member thus fails the comparison like any wrong value.
  return json_at(reply, "/timeout_secs").value_or("");
}

TEST_F(RecordCommandsTest, SaveSettingsClampsTheTimeout) {
  // The rows probe both bounds: anything below 10 becomes 10 (0 and 9) and anything above 900
  // becomes 900 (901 and 5000). The values 10, 11, 899 and 900 pass unchanged.
  const std::pair<const char*, const char*> rows[] = {
      {"0", "10"},    {"9", "10"},    {"10", "10"},   {"11", "11"},
      {"899", "899"}, {"900", "900"}, {"901", "900"}, {"5000", "900"}};
  for (const auto& [sent, stored] : rows) {
    SCOPED_TRACE(sent);
    auto answer =
        call("save_settings", std::string(R"({"settings":{"timeout_secs":)") + sent + "}}");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(timeout_of(answer.payload), stored);
    // The clamped value is both returned and stored, so a fresh load shows the same number.
    EXPECT_EQ(timeout_of(call("load_settings").payload), stored);
  }
}

TEST_F(RecordCommandsTest, SaveSettingsKeepsTheStoredImportMark) {
  // Stored file missing: the page's value is stored.
  auto first = call("save_settings", R"({"settings":{"imported_legacy":true}})");
  ASSERT_TRUE(first.ok) << first.payload;
  EXPECT_EQ(json_at(first.payload, "/imported_legacy"), "true");
  // Readable file says true: false from the page is ignored.
  auto second =
      call("save_settings", R"({"settings":{"imported_legacy":false,"last_category":"x"}})");
  EXPECT_EQ(json_at(second.payload, "/imported_legacy"), "true");
  EXPECT_EQ(json_text_at(second.payload, "/last_category"), "x");
  // Unreadable file: the page's value wins again.
  write_file(file("settings.json"), R"({"timeout_secs":120.0,"imported_legacy":true})");
  auto third = call("save_settings", R"({"settings":{"imported_legacy":false}})");
  EXPECT_EQ(json_at(third.payload, "/imported_legacy"), "false");
}

// Keys come back in plain text in replies, but on disk they carry the sealed-key prefix and never
// the plain text. The gemini entry is given as an array, which is accepted in place of an object.
TEST_F(RecordCommandsTest, ApiKeysAreSealedAtRestAndPlainInReplies) {
  const std::string args =
      R"({"settings":{"providers":{"openai":{"enabled":true,"api_key":"sk-secret-1","_models":["a"]},)"
      R"("gemini":[true,""]}}})";
  auto saved = call("save_settings", args);
  ASSERT_TRUE(saved.ok) << saved.payload;
  EXPECT_EQ(json_text_at(saved.payload, "/providers/openai/api_key"), "sk-secret-1");
  const std::string on_disk = read_file(file("settings.json"));
  EXPECT_EQ(on_disk.find("sk-secret-1"), std::string::npos);
  EXPECT_TRUE(json_text_at(on_disk, "/providers/openai/api_key")
                  .value_or("")
                  .starts_with("vellora-key:v1:"));
  EXPECT_EQ(json_text_at(on_disk, "/providers/gemini/api_key"), "");  // an empty key stays empty
  // A load returns exactly what the save replied, so the plain key round-trips through its sealed
  // form.
  EXPECT_EQ(call("load_settings").payload, saved.payload);

  // A key typed into the file in the clear is read as is and sealed at the next start.
  write_file(file("settings.json"),
             R"({"providers":{"mistral":{"api_key":"clear-key"}},"imported_legacy":true})");
  EXPECT_EQ(json_text_at(call("load_settings").payload, "/providers/mistral/api_key"), "clear-key");
  // get_app_info is the start that rewrites the file and seals a key found in the clear. Loads
  // before it read the clear key as it is.
  ASSERT_TRUE(call("get_app_info").ok);
  const std::string rewritten = read_file(file("settings.json"));
  EXPECT_EQ(rewritten.find("clear-key"), std::string::npos);
  EXPECT_NE(rewritten.find("vellora-key:v1:"), std::string::npos);
  EXPECT_EQ(json_text_at(call("load_settings").payload, "/providers/mistral/api_key"), "clear-key");
}

TEST_F(RecordCommandsTest, KeySealedElsewhereSurvivesUnchanged) {
  ASSERT_TRUE(
      call("save_settings", R"({"settings":{"providers":{"openai":{"api_key":"k1"}}}})").ok);
  const std::string sealed_file = read_file(file("settings.json"));
  // Takes 60 characters from the prefix onward. That is enough of the sealed text to find it again
  // later without parsing.
  const std::string sealed_key = sealed_file.substr(sealed_file.find("vellora-key:v1:"), 60);
  // Another account's master key: the sealed text cannot be opened here.
  platform::KeyProtectorOptions other;
  other.app_id = "com.quintfold.vellora.test";
  other.fallback_dir = root_ / "other-config";
  other.use_secret_service = false;
  platform::set_user_key_protector(platform::make_key_protector(other));
  // It reads as no key (nothing here will open it) and is kept as stored,
  // also by a save that leaves it empty.
  auto loaded = call("load_settings");
  EXPECT_EQ(json_text_at(loaded.payload, "/providers/openai/api_key"), "");
  // A key that merely fails to open carries no api_key_locked mark. Only a locked keyring sets it,
  // as the next test shows.
  EXPECT_EQ(json_at(loaded.payload, "/providers/openai/api_key_locked"), std::nullopt);
  ASSERT_TRUE(call("get_app_info").ok);
  // A start under the foreign protector leaves the sealed text in place rather than clearing it.
  EXPECT_NE(read_file(file("settings.json")).find(sealed_key),
            std::string::npos);  // kept as stored
  // Saving back what was loaded, key empty, must not replace the sealed text with an empty key.
  ASSERT_TRUE(call("save_settings", R"({"settings":)" + loaded.payload + "}").ok);
  EXPECT_NE(read_file(file("settings.json")).find(sealed_key), std::string::npos);
  platform::set_user_key_protector(protector_);
  // With the fixture's protector back, the untouched sealed text opens to k1 again.
  EXPECT_EQ(json_text_at(call("load_settings").payload, "/providers/openai/api_key"), "k1");
}

// The keyring that holds the master key is locked: nothing opens, nothing is sealed.
class LockedKeyring final : public platform::KeyProtector {
 public:
  // Every seal fails with the save text, and every open fails with the read text. keyring_locked()
  // reporting true lets callers tell a locked keyring apart from a key that will not open.
  Result<std::string> protect(std::string_view, std::string_view) override {
    return fail(platform::keyring_locked_save_text());
  }
  Result<std::string> unprotect(std::string_view, std::string_view) override {
    return fail(platform::keyring_locked_text());
  }
  bool keyring_locked() override { return true; }
};

// Reads the stored api_key of provider id from a file's text, or an empty string when there is
// none.
std::string sealed_key_in(const std::string& file, const std::string& id) {
  return json_text_at(file, "/providers/" + id + "/api_key").value_or("");
}

// A key the locked keyring holds reaches the page as no key and a mark, is
// refused to a listing with the locked text, and is stored again exactly as it
// was by a save that leaves it empty; with the keyring open it is the key again.
TEST_F(RecordCommandsTest, AKeyInALockedKeyringIsNeitherShownNorLost) {
  ASSERT_TRUE(call("save_settings",
                   R"({"settings":{"providers":{"openai":{"enabled":true,"api_key":"sk-1"},)"
                   R"("custom":{"enabled":true,"base_url":"http://127.0.0.1:9"}},)"
                   R"("active_provider":"openai"}})")
                  .ok);
  // The start runs first, so the file is already in its sealed, rewritten form when captured as
  // before.
  ASSERT_TRUE(call("get_app_info").ok);
  const std::string before = read_file(file("settings.json"));
  ASSERT_TRUE(sealed_key_in(before, "openai").starts_with("vellora-key:v1:")) << before;

  platform::set_user_key_protector(std::make_shared<LockedKeyring>());
  ASSERT_TRUE(call("get_app_info").ok);
  // With the keyring locked, a start rewrites nothing: the file keeps every byte.
  EXPECT_EQ(read_file(file("settings.json")), before);
  const testing::Answer loaded = call("load_settings");
  EXPECT_EQ(loaded.payload.find("vellora-key"), std::string::npos) << loaded.payload;
  EXPECT_EQ(json_text_at(loaded.payload, "/providers/openai/api_key"), "");
  // The locked key reaches the page as an empty key plus the api_key_locked mark. The custom
  // provider holds no key, so it gets no mark.
  EXPECT_EQ(json_at(loaded.payload, "/providers/openai/api_key_locked"), "true");
  EXPECT_EQ(json_at(loaded.payload, "/providers/custom/api_key_locked"), std::nullopt);

  const testing::Answer listed =
      call("list_models",
           R"({"providerId":"openai","config":{"api_key":"","base_url":"http://127.0.0.1:9"}})");
  // Listing with the locked provider is refused, even though the page passes an empty key and its
  // own base URL.
  EXPECT_FALSE(listed.ok);
  EXPECT_EQ(listed.payload, "Il portachiavi dell'utente è bloccato: sbloccalo e riprova.");

  // The page sends back what it was given, with one change of its own.
  std::string echoed = loaded.payload;
  // 18 is the length of "last_category":"" (15 characters for the quoted name, 1 for the colon, 2
  // for the empty quotes). The replace swaps exactly that member for one naming note.
  echoed.replace(echoed.find(R"("last_category":"")"), 18, R"("last_category":"note")");
  const testing::Answer saved = call("save_settings", R"({"settings":)" + echoed + "}");
  ASSERT_TRUE(saved.ok) << saved.payload;
  EXPECT_EQ(saved.payload.find("vellora-key"), std::string::npos);
  EXPECT_EQ(json_at(saved.payload, "/providers/openai/api_key_locked"), "true");
  const std::string after = read_file(file("settings.json"));
  // The sealed text is stored again unchanged, the page's own change is stored too, and the
  // api_key_locked mark the page sent back is not written to disk.
  EXPECT_EQ(sealed_key_in(after, "openai"), sealed_key_in(before, "openai"));
  EXPECT_EQ(json_text_at(after, "/last_category"), "note");
  EXPECT_EQ(json_at(after, "/providers/openai/api_key_locked"), std::nullopt);

  // A key typed anew cannot be sealed: refused, the file as it was.
  const testing::Answer typed =
      call("save_settings", R"({"settings":{"providers":{"openai":{"api_key":"sk-2"}}}})");
  EXPECT_FALSE(typed.ok);
  EXPECT_EQ(typed.payload, platform::keyring_locked_save_text());
  // A refused save leaves the file byte for byte as it was.
  EXPECT_EQ(read_file(file("settings.json")), after);

  platform::set_user_key_protector(protector_);
  // Once the keyring is open again, the same sealed text opens to sk-1 and the mark disappears.
  const testing::Answer open = call("load_settings");
  EXPECT_EQ(json_text_at(open.payload, "/providers/openai/api_key"), "sk-1");
  EXPECT_EQ(json_at(open.payload, "/providers/openai/api_key_locked"), std::nullopt);
}

// While the earlier product's key waits for the keyring, the page is not told
// of an import: it is told once, at the start that takes the key over.
TEST_F(RecordCommandsTest, TheImportIsReportedOnceTheKeyIsStored) {
  // An earlier product's settings, holding a key, and its history are placed in a directory under
  // root_ for the start to import.
  const auto legacy = root_ / "com.quintfold.prosewright";
  std::filesystem::create_directories(legacy);
  write_file(legacy / "settings.json", R"({"gemini_api_key":"g-legacy"})");
  write_file(legacy / "history.json", R"([{"id":"L","created_at":"t"}])");
  const auto imported = [&] {
    // Each call is a start that reports whether it imported. A missing member reads as empty and
    // fails the comparisons.
    return json_at(call("get_app_info").payload, "/legacy_imported").value_or("");
  };
  platform::set_user_key_protector(std::make_shared<LockedKeyring>());
  // While the keyring is locked, the history is taken over but the key is not. Starts go on
  // reporting false, and settings.json gets no gemini entry.
  EXPECT_EQ(imported(), "false");
  EXPECT_TRUE(std::filesystem::exists(file("history.json")));
  EXPECT_EQ(json_at(read_file(file("settings.json")), "/providers/gemini"), std::nullopt);
  EXPECT_EQ(imported(), "false");
  platform::set_user_key_protector(protector_);
  // The first start able to seal the key stores it and reports true. The next start reports false,
  // so the import is reported once.
  EXPECT_EQ(imported(), "true");
  EXPECT_EQ(json_text_at(call("load_settings").payload, "/providers/gemini/api_key"), "g-legacy");
  EXPECT_EQ(imported(), "false");
}

// Each row fails with a message naming the first bad argument. files() stays empty after each, so
// a failed parse writes nothing, not even a seeded list. The provider row's error speaks of a
// string without echoing sk-x, while the phrase rows quote their strings.
TEST_F(RecordCommandsTest, BadArgumentsAnswerAndTouchNoFile) {
  struct Row {
    const char* name;
    const char* command;
    const char* args;
    const char* error;
  } rows[] = {
      {"arguments not an object", "save_settings", "[1]",
       "invalid args `settings` for command `save_settings`: missing field `settings`"},
      {"settings null", "save_settings", R"({"settings":null})",
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct "
       "Settings"},
      {"provider entry a text, not echoed", "save_settings",
       R"({"settings":{"providers":{"a":"sk-x"}}})",
       "invalid args `settings` for command `save_settings`: invalid type: string, expected struct "
       "ProviderConfig"},
      {"six provider values", "save_settings",
       R"({"settings":{"providers":{"a":[true,"","","","",""]}}})",
       "invalid args `settings` for command `save_settings`: invalid length 6, expected struct "
       "ProviderConfig with 5 elements"},
      {"timeout as a fraction", "save_settings", R"({"settings":{"timeout_secs":120.5}})",
       "invalid args `settings` for command `save_settings`: invalid type: floating point, "
       "expected u64"},
      {"category without prompt", "save_categories", R"({"categories":[{"id":"a","label":"A"}]})",
       "invalid args `categories` for command `save_categories`: missing field `prompt`"},
      {"category a number", "save_categories", R"({"categories":[1]})",
       "invalid args `categories` for command `save_categories`: invalid type: integer `1`, "
       "expected struct Category"},
      {"categories not a list", "save_categories", R"({"categories":{}})",
       "invalid args `categories` for command `save_categories`: invalid type: map, expected a "
       "sequence"},
      {"phrase enabled as text", "save_phrases",
       R"({"phrases":[{"id":"a","text":"t","enabled":"no"}]})",
       "invalid args `phrases` for command `save_phrases`: invalid type: string \"no\", expected a "
       "boolean"},
      {"phrase a text", "save_phrases", R"({"phrases":["x"]})",
       "invalid args `phrases` for command `save_phrases`: invalid type: string \"x\", expected "
       "struct Phrase"},
      {"history without category and title", "save_history_entry",
       R"({"provider":"p","model":"m","inputText":"i","sentText":"s","outputMarkdown":"o"})",
       "invalid args `category` for command `save_history_entry`: missing field `category`"},
      {"history without title", "save_history_entry",
       R"({"category":"c","provider":"p","model":"m","inputText":"i","sentText":"s","outputMarkdown":"o"})",
       "invalid args `title` for command `save_history_entry`: missing field `title`"},
      {"delete with a number", "delete_history_entry", R"({"id":7})",
       "invalid args `id` for command `delete_history_entry`: invalid type: integer `7`, expected "
       "a string"},
      {"export content a number", "export_text_file", R"({"path":"/tmp/x","content":5})",
       "invalid args `content` for command `export_text_file`: invalid type: integer `5`, expected "
       "a string"},
      {"cancel not JSON", "cancel_request", "nonsense",
       "invalid args `requestId` for command `cancel_request`: missing field `requestId`"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // When both category and title are missing, category is reported, so it is read before title.
    auto answer = call(row.command, row.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, row.error);
    EXPECT_TRUE(files().empty());
  }
  // Commands without arguments do not mind arguments that are not an object.
  EXPECT_TRUE(call("load_history", "[]").ok);
  EXPECT_TRUE(call("load_history", R"({"requestId":"x"})").ok);
}

// What the page's JSON can carry: half a surrogate pair where a title was cut
// after 70 UTF-16 units, and numbers beyond 64 bits in members no command reads.
TEST_F(RecordCommandsTest, PageTextsWithHalfPairsAndHugeNumbersAreRead) {
  struct Row {
    const char* name;
    const char* command;
    std::string args;
    std::string file;      // the file that must then exist
    std::string expected;  // a piece of that file
  };
  // 69 letters plus the high half make the 70 UTF-16 units described above. inputText keeps the
  // full pair, while title ends on the lone half.
  const std::string a69(69, 'A');
  const Row rows[] = {
      {"title cut inside a pair", "save_history_entry",
       R"({"category":"Generico","provider":"manuale","model":"","inputText":")" + a69 +
           R"(\ud83d\ude00 coda","sentText":"s","outputMarkdown":"o","title":")" + a69 +
           R"(\ud83d"})",
       "history.json", "\"title\": \"" + a69 + "\xEF\xBF\xBD\""},
      {"export path and content with half pairs", "export_text_file",
       R"({"path":")" + (root_ / "out").string() + R"(\udc00.md","content":"x\ud83d"})",
       "../out\xEF\xBF\xBD.md", "x\xEF\xBF\xBD"},
      {"settings with an unread huge number", "save_settings",
       R"({"settings":{"providers":{"openai":{"_models":[1e999,123456789012345678901234567890]}},)"
       R"("last_category":"c\udbff"},"extra":-1e999})",
       "settings.json", "\"last_category\": \"c\xEF\xBF\xBD\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto answer = call(row.command, row.args);
    ASSERT_TRUE(answer.ok) << answer.payload;
    // Reading the file, and not only the reply, shows that the replacement bytes are what is
    // written.
    EXPECT_NE(read_file(data_dir_ / row.file).find(row.expected), std::string::npos)
        << read_file(data_dir_ / row.file);
  }
}

TEST_F(RecordCommandsTest, AnUnreadableFileIsKeptBeforeAWriteReplacesIt) {
  const std::string entry =
      R"({"category":"c","provider":"p","model":"m","inputText":"i","sentText":"s",)"
      R"("outputMarkdown":"o","title":"t"})";
  struct Row {
    const char* name;
    const char* file;
    const char* unreadable;
    const char* command;
    std::string args;
  };
  const Row rows[] = {
      {"history save", "history.json", R"([{"id":"a","created_at":"t","title":5}])",
       "save_history_entry", entry},
      {"history delete", "history.json", R"([{"id":"a","created_at":"t","model":null}])",
       "delete_history_entry", R"({"id":"a"})"},
      {"history clear", "history.json", R"([{"id":"a"}])", "clear_history", "{}"},
      {"categories seeded", "categories.json", "[null]", "load_categories", "{}"},
      {"categories saved", "categories.json", R"([{"id":"a","label":"A"}])", "save_categories",
       R"({"categories":[{"id":"b","label":"B","prompt":"P"}]})"},
      {"phrases seeded", "phrases.json", R"([{"id":"a","text":"t","enabled":"yes"}])",
       "load_phrases", "{}"},
      {"phrases saved", "phrases.json", "[1]", "save_phrases", R"({"phrases":[]})"},
      {"settings saved", "settings.json", R"({"timeout_secs":120.0})", "save_settings",
       R"({"settings":{}})"},
      {"settings rewritten at the start", "settings.json", "\xEF\xBB\xBF{}", "get_app_info", "{}"},
  };
  const std::regex kept_name(R"(.*\.unreadable-\d{8}T\d{6}Z(-\d+)?)");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty directory, so kept copies from earlier rows do not count.
    std::filesystem::remove_all(data_dir_);
    std::filesystem::create_directories(data_dir_);
    // Twice: the second copy sits beside the first and never replaces it.
    std::vector<std::string> contents;
    for (int round = 0; round < 2; ++round) {
      // Round 0 writes the bytes plus one space and round 1 the bytes plus two, for example "[1] "
      // and then "[1]  ". The two copies differ, and both must survive.
      const std::string bytes = row.unreadable + std::string(round, ' ') + " ";
      write_file(file(row.file), bytes);
      contents.push_back(bytes);
      auto answer = call(row.command, row.args);
      EXPECT_TRUE(answer.ok) << answer.payload;
      // Each command must replace the unreadable bytes with a file of its own.
      EXPECT_NE(read_file(file(row.file)), bytes);
    }
    std::vector<std::string> kept;
    for (const std::string& name : files()) {
      if (name.rfind(std::string(row.file) + ".unreadable-", 0) != 0) continue;
      EXPECT_TRUE(std::regex_match(name, kept_name)) << name;
      kept.push_back(read_file(file(name)));
    }
    std::sort(kept.begin(), kept.end());
    // Round 1's bytes are round 0's plus a trailing space, so after sorting, both lists come out
    // in round order.
    EXPECT_EQ(kept, contents);
    // No temporary file is left behind once the replacement is in place.
    for (const std::string& name : files())
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST_F(RecordCommandsTest, OnlyAnUnreadableFileIsKept) {
  // This history is unreadable because its title is a number.
  write_file(file("history.json"), R"([{"id":"a","created_at":"t","title":5}])");
  EXPECT_EQ(call("load_history").payload, "[]");  // reading alone keeps and writes nothing
  write_file(file("categories.json"), "[]");      // readable, though empty
  EXPECT_TRUE(call("load_categories").ok);
  EXPECT_TRUE(call("load_phrases").ok);  // no file at all
  EXPECT_TRUE(call("save_settings", R"({"settings":{}})").ok);
  EXPECT_TRUE(call("save_settings", R"({"settings":{}})").ok);  // readable now
  // Only a write replaces an unreadable file, and only an unreadable one is kept. Here no
  // .unreadable- copy appears: the history load only reads, both categories (empty but readable)
  // and phrases (no file) are seeded without a copy, and the first save creates settings.json,
  // which the second finds readable.
  EXPECT_EQ(files(), (std::vector<std::string>{"categories.json", "history.json", "phrases.json",
                                               "settings.json"}));
}

TEST_F(RecordCommandsTest, CategoriesSeedOnceAndRefuseAnEmptyList) {
  // The first load writes the built-ins and answers them; a second load reads the same list back.
  const std::string builtins = list_json(kCategoryList, default_categories());
  EXPECT_EQ(call("load_categories").payload, builtins);
  EXPECT_EQ(files(), std::vector<std::string>{"categories.json"});
  EXPECT_EQ(call("load_categories").payload, builtins);

  const char* two =
      R"({"categories":[{"id":"x","label":"X","prompt":"p","extra":1},["x","Y",""]]})";
  auto saved = call("save_categories", two);
  ASSERT_TRUE(saved.ok) << saved.payload;
  // Unknown members such as extra are dropped, the array form is accepted, and two categories may
  // share the id x.
  EXPECT_EQ(saved.payload,
            R"([{"id":"x","label":"X","prompt":"p"},{"id":"x","label":"Y","prompt":""}])");
  const std::string stored = read_file(file("categories.json"));
  auto refused = call("save_categories", R"({"categories":[]})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "Deve rimanere almeno una categoria.");
  // Refusing an empty list leaves the stored file as it was.
  EXPECT_EQ(read_file(file("categories.json")), stored);
  // default_categories answers the built-ins without writing, so the saved list stays in force.
  EXPECT_EQ(call("default_categories").payload, builtins);
  EXPECT_EQ(read_file(file("categories.json")), stored);
  EXPECT_EQ(call("load_categories").payload, saved.payload);

  write_file(file("categories.json"), "[]");
  EXPECT_EQ(call("load_categories").payload, builtins);
  // A stored empty list counts as nothing to keep: the load seeds the built-ins again and writes
  // them indented by two spaces.
  EXPECT_EQ(read_file(file("categories.json")).substr(0, 12), "[\n  {\n    \"i");
}

TEST_F(RecordCommandsTest, PhrasesSeedOnlyWithoutAReadableFile) {
  const std::string builtins = list_json(kPhraseList, default_phrases());
  // Phrases are seeded when there is no file or an unreadable one, and esempio-lingua comes before
  // esempio-contesto in the built-ins.
  EXPECT_EQ(call("load_phrases").payload, builtins);
  EXPECT_NE(builtins.find("esempio-lingua"), std::string::npos);
  EXPECT_LT(builtins.find("esempio-lingua"), builtins.find("esempio-contesto"));
  auto saved = call("save_phrases", R"({"phrases":[{"id":"a","text":"t"}]})");
  // A phrase given only id and text is stored with enabled false and position tail.
  EXPECT_EQ(saved.payload, R"([{"id":"a","text":"t","enabled":false,"position":"tail"}])");
  EXPECT_EQ(call("save_phrases", R"({"phrases":[]})").payload, "[]");
  // Unlike categories, an empty phrase list is accepted and stored as [].
  EXPECT_EQ(read_file(file("phrases.json")), "[]");
  EXPECT_EQ(call("load_phrases").payload, "[]");
  write_file(file("phrases.json"), R"([{"id":"a","text":"t","enabled":"yes"}])");
  // Enabled given as text makes the file unreadable, so the built-ins come back.
  EXPECT_EQ(call("load_phrases").payload, builtins);
}

TEST_F(RecordCommandsTest, HistoryAppendsDeletesAndClears) {
  const std::string entry =
      R"({"category":"Generico","provider":"manuale","model":"","inputText":"in","sentText":"sent",)"
      R"("outputMarkdown":"# out","title":"T"})";
  // An empty history answers [] without creating a file.
  EXPECT_EQ(call("load_history").payload, "[]");
  EXPECT_TRUE(files().empty());
  auto one = call("save_history_entry", entry);
  ASSERT_TRUE(one.ok) << one.payload;
  auto two = call("save_history_entry", entry);
  simdjson::dom::parser parser;
  // Each save answers the whole history. Parsing the second reply gives two entries with distinct
  // ids.
  simdjson::dom::array list = parser.parse(two.payload).get_array();
  ASSERT_EQ(list.size(), 2u);
  const std::string first_id(std::string_view(list.at(0)["id"]));
  const std::string second_id(std::string_view(list.at(1)["id"]));
  EXPECT_NE(first_id, second_id);
  // The first reply minus its closing bracket is a prefix of the second, so the older entry comes
  // first and unchanged.
  EXPECT_EQ(two.payload.rfind(one.payload.substr(0, one.payload.size() - 1), 0),
            0u);  // older first
  const std::string created(std::string_view(list.at(1)["created_at"]));
  // created_at ends in +00:00, and the camelCase arguments are stored as snake_case members.
  EXPECT_EQ(created.substr(created.size() - 6), "+00:00");
  EXPECT_EQ(std::string_view(list.at(1)["sent_text"]), "sent");
  EXPECT_EQ(std::string_view(list.at(1)["output_markdown"]), "# out");

  auto none_removed = call("delete_history_entry", R"({"id":"no-such-id"})");
  // Deleting an unknown id changes nothing and still answers the full list.
  EXPECT_EQ(none_removed.payload, two.payload);
  write_file(file("history.json"),
             R"([{"id":"d","created_at":"t"},{"id":"k","created_at":"t"},["d","t2"]])");
  // Deleting d removes every entry with that id, including the one in array form. The kept entry
  // is filled out with empty members.
  auto kept = call("delete_history_entry", R"({"id":"d"})");
  EXPECT_EQ(kept.payload,
            R"([{"id":"k","created_at":"t","category":"","provider":"","model":"","input_text":"",)"
            R"("sent_text":"","output_markdown":"","title":""}])");
  // The filled-out form is written back to the file, not only returned in the reply.
  EXPECT_EQ(json_text_at(read_file(file("history.json")), "/0/title"), "");
  EXPECT_EQ(call("clear_history").payload, "[]");
  // Clearing writes [] rather than removing the file.
  EXPECT_EQ(read_file(file("history.json")), "[]");
}

// A long history as the page knows it: `count` entries of about 2.8 KB.
std::string long_history(int count) {
  // Each entry holds nine 290-character runs (9 × 290 = 2610 bytes) plus its short members, giving
  // the roughly 2.8 KB per entry stated above.
  const std::string para(290, 'x');
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    const std::string n = std::to_string(i);
    out += R"({"id":"e)" + n + R"(","created_at":"2026-01-01T00:00:00+00:00","category":"Email",)" +
           R"("provider":"manuale","model":"","input_text":")" + n + para + para + para +
           R"(","sent_text":")" + para + para + para + R"(","output_markdown":"# )" + n + para +
           para + para + R"(","title":"Nota )" + n + "\"}";
  }
  return out + "]";
}

// Counts the entries in a reply that is a JSON array. An error text does not parse as an array, so
// it counts 0.
std::size_t entries_in(const std::string& reply) {
  simdjson::dom::parser parser;
  simdjson::dom::array list;
  if (parser.parse(reply).get_array().get(list) != simdjson::SUCCESS) return 0;
  return list.size();
}

// Saves and deletes in a long history keep nothing once answered: nothing
// unreachable (LeakSanitizer, in the sanitizer build) and nothing still held
// (the allocator's count, elsewhere).
TEST_F(RecordCommandsTest, SavesAndDeletesInALongHistoryKeepNothing) {
  // 4000 entries of about 2.8 KB make a history file of about 11 MB.
  constexpr int kEntries = 4000;
  constexpr int kRounds = 4;
  write_file(file("history.json"), long_history(kEntries));
  const std::string entry =
      R"({"category":"Email","provider":"manuale","model":"","inputText":"in","sentText":"in",)"
      R"("outputMarkdown":"# out","title":"T"})";
  // Each round saves one entry and deletes the original e<i>, so the history returns to 4000
  // entries and every round deletes a different one.
  auto round = [&](int i) {
    const testing::Answer saved = call("save_history_entry", entry);
    ASSERT_TRUE(saved.ok) << saved.payload.substr(0, 200);
    EXPECT_EQ(entries_in(saved.payload), std::size_t{kEntries} + 1);
    const testing::Answer deleted =
        call("delete_history_entry", R"({"id":"e)" + std::to_string(i) + R"("})");
    ASSERT_TRUE(deleted.ok) << deleted.payload.substr(0, 200);
    EXPECT_EQ(entries_in(deleted.payload), std::size_t{kEntries});
  };
  round(0);  // the first use sets up what lives for the whole program
  // mallinfo2 reports bytes in use: uordblks for ordinary heap chunks and hblkhd for mmapped
  // blocks. Their sum taken before and after the rounds measures what stays allocated.
  const struct mallinfo2 before = mallinfo2();
  for (int i = 1; i <= kRounds; ++i)
    round(i);
  const struct mallinfo2 after = mallinfo2();
#if defined(__SANITIZE_ADDRESS__)
  (void)before;
  (void)after;
  // Under AddressSanitizer, the recoverable leak check reports leaks without ending the process,
  // and a nonzero result fails the test.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (see above)";
#else
  // Each round passes about 45 MB through the allocator: the history read,
  // written and answered.
  const auto held = [](const struct mallinfo2& m) {
    return static_cast<std::ptrdiff_t>(m.uordblks + m.hblkhd);
  };
  // Less than 1 MiB (1 << 20 bytes) may stay held after the four rounds, against about 45 MB
  // passing through each round.
  EXPECT_LT(held(after) - held(before), std::ptrdiff_t{1} << 20)
      << "still allocated after " << kRounds << " saves and deletes";
#endif
}

// Eight threads each save twelve entries with unique titles, and every third save is followed by a
// settings load. Afterwards each of the 96 titles must appear exactly once, so no concurrent save
// lost or doubled another's entry.
TEST_F(RecordCommandsTest, ConcurrentSavesLoseNoEntry) {
  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string title = std::to_string(t) + "-" + std::to_string(i);
        auto answer =
            call("save_history_entry",
                 R"({"category":"","provider":"","model":"","inputText":"","sentText":"",)"
                 R"("outputMarkdown":"","title":")" +
                     title + "\"}");
        EXPECT_TRUE(answer.ok) << answer.payload;
        if (i % 3 == 0) {
          EXPECT_TRUE(call("load_settings").ok);
        }
      }
    });
  for (auto& t : threads)
    t.join();
  const std::string all = call("load_history").payload;
  simdjson::dom::parser parser;
  std::set<std::string> titles;
  // Every reply is the full history, so a single load after the joins sees all the entries.
  for (simdjson::dom::element entry : simdjson::dom::array(parser.parse(all).get_array()))
    titles.insert(std::string(std::string_view(entry["title"])));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(titles.count(std::to_string(t) + "-" + std::to_string(i)), 1u);
  EXPECT_EQ(titles.size(), std::size_t{kThreads * kEach});
}

// With the data directory gone, loads that only read answer defaults: timeout 120 and an empty
// history. Commands that must write, including the category and phrase seeding, fail with the
// system's error text. Nothing recreates the directory, not even get_app_info, which still
// succeeds and reports no import.
TEST_F(RecordCommandsTest, RemovedDataDirectory) {
  std::filesystem::remove_all(data_dir_);
  const std::string missing = "No such file or directory (os error 2)";
  EXPECT_EQ(json_at(call("load_settings").payload, "/timeout_secs"), "120");
  EXPECT_EQ(call("load_history").payload, "[]");
  EXPECT_EQ(call("load_categories").payload,
            "Scrittura di categories.json non riuscita: " + missing);
  EXPECT_EQ(call("load_phrases").payload, "Scrittura di phrases.json non riuscita: " + missing);
  EXPECT_EQ(call("save_settings", R"({"settings":{}})").payload,
            "Scrittura di settings.json non riuscita: " + missing);
  EXPECT_EQ(call("clear_history").payload, "Scrittura di history.json non riuscita: " + missing);
  auto info = call("get_app_info");
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(json_at(info.payload, "/legacy_imported"), "false");
  EXPECT_FALSE(std::filesystem::exists(data_dir_));
}

TEST_F(RecordCommandsTest, ANonFileAtTheNameReadsAsAbsent) {
  // A FIFO at settings.json and a directory at history.json must both read as no file, so the
  // loads answer their defaults.
  ASSERT_EQ(::mkfifo(file("settings.json").c_str(), 0600), 0);  // must not block the read
  std::filesystem::create_directory(file("history.json"));
  EXPECT_EQ(json_at(call("load_settings").payload, "/timeout_secs"), "120");
  EXPECT_EQ(call("load_history").payload, "[]");
}

// A directory at history.json.tmp stops the write through the temporary name. The error carries
// the system's text, and the old history stays untouched.
TEST_F(RecordCommandsTest, UnreplaceableTargetKeepsTheOldFile) {
  ASSERT_TRUE(call("save_history_entry",
                   R"({"category":"","provider":"","model":"","inputText":"","sentText":"",)"
                   R"("outputMarkdown":"","title":"old"})")
                  .ok);
  const std::string before = read_file(file("history.json"));
  // Something that is not a file stands at the temporary name.
  std::filesystem::create_directory(file("history.json.tmp"));
  auto failed = call("clear_history");
  EXPECT_EQ(failed.payload, "Scrittura di history.json non riuscita: Is a directory (os error 21)");
  EXPECT_EQ(read_file(file("history.json")), before);
}

}  // namespace
}  // namespace vellora
