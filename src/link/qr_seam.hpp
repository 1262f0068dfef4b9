#pragma once
// The QR maker and reader of the people feature (people/qr), declared here until linking
// includes that header. The declarations are weak: a program built without the QR code
// answers `kNoQrCode` where linking needs one (`qr_seam_present`).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace melvok_desktop::people {

[[gnu::weak]] Result<std::vector<std::string>> qr_rows(std::string_view text);
[[gnu::weak]] std::optional<std::string> qr_read_luma(std::uint64_t width, std::uint64_t height,
                                                      std::span<const std::uint8_t> luma);

}  // namespace melvok_desktop::people

namespace melvok_desktop::link {

inline constexpr std::string_view kNoQrCode = "this build makes and reads no QR codes";
inline bool qr_seam_present() { return &people::qr_rows != nullptr && &people::qr_read_luma != nullptr; }

}  // namespace melvok_desktop::link
