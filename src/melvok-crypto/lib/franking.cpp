#include "melvok-crypto/lib/franking.hpp"

#include <sodium.h>

#include "melvok-crypto/primitives/hash.hpp"

namespace melvok_crypto {

namespace p = primitives;

namespace {

constexpr std::string_view kVaultSalt = "melvok vault v1";
constexpr std::string_view kVaultInfo = "id";
constexpr std::string_view kFrankLabel{"melvok-frank-v1\0", 16};

void append_be(p::Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string base64url_encode(ByteView data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::optional<p::Bytes> base64url_decode(std::string_view text) {
  p::Bytes out(text.size() + 1);  // never empty: the decoder takes no null buffer
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

CryptoResult<std::string> vault_id(ByteView vault_key) {
  if (vault_key.size() != kVaultKeySize) return crypto_fail(CryptoError::malformed(texts::kVaultKey));
  const auto prk = p::hkdf_extract(p::as_bytes(kVaultSalt), vault_key);
  auto id = p::hkdf_expand(prk, p::as_bytes(kVaultInfo), 16);
  if (!id) return crypto_fail(CryptoError::mls(std::string(p::error_name(id.error()))));
  return p::to_hex(*id);
}

CryptoResult<std::string> franking_key_make(p::RandomSource& random) {
  auto key = random.secret_bytes(kFrankingKeySize);
  if (!key) return crypto_fail(CryptoError::mls(std::string(p::error_name(key.error()))));
  return base64url_encode(*key);
}

CryptoResult<std::string> franking_key_make() { return franking_key_make(p::os_random()); }

CryptoResult<std::string> franking_tag(std::string_view key_text, ByteView first_part, ByteView second_part,
                                       ByteView third_part, std::uint64_t number, ByteView body) {
  while (!key_text.empty() && key_text.back() == '=') key_text.remove_suffix(1);
  auto decoded = base64url_decode(key_text);
  if (!decoded) return crypto_fail(CryptoError::malformed(texts::kFrankingKey));
  const p::SecretBytes key(decoded->begin(), decoded->end());
  p::secure_zero(*decoded);
  if (key.size() != kFrankingKeySize) return crypto_fail(CryptoError::malformed(texts::kFrankingKeyLength));

  p::Bytes input;
  input.reserve(68 + first_part.size() + second_part.size() + third_part.size());
  input.insert(input.end(), kFrankLabel.begin(), kFrankLabel.end());
  for (ByteView part : {first_part, second_part, third_part}) {
    append_be(input, part.size(), 4);
    input.insert(input.end(), part.begin(), part.end());
  }
  append_be(input, number, 8);
  const p::Bytes digest = p::sha256(body);
  input.insert(input.end(), digest.begin(), digest.end());
  return base64url_encode(p::hmac_sha256(key, input));
}

}  // namespace melvok_crypto
