#include "melvok-crypto/primitives/aead.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "melvok-crypto/primitives/sodium_init.hpp"

namespace melvok_crypto::primitives {

std::size_t aead_key_size(AeadAlg alg) noexcept {
  switch (alg) {
    case AeadAlg::Aes128Gcm: return kAes128GcmKeySize;
    case AeadAlg::ChaCha20Poly1305: return kChaCha20Poly1305KeySize;
    case AeadAlg::XChaCha20Poly1305: return kXChaCha20Poly1305KeySize;
  }
  return 0;
}

std::size_t aead_nonce_size(AeadAlg alg) noexcept {
  switch (alg) {
    case AeadAlg::Aes128Gcm: return kAes128GcmNonceSize;
    case AeadAlg::ChaCha20Poly1305: return kChaCha20Poly1305NonceSize;
    case AeadAlg::XChaCha20Poly1305: return kXChaCha20Poly1305NonceSize;
  }
  return 0;
}

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

Status gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView pt, MutableByteView out) {
  if (pt.size() > static_cast<std::size_t>(INT_MAX) || aad.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(Error::InvalidLength);
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    return fail(Error::BackendFailure);
  }
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return fail(Error::BackendFailure);
  }
  if (!pt.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, pt.data(), static_cast<int>(pt.size())) != 1) {
    return fail(Error::BackendFailure);
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + pt.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAeadTagSize),
                          out.data() + pt.size()) != 1) {
    return fail(Error::BackendFailure);
  }
  return {};
}

Status gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ct, MutableByteView out) {
  if (ct.size() > static_cast<std::size_t>(INT_MAX) || aad.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(Error::InvalidLength);
  }
  const std::size_t n = ct.size() - kAeadTagSize;
  std::uint8_t tag[kAeadTagSize];
  std::memcpy(tag, ct.data() + n, kAeadTagSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    return fail(Error::BackendFailure);
  }
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return fail(Error::BackendFailure);
  }
  if (n > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &len, ct.data(), static_cast<int>(n)) != 1) {
    return fail(Error::BackendFailure);
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAeadTagSize), tag) != 1) {
    return fail(Error::BackendFailure);
  }
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &len) != 1) {
    secure_zero(out.data(), n);
    return fail(Error::DecryptionFailed);
  }
  return {};
}

// ChaCha20-Poly1305 runs on OpenSSL, whose AVX2 / AVX-512 ChaCha20 and Poly1305 are about
// three times as fast as libsodium's here. The cipher is fetched once; the implicit fetch
// behind EVP_chacha20_poly1305() would cost more than sealing a short message.
const EVP_CIPHER* chacha20poly1305_cipher() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

// EVP_*Update takes an int length, so longer inputs go in pieces.
constexpr std::size_t kUpdatePiece = std::size_t{1} << 30;

bool chacha_update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t size) {
  while (size > 0) {
    const std::size_t piece = std::min(size, kUpdatePiece);
    int len = 0;
    if (EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(piece)) != 1 || static_cast<std::size_t>(len) != piece) {
      return false;
    }
    if (out != nullptr) out += piece;
    in += piece;
    size -= piece;
  }
  return true;
}

// RFC 8439 ChaCha20-Poly1305 with a 12-byte nonce; the tag goes to / comes from `tag`.
// The data may be encrypted or decrypted in place (out == in). Decryption checks the tag in
// OpenSSL's final step, with CRYPTO_memcmp, and wipes the output when it does not match.
Status chacha_seal(const std::uint8_t* key, const std::uint8_t* nonce, ByteView aad, ByteView pt,
                   std::uint8_t* out, std::uint8_t* tag) {
  // The block counter is 32 bits and starts at 1: longer messages would reuse key stream.
  if (pt.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) return fail(Error::InvalidLength);
  const EVP_CIPHER* cipher = chacha20poly1305_cipher();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (cipher == nullptr || !ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, key, nonce, nullptr) != 1 ||
      !chacha_update(ctx.get(), nullptr, aad.data(), aad.size()) ||
      !chacha_update(ctx.get(), out, pt.data(), pt.size()) ||
      EVP_EncryptFinal_ex(ctx.get(), out + pt.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize), tag) != 1) {
    return fail(Error::BackendFailure);
  }
  return {};
}

Status chacha_open(const std::uint8_t* key, const std::uint8_t* nonce, ByteView aad, ByteView ct,
                   const std::uint8_t* tag_in, std::uint8_t* out) {
  if (ct.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) return fail(Error::DecryptionFailed);
  // A copy, as the control call takes a non-const pointer.
  std::uint8_t tag[kAeadTagSize];
  std::memcpy(tag, tag_in, kAeadTagSize);
  const EVP_CIPHER* cipher = chacha20poly1305_cipher();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (cipher == nullptr || !ctx || EVP_DecryptInit_ex2(ctx.get(), cipher, key, nonce, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize), tag) != 1 ||
      !chacha_update(ctx.get(), nullptr, aad.data(), aad.size())) {
    return fail(Error::BackendFailure);
  }
  if (!chacha_update(ctx.get(), out, ct.data(), ct.size())) {
    secure_zero(out, ct.size());
    return fail(Error::BackendFailure);
  }
  int len = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out + ct.size(), &len) != 1) {
    secure_zero(out, ct.size());
    return fail(Error::DecryptionFailed);
  }
  return {};
}

// XChaCha20-Poly1305 (draft-irtf-cfrg-xchacha): the subkey is HChaCha20(key, nonce[0..16])
// from libsodium, and the IETF nonce is four zero bytes followed by nonce[16..24].
struct XChaChaKey {
  std::uint8_t subkey[crypto_core_hchacha20_OUTPUTBYTES];
  std::uint8_t nonce[kChaCha20Poly1305NonceSize] = {};
  XChaChaKey(ByteView key, ByteView xnonce) noexcept {
    crypto_core_hchacha20(subkey, xnonce.data(), key.data(), nullptr);
    std::memcpy(nonce + 4, xnonce.data() + crypto_core_hchacha20_INPUTBYTES, 8);
  }
  ~XChaChaKey() { secure_zero(subkey, sizeof subkey); }
  XChaChaKey(const XChaChaKey&) = delete;
  XChaChaKey& operator=(const XChaChaKey&) = delete;
};

static_assert(crypto_core_hchacha20_INPUTBYTES + 8 == kXChaCha20Poly1305NonceSize);
static_assert(crypto_core_hchacha20_KEYBYTES == kXChaCha20Poly1305KeySize);

Status check_sizes(AeadAlg alg, ByteView key, ByteView nonce) {
  if (key.size() != aead_key_size(alg) || nonce.size() != aead_nonce_size(alg)) return fail(Error::InvalidLength);
  return {};
}

}  // namespace

Status aead_seal_into(AeadAlg alg, ByteView key, ByteView nonce, ByteView aad, ByteView plaintext,
                      MutableByteView out) {
  if (auto st = check_sizes(alg, key, nonce); !st) return st;
  if (out.size() != plaintext.size() + kAeadTagSize) return fail(Error::InvalidLength);
  switch (alg) {
    case AeadAlg::Aes128Gcm: return gcm_seal(key, nonce, aad, plaintext, out);
    case AeadAlg::ChaCha20Poly1305:
      return chacha_seal(key.data(), nonce.data(), aad, plaintext, out.data(), out.data() + plaintext.size());
    case AeadAlg::XChaCha20Poly1305: {
      detail::ensure_sodium();
      const XChaChaKey x(key, nonce);
      return chacha_seal(x.subkey, x.nonce, aad, plaintext, out.data(), out.data() + plaintext.size());
    }
  }
  return fail(Error::UnsupportedAlgorithm);
}

Status aead_open_into(AeadAlg alg, ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext,
                      MutableByteView out) {
  if (auto st = check_sizes(alg, key, nonce); !st) return st;
  if (ciphertext.size() < kAeadTagSize) return fail(Error::DecryptionFailed);
  const std::size_t n = ciphertext.size() - kAeadTagSize;
  if (out.size() != n) return fail(Error::InvalidLength);
  const ByteView body = ciphertext.first(n);
  switch (alg) {
    case AeadAlg::Aes128Gcm: return gcm_open(key, nonce, aad, ciphertext, out);
    case AeadAlg::ChaCha20Poly1305:
      return chacha_open(key.data(), nonce.data(), aad, body, ciphertext.data() + n, out.data());
    case AeadAlg::XChaCha20Poly1305: {
      detail::ensure_sodium();
      const XChaChaKey x(key, nonce);
      return chacha_open(x.subkey, x.nonce, aad, body, ciphertext.data() + n, out.data());
    }
  }
  return fail(Error::UnsupportedAlgorithm);
}

Result<Bytes> aead_seal(AeadAlg alg, ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  Bytes out(plaintext.size() + kAeadTagSize);
  if (auto st = aead_seal_into(alg, key, nonce, aad, plaintext, out); !st) return std::unexpected(st.error());
  return out;
}

Result<Bytes> aead_open(AeadAlg alg, ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) {
  if (auto st = check_sizes(alg, key, nonce); !st) return std::unexpected(st.error());
  if (ciphertext.size() < kAeadTagSize) return fail(Error::DecryptionFailed);
  Bytes out(ciphertext.size() - kAeadTagSize);
  if (auto st = aead_open_into(alg, key, nonce, aad, ciphertext, out); !st) return std::unexpected(st.error());
  return out;
}

Result<Bytes> chacha20poly1305_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  return aead_seal(AeadAlg::ChaCha20Poly1305, key, nonce, aad, plaintext);
}
Result<Bytes> chacha20poly1305_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) {
  return aead_open(AeadAlg::ChaCha20Poly1305, key, nonce, aad, ciphertext);
}
Result<Bytes> xchacha20poly1305_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  return aead_seal(AeadAlg::XChaCha20Poly1305, key, nonce, aad, plaintext);
}
Result<Bytes> xchacha20poly1305_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) {
  return aead_open(AeadAlg::XChaCha20Poly1305, key, nonce, aad, ciphertext);
}
Result<Bytes> aes128gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  return aead_seal(AeadAlg::Aes128Gcm, key, nonce, aad, plaintext);
}
Result<Bytes> aes128gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) {
  return aead_open(AeadAlg::Aes128Gcm, key, nonce, aad, ciphertext);
}

}  // namespace melvok_crypto::primitives
