#pragma once
// Failures of the primitives are values: Result<T> holds the output or an Error.
#include <expected>
#include <string_view>

namespace melvok_crypto::primitives {

enum class Error {
  InvalidLength,         // a key, nonce, seed, ciphertext or requested output has the wrong size
  InvalidPublicKey,      // a public key fails its check (ML-KEM modulus check, X25519 low order)
  InvalidPrivateKey,     // a private key fails its check (ML-KEM hash check)
  DecryptionFailed,      // an AEAD tag or an HPKE open did not authenticate
  RandomFailure,         // the random source could not deliver bytes
  BackendFailure,        // libsodium or OpenSSL refused an operation
  UnsupportedAlgorithm,  // an identifier this library does not implement
  MessageLimitReached,   // an HPKE context ran out of sequence numbers
};

// The name of the case ("DecryptionFailed", ...), used as the rendering of the error.
std::string_view error_name(Error error) noexcept;

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

}  // namespace melvok_crypto::primitives
