#include "melvok-crypto/mls/codec.hpp"

#include <string>

namespace melvok_crypto::mls {

Reader::Reader(Reader&& other) noexcept
    : data_(other.data_), pos_(other.pos_), own_state_(std::move(other.own_state_)) {
  state_ = other.state_ == &other.own_state_ ? &own_state_ : other.state_;
}

void Reader::fail(Errc code, std::string_view detail) {
  if (!state_->failed) {
    state_->failed = true;
    state_->error = Error{code, std::string(detail)};
  }
  pos_ = data_.size();
}

ByteView Reader::take(std::size_t n) noexcept {
  if (!ok()) return {};
  if (data_.size() - pos_ < n) {
    fail(Errc::EndOfStream);
    return {};
  }
  ByteView out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::uint8_t Reader::u8() noexcept {
  auto b = take(1);
  return b.empty() ? 0 : b[0];
}

std::uint16_t Reader::u16() noexcept {
  auto b = take(2);
  return b.empty() ? 0 : static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t Reader::u32() noexcept {
  auto b = take(4);
  if (b.empty()) return 0;
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::uint64_t Reader::u64() noexcept {
  auto b = take(8);
  if (b.empty()) return 0;
  std::uint64_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

std::size_t Reader::length() noexcept {
  auto first = take(1);
  if (first.empty()) return 0;
  const unsigned prefix = first[0] >> 6;
  if (prefix == 3) {
    fail(Errc::InvalidVectorLength, "prefix 11");
    return 0;
  }
  const std::size_t size = std::size_t{1} << prefix;
  std::size_t v = first[0] & 0x3f;
  auto more = take(size - 1);
  if (!ok()) return 0;
  for (auto byte : more) v = (v << 8) | byte;
  if (prefix >= 1 && v < (std::size_t{1} << (8 * (size / 2) - 2))) {
    fail(Errc::InvalidVectorLength, "not minimal");
    return 0;
  }
  return v;
}

ByteView Reader::opaque_view() noexcept {
  const std::size_t n = length();
  return take(n);
}

ByteView Reader::fixed_view(std::size_t n) noexcept { return take(n); }

bool Reader::presence() noexcept {
  const std::uint8_t v = u8();
  if (v > 1) {
    fail(Errc::DecodingError, "presence octet");
    return false;
  }
  return v == 1;
}

Reader Reader::sub() noexcept {
  const std::size_t n = length();
  ByteView span = take(n);
  return Reader(span, state_);
}

bool Reader::finish() {
  if (ok() && pos_ != data_.size()) fail(Errc::TrailingData);
  return ok();
}

void Writer::u16(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
  out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Writer::u64(std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::size_t length_header_size(std::size_t n) noexcept {
  if (n < 64) return 1;
  if (n < 16384) return 2;
  return 4;
}

void Writer::length(std::size_t n) {
  if (n > kMaxVectorLength) {
    fail(Errc::InvalidWriteLength);
    return;
  }
  if (n < 64) {
    u8(static_cast<std::uint8_t>(n));
  } else if (n < 16384) {
    u16(static_cast<std::uint16_t>(0x4000 | n));
  } else {
    u32(static_cast<std::uint32_t>(0x80000000u | n));
  }
}

void Writer::opaque(ByteView data) {
  length(data.size());
  fixed(data);
}

void Writer::close_vector(std::size_t start) {
  const std::size_t n = out_.size() - start;
  if (n > kMaxVectorLength) {
    fail(Errc::InvalidWriteLength);
    return;
  }
  const std::size_t header = length_header_size(n);
  std::uint8_t buf[4];
  if (header == 1) {
    buf[0] = static_cast<std::uint8_t>(n);
  } else if (header == 2) {
    buf[0] = static_cast<std::uint8_t>(0x40 | (n >> 8));
    buf[1] = static_cast<std::uint8_t>(n);
  } else {
    buf[0] = static_cast<std::uint8_t>(0x80 | (n >> 24));
    buf[1] = static_cast<std::uint8_t>(n >> 16);
    buf[2] = static_cast<std::uint8_t>(n >> 8);
    buf[3] = static_cast<std::uint8_t>(n);
  }
  out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(start), buf, buf + header);
}

void Writer::fail(Errc code, std::string_view detail) {
  if (!failed_) {
    failed_ = true;
    error_ = Error{code, std::string(detail)};
  }
}

Result<Bytes> Writer::take() {
  if (failed_) return std::unexpected(error_);
  return std::move(out_);
}

}  // namespace melvok_crypto::mls
