#pragma once
// The English sentences that rows of the chat pane carry for records that are not a person's
// own words: calls, notices of group changes, screen captures, timers and other chat events,
// and the card of a shared place. The page translates them by their English form, so every
// text here is part of its interface and must stay exactly as written. Names that go into a
// sentence are put in as they are: nothing is escaped or marked up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/history.hpp"

namespace melvok_desktop::messages {

// The public map site of a place's link; the place's latitude and longitude follow it.
inline constexpr std::string_view kPlaceMapSite = "https://maps.apple.com/?ll=";

// A call's length of `seconds` as minutes, a colon and two digits of seconds ("0:07", "75:00").
std::string call_duration(std::int64_t seconds);

// What a call record shows: its sentence and, in a group, the people the record lists.
struct CallText {
  std::string text;
  std::int64_t people = 0;          // the user ids the record lists (group calls but missed ones)
  std::vector<std::string> names;   // the shown names of those who have one, in listed order
};

// The call row of a record with a `status` beginning "call_" and its `text`
// ("media[:seconds[:user ids joined by commas]]").
CallText call_text(const chat::History& history, std::string_view status, std::string_view text, bool outgoing,
                   bool group);

// The sentence of a notice record by its `status` and `text`; `sender_name` is the sender's
// shown name ("" when none). None when the record has no notice text (and gives no row).
std::optional<std::string> notice_text(const chat::History& history, std::string_view status, std::string_view text,
                                       bool outgoing, std::string_view sender_name, std::string_view own_user);

// The card of a shared place.
struct RowPlace {
  std::string label;  // "48.80000° N, 2.35000° W"
  std::string how;    // "Set by hand", "Accurate to 13 m" or ""
  std::string link;   // the place on the map site
};

// The card of a place text "latitude,longitude[,accuracy[,marker]]" whose coordinates have been
// read as `latitude` and `longitude`.
RowPlace place_text(std::string_view geo, double latitude, double longitude);

}  // namespace melvok_desktop::messages
