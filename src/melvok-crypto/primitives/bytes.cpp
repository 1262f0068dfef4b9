#include "melvok-crypto/primitives/bytes.hpp"

#include <sodium.h>

#include "melvok-crypto/primitives/error.hpp"

namespace melvok_crypto::primitives {

std::string_view error_name(Error error) noexcept {
  switch (error) {
    case Error::InvalidLength: return "InvalidLength";
    case Error::InvalidPublicKey: return "InvalidPublicKey";
    case Error::InvalidPrivateKey: return "InvalidPrivateKey";
    case Error::DecryptionFailed: return "DecryptionFailed";
    case Error::RandomFailure: return "RandomFailure";
    case Error::BackendFailure: return "BackendFailure";
    case Error::UnsupportedAlgorithm: return "UnsupportedAlgorithm";
    case Error::MessageLimitReached: return "MessageLimitReached";
  }
  return "Unknown";
}

void secure_zero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

bool ct_equal(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  std::uint8_t acc = 0;
  for (std::size_t i = 0; i < a.size(); ++i) acc |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  // Keep the compiler from turning the loop into an early exit.
  volatile std::uint8_t sink = acc;
  return sink == 0;
}

Bytes concat(std::initializer_list<ByteView> parts) {
  std::size_t total = 0;
  for (auto p : parts) total += p.size();
  Bytes out;
  out.reserve(total);
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string to_hex(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(data.size() * 2, '0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace melvok_crypto::primitives
