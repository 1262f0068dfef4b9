/*
 * Pads outgoing content to a size class and takes that padding off again. frame_content gets its
 * buffer size from frame_size, and unframe_content finds the end of the content by the length
 * field, never by looking at the padding.
 */
#include "melvok-crypto/lib/groups/frame.hpp"

#include <limits>

namespace melvok_crypto {

std::size_t frame_size(std::size_t content_size) noexcept {
  // The limits leave room for the 5-byte header: 251 bytes of content fill 256 exactly, 1019 fill
  // 1024, and 1020 make 1025 with the header, which rounds up to 4096.
  if (content_size < 252) return 256;
  if (content_size <= 1019) return 1024;
  const std::size_t whole = content_size + kFrameHeaderSize;
  return (whole + 4095) / 4096 * 4096;
}

CryptoResult<primitives::SecretBytes> frame_content(primitives::ByteView content) {
  if (content.size() > std::numeric_limits<std::uint32_t>::max()) {
    return crypto_fail(CryptoError::malformed(texts::kFrameLength));
  }
  primitives::SecretBytes frame(frame_size(content.size()), 0);
  const auto n = static_cast<std::uint32_t>(content.size());
  frame[0] = kFrameVersion;
  frame[1] = static_cast<std::uint8_t>(n >> 24);
  frame[2] = static_cast<std::uint8_t>(n >> 16);
  frame[3] = static_cast<std::uint8_t>(n >> 8);
  frame[4] = static_cast<std::uint8_t>(n);
  std::copy(content.begin(), content.end(), frame.begin() + kFrameHeaderSize);
  return frame;
}

CryptoResult<primitives::Bytes> unframe_content(primitives::ByteView data) {
  if (data.empty() || data[0] != kFrameVersion) return primitives::to_bytes(data);
  if (data.size() < kFrameHeaderSize) return crypto_fail(CryptoError::malformed(texts::kFrame));
  const std::uint64_t n = (std::uint64_t{data[1]} << 24) | (std::uint64_t{data[2]} << 16) |
                          (std::uint64_t{data[3]} << 8) | std::uint64_t{data[4]};
  // The header check above keeps this subtraction from wrapping below zero.
  if (data.size() - kFrameHeaderSize < n) return crypto_fail(CryptoError::malformed(texts::kFrameLength));
  return primitives::to_bytes(data.subspan(kFrameHeaderSize, static_cast<std::size_t>(n)));
}

}  // namespace melvok_crypto
