#pragma once
// Failures of the MLS engine are values. Every failure has a stable case name ("TrailingData",
// "InvalidSignature", ...) that callers may show or match on, and an optional detail that says
// where it happened. Neither ever holds key material.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace melvok_crypto::mls {

enum class Errc : std::uint8_t {
  // Codec failures.
  EncodingError,        // a value cannot be written (inconsistent fields)
  InvalidVectorLength,  // a length header is malformed (prefix 11, not minimal) or too large
  InvalidWriteLength,   // a vector to be written is longer than 2^30 - 1 bytes
  InvalidInput,         // an argument handed to an operation is not acceptable
  DecodingError,        // bytes are malformed in another way (presence octet, blank tail, ...)
  EndOfStream,          // the bytes end before the value does
  TrailingData,         // bytes are left after the value
  UnknownValue,         // an enumeration or selector value this engine does not know
  LibraryError,         // an internal inconsistency; never caused by input alone
  // Engine failures.
  UnsupportedCipherSuite,
  CryptoFailure,          // a primitive refused (detail: the primitive's error name)
  InvalidSignature,
  InvalidMembershipTag,
  InvalidConfirmationTag,
  DecryptionFailed,
  InvalidPadding,
  WrongGroup,
  WrongEpoch,
  WrongWireFormat,
  InvalidSender,
  GenerationTooOld,       // the key of that generation is gone (used, or out of the window)
  GenerationTooFar,       // further ahead than the maximum forward distance
  InvalidLeafNode,
  InvalidTree,
  InvalidTreeHash,
  InvalidParentHash,
  DuplicateKey,
  InvalidUpdatePath,
  InvalidPsk,
  InvalidKeyPackage,
};

std::string_view errc_name(Errc code) noexcept;

struct Error {
  Errc code = Errc::LibraryError;
  std::string detail;

  std::string_view name() const noexcept { return errc_name(code); }
  // "Name" or "Name(detail)".
  std::string render() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Errc code, std::string detail = {}) {
  return std::unexpected(Error{code, std::move(detail)});
}

}  // namespace melvok_crypto::mls

// Propagates a failed Result/Status out of the calling function; binds the value otherwise.
#define MLS_CAT_INNER(a, b) a##b
#define MLS_CAT(a, b) MLS_CAT_INNER(a, b)
#define MLS_TRY_IMPL(tmp, decl, expr)              \
  auto tmp = (expr);                               \
  if (!tmp) return std::unexpected(std::move(tmp.error())); \
  decl = std::move(*tmp)
#define MLS_TRY(decl, expr) MLS_TRY_IMPL(MLS_CAT(mls_try_, __LINE__), decl, expr)
#define MLS_CHECK(expr)                                    \
  do {                                                     \
    auto mls_check_ = (expr);                              \
    if (!mls_check_) return std::unexpected(std::move(mls_check_.error())); \
  } while (false)
