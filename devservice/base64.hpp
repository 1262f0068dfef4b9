#pragma once
// The service's reading of standard Base64 (RFC 4648 section 4, with padding): it checks a
// text and measures it, since the relay keeps and hands out the text as it came.
// And the service's random tokens, in the URL-safe alphabet.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace melvok_devservice {

// The number of bytes the text decodes to; none unless it is canonical standard Base64
// (length a multiple of 4, padding only at the end, unused bits zero).
std::optional<std::size_t> base64_size(std::string_view text);

// `bytes` random bytes in the URL-safe Base64 alphabet without padding (RFC 4648 section 5):
// 16 bytes give 22 characters, 32 give 43. Throws when the system has no random bytes.
std::string random_token(std::size_t bytes);

}  // namespace melvok_devservice
