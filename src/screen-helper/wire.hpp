#pragma once
// What the screen helper writes on its standard output: messages of a 12-byte header (a
// 4-letter tag and two unsigned 32-bit little-endian numbers), a picture's NV12 bytes after
// its header.
#include <cstddef>
#include <cstdint>
#include <span>

namespace melvok_screen {

// Codes of a "STOP" message; the program that reads them does not tell them apart.
enum class StopCode : std::uint32_t {
  unavailable = 1,  // no X11 display to capture (Wayland, or none at all)
  window_gone = 2,  // the shared window was closed
  capture_failed = 3,
};

// The largest side of a picture.
inline constexpr std::uint32_t kMaxSide = 4096;

// A side of a picture made from a side of a screen or window: at least 2, at most 4096, even.
std::uint32_t picture_side(long side);

// Each writes one whole message to `fd`; false when the write failed (the reader is gone).
bool write_picked(int fd, std::uint32_t width, std::uint32_t height);
bool write_none(int fd);
bool write_stop(int fd, StopCode code);
// `nv12` holds width × height × 3 / 2 bytes.
bool write_picture(int fd, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> nv12);

}  // namespace melvok_screen
