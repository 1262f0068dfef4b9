#pragma once
// Byte strings, views, and buffers that wipe themselves.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace melvok_crypto::primitives {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

// Overwrites memory with zeros in a way the compiler may not drop (sodium_memzero).
void secure_zero(void* data, std::size_t size) noexcept;
inline void secure_zero(MutableByteView data) noexcept { secure_zero(data.data(), data.size()); }

// Constant-time equality: the time depends only on the lengths, never on the contents.
bool ct_equal(ByteView a, ByteView b) noexcept;

// An allocator that zeroes every block before it is given back, so a vector that held a
// private key leaves nothing behind, also across reallocations.
template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

// Private keys, seeds and shared secrets. Views over it are ByteView as for Bytes.
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

inline SecretBytes to_secret(ByteView data) { return SecretBytes(data.begin(), data.end()); }
inline Bytes to_bytes(ByteView data) { return Bytes(data.begin(), data.end()); }
inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Concatenation of any number of views.
Bytes concat(std::initializer_list<ByteView> parts);

// Lowercase hex, and its reader (either case; none on odd length or a non-hex digit).
std::string to_hex(ByteView data);
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace melvok_crypto::primitives
