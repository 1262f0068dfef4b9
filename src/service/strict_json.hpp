#pragma once
// The one JSON reader for text from outside the program (our own files, the service's
// answers, the live line's frames, the page's command bodies), stricter than the usual one:
// it tells which objects held a key twice (the document keeps the last value, as the usual
// reader does) and refuses documents nested deeper than `kJsonDepthLimit` levels, so that no
// later copy, comparison or dump of the value can run out of stack. Text after the value,
// comments, broken UTF-8 and anything else that is not one JSON value are refused. Integers
// stay integers (signed or unsigned) and fractions stay floats.
//
// The reading itself never recurses: a document of any depth is refused after at most
// `kJsonDepthLimit` open containers, with the fault `too_deep` and the text `kJsonTooDeep`.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace melvok_desktop::service {

// The most arrays and objects one document may hold inside each other.
inline constexpr std::size_t kJsonDepthLimit = 128;
inline constexpr std::size_t kStrictJsonDepth = kJsonDepthLimit;

// The failure text of a document nested deeper than the limit.
inline constexpr std::string_view kJsonTooDeep = "nested deeper than 128 levels";

struct StrictJson {
  nlohmann::json value;
  // Every object in which some key was given more than once, by its place in the document.
  std::vector<nlohmann::json::json_pointer> duplicate_keys_in;

  bool duplicates_at(const nlohmann::json::json_pointer& where) const;
};

enum class JsonFault {
  not_json,       // not one JSON value (the text says where and why)
  too_deep,       // nested deeper than kJsonDepthLimit; the text is kJsonTooDeep
  duplicate_key,  // only from json_read_value: some object gives a key twice
};

struct JsonError {
  JsonFault fault = JsonFault::not_json;
  std::string text;
};

// Reads one document; duplicate keys are reported, not refused.
std::expected<StrictJson, JsonError> json_read(std::string_view text);

// The same with the failure's text alone (kJsonTooDeep for a document that is too deep).
Result<StrictJson> json_read_strict(std::string_view text);

// Reads one document in which no object gives a key twice (an answer or frame that two
// readers could take differently is refused): the form for the service's answers and frames.
std::expected<nlohmann::json, JsonError> json_read_value(std::string_view text);

// The value of `json_read_value`, or a discarded value when the text is refused (for readers
// that treat every refused text alike, as the live line does its frames).
nlohmann::json json_read_or_discarded(std::string_view text);

}  // namespace melvok_desktop::service
