#include "melvok-crypto/primitives/aead.hpp"

#include <openssl/evp.h>
#include <sodium.h>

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

Status check_sizes(AeadAlg alg, ByteView key, ByteView nonce) {
  if (key.size() != aead_key_size(alg) || nonce.size() != aead_nonce_size(alg)) return fail(Error::InvalidLength);
  return {};
}

}  // namespace

Status aead_seal_into(AeadAlg alg, ByteView key, ByteView nonce, ByteView aad, ByteView plaintext,
                      MutableByteView out) {
  if (auto st = check_sizes(alg, key, nonce); !st) return st;
  if (out.size() != plaintext.size() + kAeadTagSize) return fail(Error::InvalidLength);
  detail::ensure_sodium();
  switch (alg) {
    case AeadAlg::Aes128Gcm: return gcm_seal(key, nonce, aad, plaintext, out);
    case AeadAlg::ChaCha20Poly1305:
      if (crypto_aead_chacha20poly1305_ietf_encrypt_detached(out.data(), out.data() + plaintext.size(), nullptr,
                                                             plaintext.data(), plaintext.size(), aad.data(),
                                                             aad.size(), nullptr, nonce.data(), key.data()) != 0) {
        return fail(Error::BackendFailure);
      }
      return {};
    case AeadAlg::XChaCha20Poly1305:
      if (crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out.data(), out.data() + plaintext.size(), nullptr,
                                                              plaintext.data(), plaintext.size(), aad.data(),
                                                              aad.size(), nullptr, nonce.data(), key.data()) != 0) {
        return fail(Error::BackendFailure);
      }
      return {};
  }
  return fail(Error::UnsupportedAlgorithm);
}

Status aead_open_into(AeadAlg alg, ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext,
                      MutableByteView out) {
  if (auto st = check_sizes(alg, key, nonce); !st) return st;
  if (ciphertext.size() < kAeadTagSize) return fail(Error::DecryptionFailed);
  const std::size_t n = ciphertext.size() - kAeadTagSize;
  if (out.size() != n) return fail(Error::InvalidLength);
  detail::ensure_sodium();
  int rc = 0;
  switch (alg) {
    case AeadAlg::Aes128Gcm: return gcm_open(key, nonce, aad, ciphertext, out);
    case AeadAlg::ChaCha20Poly1305:
      rc = crypto_aead_chacha20poly1305_ietf_decrypt_detached(out.data(), nullptr, ciphertext.data(), n,
                                                              ciphertext.data() + n, aad.data(), aad.size(),
                                                              nonce.data(), key.data());
      break;
    case AeadAlg::XChaCha20Poly1305:
      rc = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out.data(), nullptr, ciphertext.data(), n,
                                                               ciphertext.data() + n, aad.data(), aad.size(),
                                                               nonce.data(), key.data());
      break;
  }
  if (rc != 0) return fail(Error::DecryptionFailed);
  return {};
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
