/*
 * Tests the provider catalog: find_provider lookups, the rules each entry keeps, and the JSON that
 * catalog_json writes for it. The JSON test parses the output with simdjson and compares it entry
 * by entry against provider_catalog(), so the two must list the same entries in the same order.
 */
#include "providers/catalog.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <set>

namespace vellora {
namespace {

// Matching is byte for byte, with no case folding, trimming or prefix matching. "custom" is the
// last catalog entry, so it also checks that the search reaches the end.
TEST(Catalog, LookupIsExactAndByteWise) {
  struct Row {
    const char* name;
    std::string_view id;
    bool found;
  };
  const Row rows[] = {{"exact", "openai", true},   {"capitals", "OpenAI", false},
                      {"blank", " openai", false}, {"empty", "", false},
                      {"last", "custom", true},    {"prefix", "open", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto entry = find_provider(row.id);
    EXPECT_EQ(entry.has_value(), row.found);
    if (entry) {
      EXPECT_EQ(entry->id, row.id);
    }
  }
}

// An entry without a default base URL also has no default model and no suggested models. An entry
// with one must not end that URL with '/' and must suggest at least one model. Only "custom" lacks
// a key URL.
TEST(Catalog, EntriesHoldTheirInvariants) {
  const auto catalog = provider_catalog();
  std::set<std::string_view> ids, keyless, no_default, not_openai;
  for (const ProviderInfo& p : catalog) {
    ids.insert(p.id);
    if (!p.needs_key) keyless.insert(p.id);
    if (p.default_base_url.empty()) {
      no_default.insert(p.id);
      EXPECT_TRUE(p.default_model.empty());
      EXPECT_TRUE(p.suggested_models.empty());
    } else {
      EXPECT_NE(p.default_base_url.back(), '/');
      EXPECT_FALSE(p.suggested_models.empty());
    }
    EXPECT_EQ(p.key_url.empty(), p.id == "custom");
    if (p.kind != ApiKind::kOpenAi) not_openai.insert(p.id);
  }
  // Equal sizes mean no id appears twice.
  EXPECT_EQ(ids.size(), catalog.size());
  EXPECT_EQ(keyless, (std::set<std::string_view>{"ollama", "custom"}));
  EXPECT_EQ(no_default, (std::set<std::string_view>{"azure", "custom"}));
  EXPECT_EQ(not_openai, (std::set<std::string_view>{"anthropic", "gemini", "azure"}));
  EXPECT_EQ(find_provider("anthropic")->kind, ApiKind::kAnthropic);
  EXPECT_EQ(find_provider("gemini")->kind, ApiKind::kGemini);
  EXPECT_EQ(find_provider("azure")->kind, ApiKind::kAzure);
  EXPECT_EQ(find_provider("ollama")->default_base_url, "http://localhost:11434/v1");
}

TEST(Catalog, JsonListsEveryEntryInOrderWithNineMembersInOrder) {
  const std::string json = catalog_json();
  // Two calls must give identical text.
  EXPECT_EQ(json, catalog_json());
  // rfind at position 0 returns 0 only when the JSON starts with this text.
  EXPECT_EQ(json.rfind(R"j([{"id":"openai","name":"OpenAI (ChatGPT)","kind":"openai",)j", 0), 0u);
  // Even when azure's fields are empty, they are still written out, as "" and [].
  EXPECT_NE(json.find(R"j({"id":"azure","name":"Azure OpenAI (Microsoft)","kind":"azure",)j"
                      R"("default_base_url":"","default_model":"","suggested_models":[],)"
                      R"("needs_key":true,"key_url":"https://portal.azure.com",)"),
            std::string::npos);
  simdjson::dom::parser parser;
  simdjson::dom::array entries = parser.parse(json).get_array();
  const auto catalog = provider_catalog();
  ASSERT_EQ(entries.size(), catalog.size());
  const std::vector<std::string_view> order = {
      "id",        "name",    "kind",       "default_base_url", "default_model", "suggested_models",
      "needs_key", "key_url", "description"};
  std::size_t at = 0;
  std::string_view last_id;
  for (simdjson::dom::object entry : entries) {
    std::vector<std::string_view> keys;
    // Keys are collected in the order they appear in the document, so the check below fixes the
    // member order as well as the member set.
    for (auto field : entry)
      keys.push_back(field.key);
    EXPECT_EQ(keys, order);
    last_id = entry["id"].get_string();
    EXPECT_EQ(last_id, catalog[at++].id);
  }
  // The last entry, "custom", must be written too.
  EXPECT_EQ(last_id, "custom");
}

}  // namespace
}  // namespace vellora
