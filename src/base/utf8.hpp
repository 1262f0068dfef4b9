#pragma once
// UTF-8 reading and the Unicode character classes the program's text rules use.
#include <optional>
#include <string>
#include <string_view>

namespace melvok_desktop::utf8 {

// Decodes the character at `i` and moves `i` past it; none (with `i` unchanged) for bytes
// that are not UTF-8 (overlong forms, surrogates, values past U+10FFFF, cut-short sequences).
std::optional<char32_t> next(std::string_view text, std::size_t& i);

// Whether the whole text is UTF-8.
bool valid(std::string_view text);

void append(std::string& out, char32_t c);

// The Unicode White_Space property.
constexpr bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// C0 and C1 control characters and DEL.
constexpr bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace melvok_desktop::utf8
