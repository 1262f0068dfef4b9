#pragma once
// The command bridge's key and the page-side bridge script.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace melvok_desktop::shell {

// Z85 (ZeroMQ base-85) of a byte string whose length is a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// 16 bytes of the system's random source written as 20 Z85 characters.
std::string bridge_key_draw();

// The bridge script with its slots filled: the key, the system name and the names of the
// request transport. Injected into every page of our own origin before its scripts run.
std::string bridge_script(std::string_view key);

// Equal texts, compared in time that depends only on their lengths.
bool key_equal(std::string_view a, std::string_view b);

// The origin our page is served from, and the schemes the page reaches.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kKeyHeader = "x-melvok-key";

}  // namespace melvok_desktop::shell
