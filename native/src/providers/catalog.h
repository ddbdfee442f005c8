// The fixed list of language-model services Vellora can talk to. It is part of
// the program: users configure entries (by id) but never add or reorder them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellora {

// The wire dialect spoken with a provider.
enum class ApiKind : std::uint8_t { kOpenAi = 0, kAnthropic = 1, kGemini = 2, kAzure = 3 };

// The JSON string of a dialect: "openai", "anthropic", "gemini" or "azure".
std::string_view api_kind_name(ApiKind kind);

// One entry. A catalogue row may leave out a member that has a default here;
// one without (id, name, description) the build asks for.
struct ProviderInfo {
  std::string_view id;
  std::string_view name;
  ApiKind kind = ApiKind::kOpenAi;
  std::string_view default_base_url = {};  // empty: the user gives the endpoint
  std::string_view default_model = {};     // empty: the user gives the model
  std::span<const std::string_view> suggested_models = {};
  bool needs_key = true;
  std::string_view key_url = {};
  std::string_view description;

  // The quirks of one provider, which the page never reads (catalog_json
  // leaves them out).
  struct Header {
    std::string_view name;
    std::string_view value;
  };
  Header run_header = {};  // sent by its runs after the dialect's headers, when named
  // A program on the user's computer, by its own name: a refused connection
  // then asks to start it rather than to check the network.
  std::string_view local_service = {};
  bool chat_models_only = false;  // its listing keeps the ids that is_chat_model accepts
};

// Every entry, in catalogue order.
std::span<const ProviderInfo> provider_catalog();

// Exact, byte-wise lookup by id (no trimming, no case folding).
std::optional<ProviderInfo> find_provider(std::string_view id);

// The catalogue as get_catalog replies it: a compact JSON array of every entry,
// each with its first nine members in declaration order.
std::string catalog_json();

}  // namespace vellora
