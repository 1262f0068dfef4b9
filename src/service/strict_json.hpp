#pragma once
// A JSON reader for our own files, stricter than the usual one: it tells which objects held
// a key twice (the document keeps the last value, as the usual reader does) and refuses
// documents nested deeper than 128 levels. Text after the value, comments, broken UTF-8 and
// anything else that is not one JSON value are refused. Integers stay integers (signed or
// unsigned) and fractions stay floats.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace melvok_desktop::service {

struct StrictJson {
  nlohmann::json value;
  // Every object in which some key was given more than once, by its place in the document.
  std::vector<nlohmann::json::json_pointer> duplicate_keys_in;

  bool duplicates_at(const nlohmann::json::json_pointer& where) const;
};

inline constexpr std::size_t kStrictJsonDepth = 128;

Result<StrictJson> json_read_strict(std::string_view text);

}  // namespace melvok_desktop::service
