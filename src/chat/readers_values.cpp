#include "chat/readers_values.hpp"
#include "chat/records.hpp"

#include <limits>

#include "base/utf8.hpp"

namespace melvok_desktop::chat::values {

namespace {

// The length in bytes of the white-space character that ends at `end`, or 0.
std::size_t white_before(std::string_view text, std::size_t end) {
  // A UTF-8 character is at most four bytes; try each start that could end exactly at `end`.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    std::size_t i = end - len;
    const auto c = utf8::next(text, i);
    if (c && i == end) return utf8::white_space(*c) ? len : 0;
  }
  return 0;
}

}  // namespace





const nlohmann::json* first_with_id(const nlohmann::json& array, std::string_view id) {
  if (!array.is_array()) return nullptr;
  for (const auto& element : array) {
    if (record_has_id(element, id)) return &element;
  }
  return nullptr;
}


bool blank(std::string_view text) { return trim_white(text).empty(); }

std::string_view trim_white(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t i = start;
    const auto c = utf8::next(text, i);
    if (!c || !utf8::white_space(*c)) break;
    start = i;
  }
  return trim_white_end(text.substr(start));
}

std::string_view trim_white_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const auto len = white_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(0, end);
}

}  // namespace melvok_desktop::chat::values
