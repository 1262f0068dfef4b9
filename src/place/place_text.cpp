/*
 * Turns a typed text into the answers a place sheet shows, and a position into a message body.
 * place_read_answer drives the flow: it parses the text, answers at once for a place or for
 * nothing, and follows a link only when the parse found a short one. The address where the follow
 * ends is parsed in the same way as the typed text. No state is kept between calls.
 */
#include "place/place_text.hpp"

#include <cmath>
#include <cstdio>
#include <exception>

#include "chat/names.hpp"

namespace melvok_desktop::place {
namespace {

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value + 0.0);  // + 0.0: no "-0.000000"
  return buffer;
}

bool link_word(std::string_view lower) {
  return lower.starts_with("geo:") || lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

// The sign moves into the hemisphere letter, so a latitude of -33.8688 gives "33.86880° S"; zero
// counts as N and E.
std::string place_label(LatLon at) {
  return fixed(std::fabs(at.lat), 5) + "° " + (at.lat < 0 ? "S" : "N") + ", " + fixed(std::fabs(at.lon), 5) + "° " +
         (at.lon < 0 ? "W" : "E");
}

std::string place_note(std::string_view text) {
  const std::string_view trimmed = place_trim(text);
  if (place_plain_read(trimmed)) return {};
  std::string note;
  for (const std::string_view word : place_words(trimmed)) {
    if (link_word(place_lower(word))) continue;
    if (!note.empty()) note += ' ';
    note += word;
  }
  return chat::text_cut(note, kPlaceNoteMax);
}

std::optional<std::string> first_link(std::string_view text) {
  for (const std::string_view word : place_words(text)) {
    if (word.starts_with("http://") || word.starts_with("https://")) return std::string(word);
  }
  return std::nullopt;
}

nlohmann::json location_body(LatLon at, std::string note) {
  return nlohmann::json{{"geo", fixed(at.lat, 6) + "," + fixed(at.lon, 6) + ",,p"},
                        {"text", std::move(note)},
                        {"type", "location"},
                        {"v", 1}};
}

nlohmann::ordered_json place_read_found(LatLon at, std::string note, std::optional<std::string> resolved) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["found"] = "place";
  out["label"] = place_label(at);
  out["note"] = std::move(note);
  if (resolved) out["resolved"] = std::move(*resolved);
  return out;
}

nlohmann::ordered_json place_read_short(bool followed) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["found"] = "short";
  out["followed"] = followed;
  return out;
}

nlohmann::ordered_json place_read_none() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["found"] = "none";
  return out;
}

nlohmann::ordered_json place_read_answer(std::string_view text, bool follow_allowed, const ShortLinkFollow& follow) {
  const PlaceFind find = place_parse(text);
  if (find.is_found()) return place_read_found(find.at, place_note(text));
  if (!find.is_short()) return place_read_none();
  // Without permission the link stays empty and `follow` is never called.
  const std::optional<std::string> link = follow_allowed ? first_link(text) : std::nullopt;
  if (link) {
    const preview::StillShort still_short = [](std::string_view address) { return place_parse(address).is_short(); };
    std::optional<std::string> ended;
    try {
      ended = follow(*link, still_short);
    } catch (const std::exception&) {
      ended.reset();  // a follow that broke down ends like one that found nothing
    }
    if (ended) {
      const PlaceFind there = place_parse(*ended);
      // The note comes from the typed text, not from the followed address.
      if (there.is_found()) return place_read_found(there.at, place_note(text), std::move(*ended));
    }
  }
  // The flag repeats the permission, so it is also true when a permitted follow led to no place.
  return place_read_short(follow_allowed);
}

}  // namespace melvok_desktop::place
