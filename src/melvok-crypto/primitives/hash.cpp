#include "melvok-crypto/primitives/hash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "melvok-crypto/primitives/sodium_init.hpp"

namespace melvok_crypto::primitives {

namespace {

// SHA-256 and HMAC are fetched from the default provider once; the implicit fetch behind
// EVP_sha256() costs more than hashing a short input. OpenSSL picks its SHA-NI, AVX2 or
// plain code at run time.
const EVP_MD* sha256_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  if (md == nullptr) throw std::runtime_error("OpenSSL has no SHA-256");
  return md;
}

// The parameters that make an HMAC context use SHA-256.
struct HmacSha256Params {
  char name[9] = "SHA2-256";
  OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name, 0), OSSL_PARAM_construct_end()};
  HmacSha256Params() = default;
  HmacSha256Params(const HmacSha256Params&) = delete;
  HmacSha256Params& operator=(const HmacSha256Params&) = delete;
};

EVP_MAC* hmac_mac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) throw std::runtime_error("OpenSSL has no HMAC");
  return mac;
}

// An HMAC context with SHA-256 chosen and no key yet. Each call duplicates it, which saves
// looking the digest up by name every time.
const EVP_MAC_CTX* hmac_sha256_template() {
  static EVP_MAC_CTX* const tmpl = [] {
    HmacSha256Params p;
    EVP_MAC_CTX* c = EVP_MAC_CTX_new(hmac_mac());
    if (c != nullptr && EVP_MAC_CTX_set_params(c, p.params) != 1) {
      EVP_MAC_CTX_free(c);
      c = nullptr;
    }
    return c;
  }();
  return tmpl;
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Only an allocation failure gets here, and the hasher's calls are noexcept.
[[noreturn]] void sha256_context_failed() noexcept { std::abort(); }

}  // namespace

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
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(), nullptr) != 1 || len != kSha256Size) {
    throw std::runtime_error("OpenSSL SHA-256 failed");
  }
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

Sha256Hasher::Sha256Hasher() noexcept : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) sha256_context_failed();
}

// Freeing the context also wipes the digest state.
Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(ctx_); }

Sha256Hasher::Sha256Hasher(const Sha256Hasher& other) noexcept : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) sha256_context_failed();
}

Sha256Hasher& Sha256Hasher::operator=(const Sha256Hasher& other) noexcept {
  if (this != &other && EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) sha256_context_failed();
  return *this;
}

void Sha256Hasher::update(ByteView data) noexcept {
  if (data.empty()) return;
  if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) sha256_context_failed();
}

std::array<std::uint8_t, kSha256Size> Sha256Hasher::finish() noexcept {
  std::array<std::uint8_t, kSha256Size> out;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != kSha256Size ||
      EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) {
    sha256_context_failed();
  }
  return out;
}

Bytes hmac_sha256(ByteView key, ByteView data) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx;
  HmacSha256Params p;
  const OSSL_PARAM* params = nullptr;
  if (const EVP_MAC_CTX* tmpl = hmac_sha256_template(); tmpl != nullptr) {
    ctx.reset(EVP_MAC_CTX_dup(tmpl));
  }
  if (!ctx) {
    // Some OpenSSL releases cannot duplicate a context that has no key yet.
    ctx.reset(EVP_MAC_CTX_new(hmac_mac()));
    params = p.params;
  }
  static const std::uint8_t kEmpty = 0;
  Bytes out(kSha256Size);
  std::size_t len = 0;
  // The key is copied into the context, which wipes it when freed.
  if (!ctx || EVP_MAC_init(ctx.get(), key.empty() ? &kEmpty : key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != kSha256Size) {
    throw std::runtime_error("OpenSSL HMAC-SHA256 failed");
  }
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
