/*
 * Seals and opens API keys with AES-256-GCM through OpenSSL's EVP interface, with base64 to store
 * the sealed bytes as text. seal_key puts the nonce, ciphertext and tag into one buffer and writes
 * it as base64 after kProtectedKeyPrefix; open_sealed_key takes bytes in that same layout. The
 * associated data from sealing_associated_data must match at both ends, or the tag check fails.
 */
#include "platform/key_sealing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>

#include "base/c_owner.h"
#include "base/random_bytes.h"
#include "platform/key_protector.h"

namespace vellora::platform {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using CipherContext = COwner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

}  // namespace

// substr clamps to the text's length, so a shorter text compares unequal rather than throwing.
bool is_protected_key(std::string_view stored) {
  return stored.substr(0, kProtectedKeyPrefix.size()) == kProtectedKeyPrefix;
}

// Each group of three bytes becomes four characters; missing bytes count as zero and give '='. One
// byte gives two characters and "==".
std::string base64_encode(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t n = (std::uint32_t{data[i]} << 16) |
                            (i + 1 < size ? std::uint32_t{data[i + 1]} << 8 : 0) |
                            (i + 2 < size ? std::uint32_t{data[i + 2]} : 0);
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(i + 1 < size ? kBase64[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? kBase64[n & 63] : '=');
  }
  return out;
}

// The length must be a multiple of four; '=' is accepted only in the last group, at its third or
// fourth place, and no data character may follow it.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t n = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // NUL is excluded because strchr would match the table's terminator.
      const char* at = c == '\0' ? nullptr : std::strchr(kBase64, c);
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
        n <<= 6;
        continue;
      }
      if (at == nullptr || pad > 0) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(at - kBase64);
    }
    // A group with two '=' yields one byte and a group with one '=' yields two.
    out.push_back(static_cast<unsigned char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<unsigned char>(n >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(n));
  }
  return out;
}

// The NUL separators keep ("ab","c") apart from ("a","bc") as long as neither id holds a NUL.
std::string sealing_associated_data(std::string_view app_id, std::string_view provider_id) {
  std::string ad(app_id);
  ad.push_back('\0');
  ad.append(provider_id);
  ad.push_back('\0');
  ad.append("v1");
  return ad;
}

std::optional<std::string> seal_key(const MasterKey& key, std::string_view plain,
                                    std::string_view ad) {
  // Layout: 12-byte nonce, ciphertext as long as the plain text, 16-byte tag.
  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  if (!random_bytes(out.data(), kNonceSize)) return std::nullopt;
  const CipherContext owned(EVP_CIPHER_CTX_new());
  if (!owned) return std::nullopt;
  EVP_CIPHER_CTX* ctx = owned.get();
  int len = 0;
  // Order: cipher, nonce length, key and nonce, associated data (no output buffer), plain text,
  // final, tag. The && chain stops at the first failure.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), out.data()) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(ad.data()),
                              static_cast<int>(ad.size())) == 1 &&
            EVP_EncryptUpdate(ctx, out.data() + kNonceSize, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + kNonceSize + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                                out.data() + kNonceSize + plain.size()) == 1;
  if (!ok) return std::nullopt;
  // A 10-byte key gives 38 bytes, so 52 base64 characters after the prefix.
  return std::string(kProtectedKeyPrefix) + base64_encode(out.data(), out.size());
}

std::optional<std::string> open_sealed_key(const MasterKey& key,
                                           const std::vector<unsigned char>& in,
                                           std::string_view ad) {
  // Fewer bytes than a nonce and a tag cannot be a sealed key.
  if (in.size() < kNonceSize + kTagSize) return std::nullopt;
  const std::size_t body = in.size() - kNonceSize - kTagSize;
  std::string plain(body, '\0');
  const CipherContext owned(EVP_CIPHER_CTX_new());
  if (!owned) return std::nullopt;
  EVP_CIPHER_CTX* ctx = owned.get();
  int len = 0;
  std::array<unsigned char, kTagSize> tag;
  std::memcpy(tag.data(), in.data() + kNonceSize + body, kTagSize);
  bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), in.data()) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(ad.data()),
                        static_cast<int>(ad.size())) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                        in.data() + kNonceSize, static_cast<int>(body)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!ok) {
    // Any partly decrypted text is wiped before the buffer is freed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace vellora::platform
