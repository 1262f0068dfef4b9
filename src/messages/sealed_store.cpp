/*
 * Seals and opens local data with ChaCha20-Poly1305 and converts the storage key between bytes and
 * its hexadecimal text. `store_seal` and `store_open` build the same associated data from the
 * label and agree on one layout, so a change to either must be matched in the other, and data
 * already sealed would stop opening. Nothing is kept between calls; failures come back as results
 * with fixed texts, apart from a key-store error, which is passed on.
 */
#include "messages/sealed_store.hpp"

#include "melvok-crypto/primitives/aead.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_desktop::messages {

namespace p = melvok_crypto::primitives;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case too: the stored form is lower case only
}

// The associated data: the header, one zero byte, the label's bytes.
std::string associated_data(std::string_view label) {
  std::string aad;
  aad.reserve(kStoreHeader.size() + 1 + label.size());
  aad.append(kStoreHeader);
  aad.push_back('\0');
  aad.append(label);
  return aad;
}

p::ByteView bytes_of(std::string_view text) { return p::as_bytes(text); }

// The view points into `text`, so the string must not be resized while it is in use, and `from`
// must not exceed its size.
p::MutableByteView bytes_of(std::string& text, std::size_t from) {
  return {reinterpret_cast<std::uint8_t*>(text.data()) + from, text.size() - from};
}

}  // namespace

Result<StorageKey> storage_key_parse(std::string_view text) {
  if (text.size() != 2 * kStorageKeyBytes) return fail(std::string(kStorageKeyNot32));
  StorageKey key(kStorageKeyBytes);
  for (std::size_t i = 0; i < kStorageKeyBytes; ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail(std::string(kStorageKeyNot32));
    // The first digit is the high half: "a3" gives 10 and 3, so 10 << 4 | 3 = 163.
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

std::string storage_key_text(KeyView key) { return p::to_hex(key); }

Result<StorageKey> storage_key_read(const service::KeyStore& keys) {
  auto text = keys.get(keys.context, kEntryStorageKey);
  if (!text) return fail(std::move(text.error()));
  // Two layers are checked: the outer result is a failed read, the inner optional a missing entry.
  // Only the second means "not linked".
  if (!*text) return fail(std::string(kNotLinked));
  auto key = storage_key_parse(**text);
  // The text holds the whole key, so it is wiped after parsing, also when parsing failed.
  p::secure_zero(text->value().data(), text->value().size());
  return key;
}

Result<std::string> store_seal(KeyView key, std::string_view label, std::string_view plain) {
  if (key.size() != kStorageKeyBytes) return fail(std::string(kStorageKeyNot32));
  // One buffer holds nonce, ciphertext and tag, so 5 plain bytes make 12 + 5 + 16 = 33. The nonce
  // must be filled in before sealing, as the `nonce` view below reads it from this buffer.
  std::string sealed(kStoreNonceBytes + plain.size() + kStoreTagBytes, '\0');
  if (!p::os_random().fill(bytes_of(sealed, 0).first(kStoreNonceBytes))) {
    return fail("the system's random source failed");
  }
  const std::string aad = associated_data(label);
  const auto nonce = bytes_of(std::string_view(sealed).substr(0, kStoreNonceBytes));
  if (!p::aead_seal_into(p::AeadAlg::ChaCha20Poly1305, key, nonce, bytes_of(aad), bytes_of(plain),
                         bytes_of(sealed, kStoreNonceBytes))) {
    return fail("the data could not be sealed");
  }
  return sealed;
}

Result<std::string> store_open(KeyView key, std::string_view label, std::string_view sealed) {
  if (key.size() != kStorageKeyBytes) return fail(std::string(kStorageKeyNot32));
  // This also protects the subtraction below: a body shorter than the tag would wrap around to a
  // huge size. Exactly 28 bytes passes and leaves room for an empty plain text.
  if (sealed.size() < kStoreSealedMin) return fail(std::string(kSealedDamaged));
  const std::string aad = associated_data(label);
  const auto nonce = bytes_of(sealed.substr(0, kStoreNonceBytes));
  const auto body = bytes_of(sealed.substr(kStoreNonceBytes));
  std::string plain(body.size() - kStoreTagBytes, '\0');
  if (!p::aead_open_into(p::AeadAlg::ChaCha20Poly1305, key, nonce, bytes_of(aad), body, bytes_of(plain, 0))) {
    // Nothing of a value that did not authenticate is handed out.
    p::secure_zero(plain.data(), plain.size());
    return fail(std::string(kSealedDamaged));
  }
  return plain;
}

}  // namespace melvok_desktop::messages
