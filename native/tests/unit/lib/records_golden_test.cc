// Each record file, written with every member set, byte for byte against a
// file kept in tests/data/records/, and each of those files read back to the
// values it was written from. The kept files are the stored format: a change
// that alters one of them changes what users have on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lib/categories.h"
#include "lib/history.h"
#include "lib/json_writer.h"
#include "lib/phrases.h"
#include "lib/settings.h"
#include "unit/commands/store_fixture.h"

namespace vellora {
namespace {

using testing::read_file;
using testing::write_file;

// Every kind of character the writer treats apart: the two escaped with a
// reverse solidus, the five short escapes, NUL and the other controls (six-
// character escapes), and what passes unchanged (solidus, DEL, two-, three-
// and four-byte UTF-8, the line separator).
const std::string kAwkward = std::string("q\" b\\ s/ \b\f\n\r\t ") + std::string(1, '\0') +
                             "\x01\x1f\x7f é 中文 😀 \u2028 end";

std::string golden(std::string_view name) {
  return read_file(std::filesystem::path(VELLORA_TEST_DATA_DIR) / "records" / name);
}

auto members(const ProviderConfig& c) {
  return std::tie(c.enabled, c.api_key, c.model, c.base_url, c.api_version, c.unopened_key,
                  c.keyring_locked);
}
auto members(const Category& c) {
  return std::tie(c.id, c.label, c.prompt);
}
auto members(const Phrase& p) {
  return std::tie(p.id, p.text, p.enabled, p.position);
}
auto members(const HistoryEntry& e) {
  return std::tie(e.id, e.created_at, e.category, e.provider, e.model, e.input_text, e.sent_text,
                  e.output_markdown, e.title);
}
auto members(const HistoryEntryView& e) {
  return std::tie(e.id, e.created_at, e.category, e.provider, e.model, e.input_text, e.sent_text,
                  e.output_markdown, e.title);
}

template <class T, class U>
void expect_same_list(const std::vector<T>& got, const std::vector<U>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(members(got[i]) == members(expected[i]));
  }
}

// Keys in their stored (protected) form are written as they are, so the file
// does not depend on a master key.
Settings full_settings() {
  Settings s;
  ProviderConfig& open = s.providers["anthropic"];
  open.enabled = true;
  open.api_key = "vellora-key:v1:c2VhbGVkIGtleQ==";
  open.model = "claude-" + kAwkward;
  open.base_url = "https://example.invalid/v1?a=1&b=\\2";
  open.api_version = "2024-06-01 é";
  ProviderConfig& locked = s.providers["azure"];  // a key the locked keyring holds
  locked.unopened_key = "vellora-key:v1:bG9ja2VkIGF3YXk=";
  locked.keyring_locked = true;
  locked.model = "deployment";
  s.providers["zeta-é"];  // every member at its default
  s.providers[kAwkward].enabled = true;
  s.providers[""].base_url = "http://localhost:11434";
  s.active_provider = "azure";
  s.timeout_secs = 18446744073709551615u;
  s.strict_markdown = false;
  s.copy_context_enabled = false;
  s.copy_context_text = kAwkward;
  s.last_category = "note-riunione";
  s.imported_legacy = true;
  return s;
}

std::vector<Category> full_categories() {
  return {make_category("documentazione-tecnica", "Documentazione tecnica", kAwkward),
          make_category("", "", ""), make_category(kAwkward, "Perché sì", "p")};
}

std::vector<Phrase> full_phrases() {
  return {Phrase{"esempio-lingua", kAwkward, true, "head"},
          Phrase{"p2", "Contesto: verrà usato", false, "tail"}, Phrase{"", "", true, "mezzo ✓"}};
}

std::vector<HistoryEntry> full_history() {
  return {HistoryEntry{"0f8fad5b-d9cb-469f-a165-70867728950e", "2026-03-05T09:07:02+00:00",
                       "Note di riunione", "openai", "gpt-4o", "input " + kAwkward,
                       "sent " + kAwkward, "# Titolo\n\n- punto \"uno\"\n", "Verbale è"},
          HistoryEntry{"7c9e6679-7425-40de-944b-e07fc1f90ae7", "2026-03-05T09:07:02.123400+00:00",
                       kAwkward, "manuale", "", "", "", "", ""}};
}

class RecordsGoldenTest : public testing::StoreTest {
 protected:
  // Writes `records` as the list's file and as a reply, each against its kept
  // copy ("<name>.json", "<name>.reply.json"); then reads the kept file back
  // as the commands do (and, for records that own their texts, as the import
  // does), expecting `values`.
  template <class T, class U>
  void check_list(const RecordList<T>& list, const std::vector<T>& records,
                  const std::vector<U>& values) {
    const std::string name(list.file_name);
    std::filesystem::remove(file(name));
    ASSERT_TRUE(write_list_file(list, data_dir_, records));
    EXPECT_EQ(read_file(file(name)), golden(name));
    EXPECT_EQ(
        list_json(list, records),
        golden(name.substr(0, name.size() - std::string_view(".json").size()) + ".reply.json"));

    write_file(file(name), golden(name));
    StoredList<T> stored(list, data_dir_);
    ASSERT_TRUE(stored.read);
    expect_same_list(stored.entries, values);
    if constexpr (std::is_same_v<T, U>) {
      auto read = read_list_file(list, data_dir_);
      ASSERT_TRUE(read.has_value());
      expect_same_list(*read, values);
    }
  }
};

TEST_F(RecordsGoldenTest, Settings) {
  const Settings settings = full_settings();
  ASSERT_TRUE(write_settings_file(data_dir_, settings, *protector_));
  EXPECT_EQ(read_file(file("settings.json")), golden("settings.json"));
  EXPECT_EQ(settings_json(settings), golden("settings.reply.json"));

  // Read back: the locked entry's key is the stored text, no longer marked.
  Settings expected = settings;
  ProviderConfig& locked = expected.providers.at("azure");
  locked.api_key = std::move(locked.unopened_key);
  locked.unopened_key.clear();
  locked.keyring_locked = false;
  std::string bytes = golden("settings.json");
  auto read = parse_settings_document(bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->active_provider, expected.active_provider);
  EXPECT_EQ(read->timeout_secs, expected.timeout_secs);
  EXPECT_EQ(read->strict_markdown, expected.strict_markdown);
  EXPECT_EQ(read->copy_context_enabled, expected.copy_context_enabled);
  EXPECT_EQ(read->copy_context_text, expected.copy_context_text);
  EXPECT_EQ(read->last_category, expected.last_category);
  EXPECT_EQ(read->imported_legacy, expected.imported_legacy);
  ASSERT_EQ(read->providers.size(), expected.providers.size());
  for (const auto& [id, config] : expected.providers) {
    SCOPED_TRACE(id);
    ASSERT_EQ(read->providers.count(id), 1u);
    EXPECT_TRUE(members(read->providers.at(id)) == members(config));
  }
}

TEST_F(RecordsGoldenTest, Categories) {
  check_list(kCategoryList, full_categories(), full_categories());
}

TEST_F(RecordsGoldenTest, Phrases) {
  check_list(kPhraseList, full_phrases(), full_phrases());
}

TEST_F(RecordsGoldenTest, History) {
  const auto list = full_history();
  check_list(kHistoryList, list, list);
  // The commands' form: views into the stored document, written alike.
  std::vector<HistoryEntryView> views;
  for (const HistoryEntry& e : list)
    views.push_back(view_of(e));
  check_list(kHistoryViewList, views, list);
}

}  // namespace
}  // namespace vellora
