#pragma once
// The plaintext frame inside every application message: version 0x01, the content length as
// u32 big-endian, the content, then zero padding to a size chosen from the length alone
// (256, 1024, or a multiple of 4096 bytes), so the ciphertext shows only a size class.
#include <cstddef>
#include <cstdint>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/primitives/bytes.hpp"

namespace melvok_crypto {

inline constexpr std::uint8_t kFrameVersion = 0x01;
inline constexpr std::size_t kFrameHeaderSize = 5;

// The padded frame size for a content of this many bytes.
std::size_t frame_size(std::size_t content_size) noexcept;

// The framed and padded content. Content longer than a u32 length can say is refused
// (MalformedMessage "frame length").
CryptoResult<primitives::SecretBytes> frame_content(primitives::ByteView content);

// The content of received application data: data that is empty or does not start with 0x01
// is taken whole (older senders); a frame shorter than its header is "frame", one whose
// length runs past the data is "frame length". Padding after the content is ignored.
CryptoResult<primitives::Bytes> unframe_content(primitives::ByteView data);

}  // namespace melvok_crypto
