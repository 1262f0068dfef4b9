#include "chat/readers_values.hpp"

#include <limits>

#include "base/utf8.hpp"

namespace melvok_desktop::chat::values {

namespace {

const nlohmann::json& null_value() {
  static const nlohmann::json null;
  return null;
}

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

std::optional<std::int64_t> int64_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> int64_at(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return int64_of(*it);
}

const std::string* text_at(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool id_is(const nlohmann::json& record, std::string_view id) {
  const auto* text = text_at(record, "id");
  return text != nullptr && *text == id;
}

const nlohmann::json* first_with_id(const nlohmann::json& array, std::string_view id) {
  if (!array.is_array()) return nullptr;
  for (const auto& element : array) {
    if (id_is(element, id)) return &element;
  }
  return nullptr;
}

const nlohmann::json& top(const nlohmann::json& history, std::string_view key) {
  if (!history.is_object()) return null_value();
  const auto it = history.find(key);
  return it == history.end() ? null_value() : *it;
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
