// The sealed form of an API key, the same on every platform: AES-256-GCM under
// a 256-bit master key with a fresh 12-byte nonce, bound by its associated
// data to the application and the provider, written as kProtectedKeyPrefix
// followed by the base64 of nonce, ciphertext and 16-byte tag. Keys sealed by
// earlier builds must keep opening, so this format never changes; a new one
// takes a new prefix.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::platform {

using MasterKey = std::array<unsigned char, 32>;

// Standard base64 with padding (RFC 4648, section 4). Decoding refuses a text
// whose length is not a multiple of four, any other character, and padding
// anywhere but at the end.
std::string base64_encode(const unsigned char* data, std::size_t size);
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

// The bytes that bind a sealed key to its place: the application id, a NUL,
// the provider id, a NUL and "v1".
std::string sealing_associated_data(std::string_view app_id, std::string_view provider_id);

// The protected text of `plain`, or nullopt when no random nonce could be had
// or the cipher failed.
std::optional<std::string> seal_key(const MasterKey& key, std::string_view plain,
                                    std::string_view associated_data);

// The key inside `sealed` (the decoded bytes after the prefix), or nullopt
// when it is too short, was sealed under another master key or for another
// place, or was altered.
std::optional<std::string> open_sealed_key(const MasterKey& key,
                                           const std::vector<unsigned char>& sealed,
                                           std::string_view associated_data);

}  // namespace vellora::platform
