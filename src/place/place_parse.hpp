#pragma once
// Reading a place out of a pasted text: a bare coordinate pair, a `geo:` URI or a link of one
// of the four web map services this program knows (Google Maps, Apple Maps, OpenStreetMap,
// Yandex Maps). A pure function of the text: nothing is fetched and no file is touched. Every
// function here may be called from any thread at once; each regular expression is compiled
// once, on first use.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace melvok_desktop::place {

// A latitude in [-90, 90] and a longitude in [-180, 180], in degrees; south and west negative.
struct LatLon {
  double lat = 0;
  double lon = 0;
  bool operator==(const LatLon&) const = default;
};

// What a text holds: a place, only a short link of a map service (a link without coordinates
// that has to be followed first), or nothing.
struct PlaceFind {
  enum class Kind { found, short_link, nothing };
  Kind kind = Kind::nothing;
  LatLon at;  // only for `found`

  static PlaceFind found(LatLon at) { return {Kind::found, at}; }
  static PlaceFind short_link() { return {Kind::short_link, {}}; }
  static PlaceFind nothing() { return {}; }
  bool is_found() const { return kind == Kind::found; }
  bool is_short() const { return kind == Kind::short_link; }
};

// The first word (of the trimmed text, split at runs of Unicode white space) that yields a
// place answers; a short link early in the text does not hide a full link later in it. A bare
// coordinate pair as the whole text comes first.
PlaceFind place_parse(std::string_view text);

// A pair when the whole text (trimmed) is one coordinate pair in the plain forms: decimal
// degrees with at least three decimals, an optional sign, degree sign and hemisphere letter
// ("59.437 N; 24.753 W", "(-33.8688, 151.2093)", "N 59.437, E 24.753").
std::optional<LatLon> place_plain_read(std::string_view text);

// Two numbers (optional sign, one to three digits, optional decimals) separated by a comma;
// anything after a second comma is ignored. With `longitude_first` the first number is the
// longitude. None when out of range.
std::optional<LatLon> coordinate_pair_read(std::string_view text, bool longitude_first);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The (key, value) pairs of a link's query, split at "&" and "=" and decoded.
QueryPairs query_pairs_read(std::string_view query);

// "+" becomes a space and "%XY" the byte it gives; when that is not UTF-8, the component as
// written with only "+" made a space.
std::string query_component_decode(std::string_view component);

// The text without Unicode white space at both ends.
std::string_view place_trim(std::string_view text);

// The words of the text, split at runs of Unicode white space.
std::vector<std::string_view> place_words(std::string_view text);

// Full Unicode lower-casing.
std::string place_lower(std::string_view text);

}  // namespace melvok_desktop::place
