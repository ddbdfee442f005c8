/*
 * Tests the base64 helpers and the sealing of API keys under a master key. seal_key returns
 * kProtectedKeyPrefix followed by base64 of nonce, ciphertext and tag. sealed_bytes strips that
 * prefix and decodes it into the byte form that open_sealed_key takes. Both calls must get the
 * same associated data from sealing_associated_data, which binds each text to one application and
 * provider. The tests check that text sealed by an earlier build still opens, both directly and
 * through the file-backed key protector, and that any change of key, binding or bytes is refused.
 */
#include "platform/key_sealing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/data_dir.h"
#include "platform/key_protector.h"

namespace vellora::platform {
namespace {

// A master key and the text that an earlier build sealed under it for
// "openai" (application "com.quintfold.vellora"): stored settings hold such
// texts, so they must open as long as the format is "vellora-key:v1:".
constexpr MasterKey kEarlierMasterKey = {
    0x0b, 0x96, 0xb3, 0x11, 0x81, 0x3d, 0xed, 0x58, 0xda, 0x53, 0xab, 0x56, 0xe5, 0x5b, 0x25, 0x7a,
    0x37, 0x5b, 0x7b, 0xea, 0x26, 0xba, 0xee, 0x0d, 0xdf, 0x5f, 0x69, 0x69, 0xfd, 0x54, 0x2a, 0x1f};
constexpr const char* kEarlierSealed =
    "vellora-key:v1:r82sUdsTm7HUSZ83mAM1RLuW6B8AfDHbTeDFO6Xkemk6e0WuSlp5Kn7oR6MubA==";
constexpr const char* kEarlierPlain = "sk-proj-Ab3dEf9hIj";

// Copies the characters into unsigned bytes so they compare directly with what base64_decode
// returns.
std::vector<unsigned char> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// A malformed text records a test failure and yields an empty vector, so the calling test goes on
// and reports further mismatches instead of crashing.
std::vector<unsigned char> sealed_bytes(std::string_view sealed) {
  EXPECT_TRUE(is_protected_key(sealed));
  auto bytes = base64_decode(sealed.substr(kProtectedKeyPrefix.size()));
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<unsigned char>{});
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  struct Row {
    std::string_view plain;
    std::string_view encoded;
  };
  // The last row checks high bytes and the two symbol characters: 0xff 0xfe 0xfd split into the
  // sextets 63, 63, 59, 61, giving "//79".
  const Row rows[] = {{"", ""},
                      {"f", "Zg=="},
                      {"fo", "Zm8="},
                      {"foo", "Zm9v"},
                      {"foob", "Zm9vYg=="},
                      {"fooba", "Zm9vYmE="},
                      {"foobar", "Zm9vYmFy"},
                      {"\xff\xfe\xfd", "//79"}};
  for (const Row& row : rows) {
    // Labels any failure with the row it came from, because all rows share one loop.
    SCOPED_TRACE(row.encoded);
    const auto plain = bytes_of(row.plain);
    EXPECT_EQ(base64_encode(plain.data(), plain.size()), row.encoded);
    EXPECT_EQ(base64_decode(row.encoded), plain);
  }
}

TEST(Base64, RefusesWhatIsNotPaddedBase64) {
  struct Row {
    const char* name;
    std::string_view text;
  };
  // The NUL row is built with an explicit length of 4, because a plain literal would end at the
  // NUL byte.
  const Row rows[] = {
      {"length not a multiple of four", "Zm9"},   {"padding before the end", "Zg==Zm9v"},
      {"padding in the second place", "Z==="},    {"a character outside the alphabet", "Zm9!"},
      {"a URL-safe character", "Zm9-"},           {"a NUL byte", std::string_view("Zm\0v", 4)},
      {"a data character after padding", "Zm=v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(base64_decode(row.text).has_value());
  }
}

TEST(KeySealing, AssociatedDataIsAppProviderAndVersionBetweenNuls) {
  EXPECT_EQ(sealing_associated_data("com.quintfold.vellora", "openai"),
            std::string("com.quintfold.vellora\0openai\0v1", 31));
  // The separators stay even when both names are empty. For the application identifier, the 21
  // characters, a NUL, "openai" (6), a NUL and "v1" make the 31 bytes above.
  EXPECT_EQ(sealing_associated_data("", ""), std::string("\0\0v1", 4));
}

TEST(KeySealing, AKeySealedByAnEarlierBuildStillOpens) {
  const std::string ad = sealing_associated_data("com.quintfold.vellora", "openai");
  // Settings on disk hold texts like this one, so this must pass for as long as the v1 prefix is
  // accepted.
  EXPECT_EQ(open_sealed_key(kEarlierMasterKey, sealed_bytes(kEarlierSealed), ad), kEarlierPlain);
}

// The application's own settings, as an earlier build left them: its
// identifier (folder names, binding), its master-key file and a sealed key.
TEST(KeySealing, TheFileBackendOpensAKeySealedByAnEarlierBuild) {
  // The backend is expected to take the folder name and the binding from this identifier, and the
  // earlier text was bound to it.
  EXPECT_STREQ(kAppIdentifier, "com.quintfold.vellora");
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
  // string literal.
  char tmpl[] = "/tmp/vellora-sealing-XXXXXX";
  const std::filesystem::path root = mkdtemp(tmpl);
  const auto dir = root / kAppIdentifier;
  std::filesystem::create_directories(dir);
  // The master-key file holds the raw key bytes with no encoding.
  std::ofstream(dir / "master-key", std::ios::binary)
      .write(reinterpret_cast<const char*>(kEarlierMasterKey.data()), kEarlierMasterKey.size());
  KeyProtectorOptions options;  // the application's own identifier
  options.fallback_dir = dir;
  // With the secret service off, the protector reads its key from the file in fallback_dir.
  options.use_secret_service = false;
  const auto opened = make_key_protector(options)->unprotect(kEarlierSealed, "openai");
  // On failure, the error text becomes the compared value, so the assertion message shows why
  // opening failed.
  EXPECT_EQ(opened ? *opened : opened.error(), kEarlierPlain);
  std::filesystem::remove_all(root);
}

TEST(KeySealing, SealsUnderAFreshNonceAndOpensOnlyInItsPlace) {
  const std::string ad = sealing_associated_data("app", "openai");
  const auto sealed = seal_key(kEarlierMasterKey, "sk-plain", ad);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_TRUE(sealed->starts_with(kProtectedKeyPrefix));
  // The plain key must not appear anywhere in the sealed text.
  EXPECT_EQ(sealed->find("sk-plain"), std::string::npos);
  // Nonce, ciphertext of the same length as the key, tag.
  EXPECT_EQ(sealed_bytes(*sealed).size(), 12u + 8u + 16u);
  // A second seal of the same key under the same binding must differ, because each seal draws a
  // new nonce.
  EXPECT_NE(*sealed, seal_key(kEarlierMasterKey, "sk-plain", ad));
  EXPECT_EQ(open_sealed_key(kEarlierMasterKey, sealed_bytes(*sealed), ad), "sk-plain");

  MasterKey other_key = kEarlierMasterKey;
  other_key[0] ^= 1;
  std::vector<unsigned char> altered = sealed_bytes(*sealed);
  // Byte 14 falls in the ciphertext, just past the 12-byte nonce, so the tag check must fail.
  altered[14] ^= 1;
  std::vector<unsigned char> short_text = sealed_bytes(*sealed);
  // 27 bytes is one short of the 28 that a nonce plus a tag needs, even for an empty key.
  short_text.resize(27);
  struct Row {
    const char* name;
    MasterKey key;
    std::vector<unsigned char> sealed;
    std::string ad;
  };
  const Row refused[] = {
      {"another provider", kEarlierMasterKey, sealed_bytes(*sealed),
       sealing_associated_data("app", "mistral")},
      {"another application", kEarlierMasterKey, sealed_bytes(*sealed),
       sealing_associated_data("other-app", "openai")},
      {"another master key", other_key, sealed_bytes(*sealed), ad},
      {"an altered ciphertext", kEarlierMasterKey, altered, ad},
      {"shorter than nonce and tag", kEarlierMasterKey, short_text, ad},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(open_sealed_key(row.key, row.sealed, row.ad).has_value());
  }
}

TEST(KeySealing, AnEmptyKeySealsAndOpens) {
  const std::string ad = sealing_associated_data("app", "openai");
  // An empty key still gives a nonce and a tag (28 bytes), and it opens back to an empty string.
  const auto sealed = seal_key(kEarlierMasterKey, "", ad);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(open_sealed_key(kEarlierMasterKey, sealed_bytes(*sealed), ad), "");
}

}  // namespace
}  // namespace vellora::platform
