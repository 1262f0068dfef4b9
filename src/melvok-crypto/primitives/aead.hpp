#pragma once
// AEADs: ChaCha20-Poly1305 (RFC 8439, "IETF", 12-byte nonce), XChaCha20-Poly1305 (24-byte
// nonce) and AES-128-GCM. Sealed output is ciphertext followed by the 16-byte tag.
#include <cstddef>
#include <cstdint>

#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/error.hpp"

namespace melvok_crypto::primitives {

enum class AeadAlg { Aes128Gcm, ChaCha20Poly1305, XChaCha20Poly1305 };

inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kChaCha20Poly1305KeySize = 32;
inline constexpr std::size_t kChaCha20Poly1305NonceSize = 12;
inline constexpr std::size_t kXChaCha20Poly1305KeySize = 32;
inline constexpr std::size_t kXChaCha20Poly1305NonceSize = 24;
inline constexpr std::size_t kAes128GcmKeySize = 16;
inline constexpr std::size_t kAes128GcmNonceSize = 12;

std::size_t aead_key_size(AeadAlg alg) noexcept;
std::size_t aead_nonce_size(AeadAlg alg) noexcept;

// Seal fails with InvalidLength on a wrong key or nonce size. Open fails with InvalidLength
// for those and with DecryptionFailed when the input is shorter than the tag or does not
// authenticate.
Result<Bytes> aead_seal(AeadAlg alg, ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
Result<Bytes> aead_open(AeadAlg alg, ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext);

// Into a caller's buffer: out must hold plaintext.size() + 16 bytes (seal) or
// ciphertext.size() - 16 bytes (open); out may alias the input exactly (in place).
Status aead_seal_into(AeadAlg alg, ByteView key, ByteView nonce, ByteView aad, ByteView plaintext,
                      MutableByteView out);
Status aead_open_into(AeadAlg alg, ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext,
                      MutableByteView out);

Result<Bytes> chacha20poly1305_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
Result<Bytes> chacha20poly1305_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext);
Result<Bytes> xchacha20poly1305_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
Result<Bytes> xchacha20poly1305_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext);
Result<Bytes> aes128gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
Result<Bytes> aes128gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext);

}  // namespace melvok_crypto::primitives
