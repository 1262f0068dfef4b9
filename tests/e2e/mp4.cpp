/*
 * Walks MP4 bytes held in memory, with each read checked against the buffer's end, so a truncated
 * file gives an empty optional. The box list steps from size to size, while the other two
 * functions search the raw bytes and ignore box nesting.
 */
#include "e2e/mp4.hpp"

namespace melvok_test {

std::optional<std::vector<Mp4Box>> mp4_top_boxes(const std::vector<std::uint8_t>& b) {
  std::vector<Mp4Box> out;
  for (std::size_t at = 0; at < b.size();) {
    if (b.size() - at < 8) return std::nullopt;
    const std::uint64_t size = (std::uint64_t{b[at]} << 24) | (std::uint64_t{b[at + 1]} << 16) |
                               (std::uint64_t{b[at + 2]} << 8) | b[at + 3];
    // At least 8 keeps the loop moving; comparing with the bytes left avoids a sum that could
    // overflow. Sizes 0 and 1, special in ISO files, are refused too.
    if (size < 8 || size > b.size() - at) return std::nullopt;
    out.push_back(Mp4Box{std::string(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at) + 8), at,
                      static_cast<std::size_t>(size)});
    at += static_cast<std::size_t>(size);
  }
  return out;
}

bool mp4_has_type(const std::vector<std::uint8_t>& b, std::string_view type) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()).find(type) != std::string_view::npos;
}

std::optional<int> mp4_aac_object_type(const std::vector<std::uint8_t>& b) {
  const std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
  const std::size_t found = all.find("esds");
  if (found == std::string_view::npos) return std::nullopt;
  std::size_t at = found + 8;  // the type, then version and flags
  // Checks the bound on each read, so the skips below may carry the position past the end.
  const auto byte = [&](std::size_t i) -> std::optional<int> {
    if (i >= b.size()) return std::nullopt;
    return b[i];
  };
  // A descriptor: its tag, then a length in up to four bytes of seven bits each.
  const auto open = [&](int tag) -> bool {
    if (byte(at) != tag) return false;
    ++at;
    // The length is stepped over, not kept: 80 80 80 22 takes four bytes, 22 takes one.
    for (int n = 0; n < 4; ++n) {
      auto v = byte(at++);
      if (!v) return false;
      if ((*v & 0x80) == 0) return true;
    }
    return false;
  };
  if (!open(0x03)) return std::nullopt;
  at += 2;  // ES_ID
  auto flags = byte(at++);
  if (!flags) return std::nullopt;
  // Each flag bit announces an optional field to skip, in this order.
  if (*flags & 0x80) at += 2;
  if (*flags & 0x40) {
    auto n = byte(at++);
    if (!n) return std::nullopt;
    at += static_cast<std::size_t>(*n);
  }
  if (*flags & 0x20) at += 2;
  if (!open(0x04)) return std::nullopt;
  if (byte(at) != 0x40) return std::nullopt;
  at += 13;  // object type, stream type, buffer size, bit rates
  if (!open(0x05)) return std::nullopt;
  auto first = byte(at);
  if (!first) return std::nullopt;
  // The top five bits hold the type: 0x12 gives 2.
  return *first >> 3;
}

}  // namespace melvok_test
