#pragma once
// SHA-2 hashes, HMAC and HKDF (RFC 5869). The SHA-256 forms are the ones the library uses
// everywhere; the HashAlg forms serve cipher suites that choose their hash.
#include <array>
#include <cstddef>
#include <cstdint>

#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/error.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace melvok_crypto::primitives {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kSha384Size = 48;
inline constexpr std::size_t kSha512Size = 64;

enum class HashAlg { Sha256, Sha384, Sha512 };

std::size_t hash_size(HashAlg alg) noexcept;

Bytes sha256(ByteView data);
Bytes sha384(ByteView data);
Bytes sha512(ByteView data);
Bytes hash(HashAlg alg, ByteView data);

// Running SHA-256 for data that comes in parts (files, streams). A copy carries on from the
// same point independently. The state lives in an OpenSSL digest context (which uses the
// processor's SHA instructions where it has them); running out of memory for it ends the
// program, as for any other failure of these noexcept calls.
class Sha256Hasher {
 public:
  Sha256Hasher() noexcept;
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher& other) noexcept;
  Sha256Hasher& operator=(const Sha256Hasher& other) noexcept;
  void update(ByteView data) noexcept;
  // The digest of everything updated so far; the hasher starts over afterwards.
  std::array<std::uint8_t, kSha256Size> finish() noexcept;

 private:
  evp_md_ctx_st* ctx_;
};

// HMAC with a key of any length.
Bytes hmac_sha256(ByteView key, ByteView data);
Bytes hmac_sha512(ByteView key, ByteView data);
Bytes hmac(HashAlg alg, ByteView key, ByteView data);

// HKDF-Extract: PRK = HMAC(salt, ikm); an empty salt means hash_size zero bytes.
SecretBytes hkdf_extract(ByteView salt, ByteView ikm);  // SHA-256
SecretBytes hkdf_extract(HashAlg alg, ByteView salt, ByteView ikm);
// HKDF-Expand: fails with InvalidLength when length > 255 * hash_size or the PRK is
// shorter than hash_size.
Result<SecretBytes> hkdf_expand(ByteView prk, ByteView info, std::size_t length);  // SHA-256
Result<SecretBytes> hkdf_expand(HashAlg alg, ByteView prk, ByteView info, std::size_t length);

}  // namespace melvok_crypto::primitives
