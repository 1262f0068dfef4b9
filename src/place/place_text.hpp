#pragma once
// What the place sheet is told and what a place message carries: the label in words, the
// suggested note, the location message body and the sheet's answers.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "place/place_parse.hpp"
#include "preview/follow.hpp"

namespace melvok_desktop::place {

// A note keeps at most this many characters.
inline constexpr std::size_t kPlaceNoteMax = 200;

// "59.43700° N, 24.75360° W": the absolute degrees with five decimals and their hemispheres.
std::string place_label(LatLon at);

// The note the sheet suggests for a typed text: empty for a bare coordinate pair, else the
// words that are no `geo:` URI or web link, joined by single spaces, cut to 200 characters.
std::string place_note(std::string_view text);

// The first word that begins, as written, with "http://" or "https://".
std::optional<std::string> first_link(std::string_view text);

// The location message body {geo: "<lat>,<lon>,,p" with six decimals, text, type, v}.
nlohmann::json location_body(LatLon at, std::string note);

// The sheet's answers: a place (with the followed address when a short link led to it), a
// short link (whether it could be followed) and nothing.
nlohmann::ordered_json place_read_found(LatLon at, std::string note, std::optional<std::string> resolved = std::nullopt);
nlohmann::ordered_json place_read_short(bool followed);
nlohmann::ordered_json place_read_none();

// Follows a short link to the address where its redirects end (none when it cannot), asking
// `still_short` at every hop. Blocking.
using ShortLinkFollow = std::function<std::optional<std::string>(std::string_view link, const preview::StillShort&)>;

// The sheet's answer for a typed text. For a short link, when `follow_allowed` and the text has
// a web link, the first one is followed; a place read from the address it ends at answers
// "place" with that address as `resolved`; anything else answers "short".
nlohmann::ordered_json place_read_answer(std::string_view text, bool follow_allowed, const ShortLinkFollow& follow);

}  // namespace melvok_desktop::place
