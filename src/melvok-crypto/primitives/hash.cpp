#include "melvok-crypto/primitives/hash.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "melvok-crypto/primitives/sodium_init.hpp"

namespace melvok_crypto::primitives {

static_assert(sizeof(crypto_hash_sha256_state) <= 128);

std::size_t hash_size(HashAlg alg) noexcept {
  switch (alg) {
    case HashAlg::Sha256: return kSha256Size;
    case HashAlg::Sha384: return kSha384Size;
    case HashAlg::Sha512: return kSha512Size;
  }
  return 0;
}

Bytes sha256(ByteView data) {
  Bytes out(kSha256Size);
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Bytes sha512(ByteView data) {
  Bytes out(kSha512Size);
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

Bytes sha384(ByteView data) {
  Bytes out(kSha384Size);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha384(), nullptr) != 1 || len != kSha384Size) {
    throw std::runtime_error("OpenSSL SHA-384 failed");
  }
  return out;
}

Bytes hash(HashAlg alg, ByteView data) {
  switch (alg) {
    case HashAlg::Sha256: return sha256(data);
    case HashAlg::Sha384: return sha384(data);
    case HashAlg::Sha512: return sha512(data);
  }
  throw std::logic_error("unknown hash");
}

Sha256Hasher::Sha256Hasher() noexcept {
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

Sha256Hasher::~Sha256Hasher() { secure_zero(state_, sizeof state_); }

void Sha256Hasher::update(ByteView data) noexcept {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_), data.data(), data.size());
}

std::array<std::uint8_t, kSha256Size> Sha256Hasher::finish() noexcept {
  std::array<std::uint8_t, kSha256Size> out;
  auto* st = reinterpret_cast<crypto_hash_sha256_state*>(state_);
  crypto_hash_sha256_final(st, out.data());
  crypto_hash_sha256_init(st);
  return out;
}

Bytes hmac_sha256(ByteView key, ByteView data) {
  detail::ensure_sodium();
  crypto_auth_hmacsha256_state st;
  Bytes out(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, data.data(), data.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

Bytes hmac_sha512(ByteView key, ByteView data) {
  detail::ensure_sodium();
  crypto_auth_hmacsha512_state st;
  Bytes out(crypto_auth_hmacsha512_BYTES);
  crypto_auth_hmacsha512_init(&st, key.data(), key.size());
  crypto_auth_hmacsha512_update(&st, data.data(), data.size());
  crypto_auth_hmacsha512_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

namespace {
Bytes hmac_sha384(ByteView key, ByteView data) {
  Bytes out(kSha384Size);
  unsigned int len = 0;
  static const std::uint8_t kEmpty = 0;
  if (HMAC(EVP_sha384(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(),
           data.size(), out.data(), &len) == nullptr ||
      len != kSha384Size) {
    throw std::runtime_error("OpenSSL HMAC-SHA384 failed");
  }
  return out;
}
}  // namespace

Bytes hmac(HashAlg alg, ByteView key, ByteView data) {
  switch (alg) {
    case HashAlg::Sha256: return hmac_sha256(key, data);
    case HashAlg::Sha384: return hmac_sha384(key, data);
    case HashAlg::Sha512: return hmac_sha512(key, data);
  }
  throw std::logic_error("unknown hash");
}

SecretBytes hkdf_extract(HashAlg alg, ByteView salt, ByteView ikm) {
  const Bytes zeros(hash_size(alg), 0);
  Bytes prk = hmac(alg, salt.empty() ? ByteView(zeros) : salt, ikm);
  SecretBytes out = to_secret(prk);
  secure_zero(prk);
  return out;
}

SecretBytes hkdf_extract(ByteView salt, ByteView ikm) { return hkdf_extract(HashAlg::Sha256, salt, ikm); }

Result<SecretBytes> hkdf_expand(HashAlg alg, ByteView prk, ByteView info, std::size_t length) {
  const std::size_t n = hash_size(alg);
  if (length > 255 * n || prk.size() < n) return fail(Error::InvalidLength);
  SecretBytes out;
  out.reserve(length);
  SecretBytes block;  // T(i-1) || info || i
  block.reserve(n + info.size() + 1);
  std::uint8_t counter = 0;
  Bytes t;
  while (out.size() < length) {
    ++counter;
    block.assign(t.begin(), t.end());
    block.insert(block.end(), info.begin(), info.end());
    block.push_back(counter);
    secure_zero(t);
    t = hmac(alg, prk, block);
    const std::size_t take = std::min(n, length - out.size());
    out.insert(out.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(take));
  }
  secure_zero(t);
  return out;
}

Result<SecretBytes> hkdf_expand(ByteView prk, ByteView info, std::size_t length) {
  return hkdf_expand(HashAlg::Sha256, prk, info, length);
}

}  // namespace melvok_crypto::primitives
