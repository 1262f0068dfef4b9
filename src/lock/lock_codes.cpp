#include "lock/lock_codes.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "melvok-crypto/primitives/bytes.hpp"

namespace melvok_desktop::lock {
namespace {

using melvok_crypto::primitives::secure_zero;

// Wipes a string's bytes before it is let go.
struct Wiped {
  std::string& bytes;
  ~Wiped() { secure_zero(bytes.data(), bytes.size()); }
};

Status random_fill(std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("the system's random source: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

bool lock_code_valid(std::string_view code) {
  if (code.size() < 4 || code.size() > 8) return false;
  for (const char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::array<std::uint8_t, kCodeHashSize> lock_code_derive(std::string_view code,
                                                         std::span<const std::uint8_t, kCodeSaltSize> salt) {
  std::array<std::uint8_t, kCodeHashSize> out{};
  // Only fails on an allocation failure inside the library; there is no sound way on then.
  if (PKCS5_PBKDF2_HMAC(code.data(), static_cast<int>(code.size()), salt.data(), static_cast<int>(salt.size()),
                        kCodeIterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
    std::abort();
  }
  return out;
}

Result<std::optional<std::string>> lock_entry_read(const service::KeyStore& keys, const std::string& entry) {
  const auto& read = keys.get_bytes ? keys.get_bytes : keys.get;
  if (!read) return fail("the system's key store: no way to read its entries");
  return read(keys.context, entry);
}

Result<bool> lock_entry_stored(const service::KeyStore& keys, const std::string& entry) {
  auto got = lock_entry_read(keys, entry);
  if (!got) return fail(std::move(got.error()));
  if (!got->has_value()) return false;
  Wiped wipe{**got};
  return (*got)->size() == kCodeStoredSize;
}

bool lock_code_verify(const service::KeyStore& keys, const std::string& entry, std::string_view code) {
  auto got = lock_entry_read(keys, entry);
  if (!got || !got->has_value()) return false;
  Wiped wipe{**got};
  const std::string& stored = **got;
  if (stored.size() != kCodeStoredSize || !lock_code_valid(code)) return false;
  std::array<std::uint8_t, kCodeSaltSize> salt{};
  std::memcpy(salt.data(), stored.data(), salt.size());
  auto derived = lock_code_derive(code, salt);
  const bool same = CRYPTO_memcmp(derived.data(), stored.data() + kCodeSaltSize, kCodeHashSize) == 0;
  secure_zero(derived.data(), derived.size());
  return same;
}

Status lock_code_store(const service::KeyStore& keys, const std::string& entry, std::string_view code) {
  if (!lock_code_valid(code)) return fail(kBadCode);
  if (!keys.set_bytes) return fail("the system's key store: no way to write raw bytes");
  std::array<std::uint8_t, kCodeSaltSize> salt{};
  if (auto filled = random_fill(salt.data(), salt.size()); !filled) return filled;
  auto derived = lock_code_derive(code, salt);
  std::string stored(kCodeStoredSize, '\0');
  std::memcpy(stored.data(), salt.data(), salt.size());
  std::memcpy(stored.data() + kCodeSaltSize, derived.data(), derived.size());
  secure_zero(derived.data(), derived.size());
  Wiped wipe{stored};
  return keys.set_bytes(keys.context, entry, stored);
}

}  // namespace melvok_desktop::lock
