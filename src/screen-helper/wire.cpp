#include "wire.hpp"

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace melvok_screen {
namespace {

using Header = std::array<std::uint8_t, 12>;

Header header(const char (&tag)[5], std::uint32_t a, std::uint32_t b) {
  Header h{};
  std::memcpy(h.data(), tag, 4);
  for (int i = 0; i < 4; ++i) {
    h[4 + i] = static_cast<std::uint8_t>(a >> (8 * i));
    h[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
  }
  return h;
}

// Writes every byte of the pieces, going on after short writes and interruptions.
bool write_all(int fd, std::span<iovec> pieces) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    if (pieces[first].iov_len == 0) {
      ++first;
      continue;
    }
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
    const ssize_t n = ::writev(fd, &pieces[first], count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (left > 0 && first < pieces.size()) {
      const std::size_t take = std::min(left, pieces[first].iov_len);
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + take;
      pieces[first].iov_len -= take;
      left -= take;
      if (pieces[first].iov_len == 0) ++first;
    }
  }
  return true;
}

bool write_header_only(int fd, const Header& h) {
  std::array<iovec, 1> pieces{iovec{const_cast<std::uint8_t*>(h.data()), h.size()}};
  return write_all(fd, pieces);
}

}  // namespace

std::uint32_t picture_side(long side) {
  if (side < 2) side = 2;
  if (side > static_cast<long>(kMaxSide)) side = kMaxSide;
  return static_cast<std::uint32_t>(side) & ~1u;
}

bool write_picked(int fd, std::uint32_t width, std::uint32_t height) {
  return write_header_only(fd, header("PICK", width, height));
}

bool write_none(int fd) { return write_header_only(fd, header("NONE", 0, 0)); }

bool write_stop(int fd, StopCode code) {
  return write_header_only(fd, header("STOP", static_cast<std::uint32_t>(code), 0));
}

bool write_picture(int fd, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> nv12) {
  const Header h = header("FRAM", width, height);
  std::array<iovec, 2> pieces{iovec{const_cast<std::uint8_t*>(h.data()), h.size()},
                              iovec{const_cast<std::uint8_t*>(nv12.data()), nv12.size()}};
  return write_all(fd, pieces);
}

}  // namespace melvok_screen
