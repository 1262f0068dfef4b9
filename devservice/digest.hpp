#pragma once
// The SHA-256 the service gives for what it serves (files, packs, packages).
#include <string>
#include <string_view>

namespace melvok_devservice {

// The SHA-256 of the bytes in lower-case hexadecimal (64 characters).
std::string sha256_hex(std::string_view bytes);

}  // namespace melvok_devservice
