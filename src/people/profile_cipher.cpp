/*
 * Seals and opens profile fields with AES-256-GCM through OpenSSL and finds a person's profile key
 * in the History. A sealed field is a 4-byte key version, a 12-byte nonce, the ciphertext and a
 * 16-byte tag, in that order. profile_seal and profile_open handle this frame and tie each field
 * to its owner and label, while the gcm256 functions beneath them know only key, nonce, associated
 * data and bytes.
 */
#include "people/profile_cipher.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "chat/readers.hpp"
#include "messages/base64.hpp"

namespace melvok_desktop::people {
namespace {

// Frees the context on each early return of the functions below.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Owner "u1" with label "avatar" gives "melvok profile v1|u1|avatar". Sealing and opening both
// build the text here; changing it would make fields sealed earlier unreadable.
std::string field_aad(std::string_view owner_id, std::string_view label) {
  std::string aad = "melvok profile v1|";
  aad.append(owner_id).append("|").append(label);
  return aad;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// ciphertext || tag into out (sized by the caller to plaintext + 16).
bool gcm256_seal(ByteView key, ByteView nonce, std::string_view aad, ByteView plaintext, std::uint8_t* out) {
  // OpenSSL takes lengths as int, so larger inputs are refused before the casts. Key and nonce
  // sizes are not checked here: the caller must pass 32 and 12 bytes, as OpenSSL reads them
  // through bare pointers.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) || aad.size() > static_cast<std::size_t>(INT_MAX)) {
    return false;
  }
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
  // A null output pointer marks the input as associated data, which has to go in before any
  // plaintext.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) != 1) {
    return false;
  }
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
    return false;
  }
  // The tag exists only after the final call. That call writes no bytes in GCM, so pointing it at
  // the tag's place is harmless.
  return EVP_EncryptFinal_ex(ctx.get(), out + plaintext.size(), &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                             out + plaintext.size()) == 1;
}

}  // namespace

std::optional<Bytes> gcm256_open(ByteView key, ByteView nonce, std::string_view aad, ByteView sealed) {
  if (key.size() != kProfileKeySize || nonce.size() != kGcmNonceSize || sealed.size() < kGcmTagSize) {
    return std::nullopt;
  }
  if (sealed.size() > static_cast<std::size_t>(INT_MAX) || aad.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  // A sealed text of exactly 16 bytes is a tag alone; it opens to an empty result, which differs
  // from none.
  const std::size_t n = sealed.size() - kGcmTagSize;
  Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end());
  Bytes out(n);
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    return std::nullopt;
  }
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  if (n > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(n)) != 1) {
    return std::nullopt;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag.data()) != 1) {
    return std::nullopt;
  }
  // The tag is checked only here, after the plaintext has been written to the buffer. On a
  // mismatch that unverified text is wiped and none is returned.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &len) != 1) {
    melvok_crypto::primitives::secure_zero(out);
    return std::nullopt;
  }
  return out;
}

std::optional<ProfileOpened> profile_open(ByteView key, std::string_view owner_id, std::string_view label,
                                          ByteView sealed) {
  if (key.size() != kProfileKeySize || sealed.size() < kSealedFieldMin) return std::nullopt;
  // Most significant byte first: 0, 0, 1, 2 reads as 258. The bytes are widened to 32 bits before
  // shifting, so a high top byte does not overflow an int.
  const std::uint32_t version = (std::uint32_t{sealed[0]} << 24) | (std::uint32_t{sealed[1]} << 16) |
                                (std::uint32_t{sealed[2]} << 8) | std::uint32_t{sealed[3]};
  auto plaintext = gcm256_open(key, sealed.subspan(4, kGcmNonceSize), field_aad(owner_id, label),
                               sealed.subspan(4 + kGcmNonceSize));
  if (!plaintext) return std::nullopt;
  return ProfileOpened{version, std::move(*plaintext)};
}

Result<Bytes> profile_seal(ByteView key, std::uint32_t key_version, std::string_view owner_id,
                           std::string_view label, ByteView plaintext) {
  if (key.size() != kProfileKeySize) return fail("could not seal");
  // The result is 32 bytes longer than the plaintext: 4 for the version, 12 for the nonce and 16
  // for the tag.
  Bytes out(4 + kGcmNonceSize + plaintext.size() + kGcmTagSize);
  out[0] = static_cast<std::uint8_t>(key_version >> 24);
  out[1] = static_cast<std::uint8_t>(key_version >> 16);
  out[2] = static_cast<std::uint8_t>(key_version >> 8);
  out[3] = static_cast<std::uint8_t>(key_version);
  // A new random nonce for every seal, because GCM breaks down when one repeats under the same
  // key. Sealing the same text twice therefore gives different bytes.
  if (RAND_bytes(out.data() + 4, static_cast<int>(kGcmNonceSize)) != 1) return fail("could not seal");
  if (!gcm256_seal(key, ByteView(out.data() + 4, kGcmNonceSize), field_aad(owner_id, label), plaintext,
                   out.data() + 4 + kGcmNonceSize)) {
    return fail("could not seal");
  }
  return out;
}

std::optional<SecretBytes> profile_key_of(const chat::History& history, std::string_view user_id) {
  if (!history.is_object()) return std::nullopt;
  auto users = history.find("users");
  if (users == history.end()) return std::nullopt;
  const nlohmann::json* entry = chat::json_find_by_id(user_id, *users);
  if (entry == nullptr) return std::nullopt;
  auto text = entry->find("profileKey");
  if (text == entry->end() || !text->is_string()) return std::nullopt;
  auto bytes = messages::base64_strict(text->get_ref<const std::string&>());
  if (!bytes || bytes->size() != kProfileKeySize) {
    // Wiped even at the wrong length, since the decoded bytes may still be key material.
    if (bytes) melvok_crypto::primitives::secure_zero(*bytes);
    return std::nullopt;
  }
  SecretBytes key(bytes->begin(), bytes->end());
  melvok_crypto::primitives::secure_zero(*bytes);
  return key;
}

}  // namespace melvok_desktop::people
