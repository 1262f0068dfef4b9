#pragma once
// How the small readers of the history take single values out of its JSON records. Every
// time and count in the history is a JSON integer within the signed 64-bit range; a float, a
// larger integer, another type or a missing key reads as absent. Readers never create
// anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace melvok_desktop::chat::values {

// A JSON integer within the signed 64-bit range; none for anything else (floats included).
std::optional<std::int64_t> int64_of(const nlohmann::json& value);

// The integer under `key` of an object, by the rule above; none when the value is no object.
std::optional<std::int64_t> int64_at(const nlohmann::json& object, std::string_view key);

// The text under `key` of an object; null when it is missing, not a string, or the value is no
// object.
const std::string* text_at(const nlohmann::json& object, std::string_view key);

// Whether the record is an object whose `id` is a string equal, byte for byte, to `id`.
bool id_is(const nlohmann::json& record, std::string_view id);

// The first element of an array that is an object with that `id`; null when there is none or
// the value is no array.
const nlohmann::json* first_with_id(const nlohmann::json& array, std::string_view id);

// The top-level value under `key` of the history, or null (the value) when it is missing or
// the history is no object.
const nlohmann::json& top(const nlohmann::json& history, std::string_view key);

// Empty, or only Unicode white space. Bytes that are not UTF-8 count as not white.
bool blank(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trim_white(std::string_view text);
std::string_view trim_white_end(std::string_view text);

}  // namespace melvok_desktop::chat::values
