#pragma once
// The lock code and the duress code in their stored form: a 16-byte salt from the system's
// random source followed by the 32-byte PBKDF2-HMAC-SHA256 derivation of the code's digits,
// 48 raw bytes in one key-store entry. The code itself is never written anywhere.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::lock {

inline constexpr std::size_t kCodeSaltSize = 16;
inline constexpr std::size_t kCodeHashSize = 32;
inline constexpr std::size_t kCodeStoredSize = kCodeSaltSize + kCodeHashSize;
// The derivation's iteration count. Short codes are protected by the throttle of the
// attempts, not by this count.
inline constexpr int kCodeIterations = 120'000;

inline constexpr const char* kBadCode = "bad_code";

// 4 to 8 bytes, each an ASCII digit.
bool lock_code_valid(std::string_view code);

// PBKDF2-HMAC-SHA256 of the code's bytes with the salt, 32 bytes.
std::array<std::uint8_t, kCodeHashSize> lock_code_derive(std::string_view code,
                                                         std::span<const std::uint8_t, kCodeSaltSize> salt);

// An entry read as raw bytes (through the text read when the store has no byte read): the
// bytes, none for a missing entry, or the key store's error text.
Result<std::optional<std::string>> lock_entry_read(const service::KeyStore& keys, const std::string& entry);

// Whether the entry holds a code: true for 48 bytes, false for a missing entry or another
// length; the error is the key store's text.
Result<bool> lock_entry_stored(const service::KeyStore& keys, const std::string& entry);

// True only when the entry reads, holds 48 bytes, the code is valid and its derivation with the
// stored salt equals the stored 32 bytes (compared whole, in constant time). A read error is
// false too. Runs a full derivation: never call it under the `Lock` mutex.
bool lock_code_verify(const service::KeyStore& keys, const std::string& entry, std::string_view code);

// Writes the stored form of a valid code to the entry: "bad_code" for an invalid code, the
// random source's or the key store's error text.
Status lock_code_store(const service::KeyStore& keys, const std::string& entry, std::string_view code);

}  // namespace melvok_desktop::lock
