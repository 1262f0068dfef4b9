#pragma once
// The TLS presentation language as MLS uses it: big-endian integers, fixed arrays, and
// vectors with a variable-size length header (1, 2 or 4 bytes; the two top bits of the first
// byte give the size; the shortest form is required; at most 2^30 - 1 bytes).
//
// Reader and Writer keep the first failure and ignore everything after it, so a decoder reads
// field after field and looks at the outcome once. A Reader never allocates more than the
// bytes it was given: a length header is checked against the bytes that remain before any
// copy is made.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "melvok-crypto/mls/error.hpp"
#include "melvok-crypto/primitives/bytes.hpp"

namespace melvok_crypto::mls {

using primitives::ByteView;
using primitives::Bytes;
using primitives::SecretBytes;

inline constexpr std::size_t kMaxVectorLength = (std::size_t{1} << 30) - 1;

class Reader {
 public:
  explicit Reader(ByteView data) noexcept : data_(data), state_(&own_state_) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Reader(Reader&& other) noexcept;

  std::uint8_t u8() noexcept;
  std::uint16_t u16() noexcept;
  std::uint32_t u32() noexcept;
  std::uint64_t u64() noexcept;
  // A variable-size length header.
  std::size_t length() noexcept;
  // opaque<V>: the bytes, as a view into the input or as a copy.
  ByteView opaque_view() noexcept;
  Bytes opaque() { return primitives::to_bytes(opaque_view()); }
  SecretBytes secret_opaque() { return primitives::to_secret(opaque_view()); }
  // A fixed number of bytes without header.
  ByteView fixed_view(std::size_t n) noexcept;
  template <std::size_t N>
  std::array<std::uint8_t, N> fixed_array() noexcept {
    std::array<std::uint8_t, N> out{};
    auto v = fixed_view(N);
    if (v.size() == N) std::copy(v.begin(), v.end(), out.begin());
    return out;
  }
  // optional<T>'s presence octet: false for 0, true for 1, a failure otherwise.
  bool presence() noexcept;

  // Reads a length header and hands a reader over that many bytes to `each` until they are
  // used up; one call of `each` reads one element and must consume at least one byte.
  template <class F>
  void vector(F&& each) {
    Reader inner = sub();
    while (ok() && !inner.empty()) {
      const std::size_t before = inner.pos_;
      each(inner);
      if (ok() && inner.pos_ == before) {
        fail(Errc::DecodingError, "empty vector element");
      }
    }
  }
  // A reader over the next length-prefixed span; its failures are this reader's failures.
  Reader sub() noexcept;

  void fail(Errc code, std::string_view detail = {});
  bool ok() const noexcept { return !state_->failed; }
  const Error& error() const noexcept { return state_->error; }
  bool empty() const noexcept { return pos_ >= data_.size(); }
  std::size_t remaining() const noexcept { return ok() ? data_.size() - pos_ : 0; }
  ByteView rest() const noexcept { return ok() ? data_.subspan(pos_) : ByteView{}; }
  // The bytes read since `start` (a value of position()).
  std::size_t position() const noexcept { return pos_; }
  ByteView consumed_since(std::size_t start) const noexcept {
    return data_.subspan(start, pos_ - start);
  }
  // Fails with TrailingData unless every byte was read. Returns ok().
  bool finish();

 private:
  struct State {
    bool failed = false;
    Error error;
  };
  Reader(ByteView data, State* state) noexcept : data_(data), state_(state) {}
  ByteView take(std::size_t n) noexcept;

  ByteView data_;
  std::size_t pos_ = 0;
  State own_state_;
  State* state_;
};

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void length(std::size_t n);
  void opaque(ByteView data);
  void opaque(std::string_view text) { opaque(primitives::as_bytes(text)); }
  void fixed(ByteView data) { out_.insert(out_.end(), data.begin(), data.end()); }
  void presence(bool present) { u8(present ? 1 : 0); }

  // Writes what `body` writes, preceded by its length header.
  template <class F>
  void vector(F&& body) {
    const std::size_t start = out_.size();
    body(*this);
    close_vector(start);
  }

  void fail(Errc code, std::string_view detail = {});
  bool ok() const noexcept { return !failed_; }
  const Error& error() const noexcept { return error_; }
  const Bytes& bytes() const noexcept { return out_; }
  Result<Bytes> take();

 private:
  void close_vector(std::size_t start);

  Bytes out_;
  bool failed_ = false;
  Error error_;
};

// Size of the length header for n bytes (1, 2 or 4).
std::size_t length_header_size(std::size_t n) noexcept;

// Whole-value helpers for any type with `void encode(Writer&) const` and
// `static T decode(Reader&)`.
template <class T>
Result<Bytes> encode(const T& value) {
  Writer w;
  value.encode(w);
  return w.take();
}

template <class T>
Result<T> decode(ByteView data) {
  Reader r(data);
  T value = T::decode(r);
  if (!r.finish()) return std::unexpected(r.error());
  return value;
}

}  // namespace melvok_crypto::mls
