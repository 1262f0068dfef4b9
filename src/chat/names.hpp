#pragma once
// People's shown names as the history gives them, the cleaning of names that come from other
// devices, and the cutting of texts by characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"

namespace melvok_desktop::chat {

// The first n characters (Unicode scalar values, not bytes) of the text; the whole text when
// it is shorter. Nothing is trimmed. A byte that is not UTF-8 counts as one character and is
// kept as it is.
std::string text_cut(std::string_view text, std::size_t n);

// A name made fit to show: none for none. Otherwise every CR and every LF becomes one space;
// control characters (below U+0020, U+007F to U+009F) and the direction controls U+202A to
// U+202E and U+2066 to U+2069 are removed (so are bytes that are not UTF-8); white space is
// trimmed at both ends; the longest run of whole grapheme clusters of at most n UTF-16 code
// units is kept and trailing white space trimmed again. None when nothing is left.
std::optional<std::string> name_clean(std::optional<std::string_view> text, std::size_t n);

// A `users` entry's shown name: the first non-empty text among `alias`, `contactName`,
// `bookName`, `displayName` and `username`, in this order, untrimmed; "" when it has none.
std::string shown_name_pick(const nlohmann::json& entry);

// The shown name of the first `users` entry whose `id` is the user id; "" when there is no
// such entry or it has no name.
std::string user_name_by_id(const History& history, std::string_view user_id);

// The name the history stored for a person from the service: the first `users` entry with the
// id, its `displayName` when it is a non-empty text, else its `username` when it is one, else ""
// (also without an entry).
std::string stored_name_of(const History& history, std::string_view user_id);
// The same of one `users` entry.
std::string stored_name_at(const nlohmann::json& entry);

// The `nameTone` (the colour of the person's name) of the first `users` entry of `holder`
// whose `id` is the user id, when it is an integer from 1 to 7; else 0.
int user_name_tone(const nlohmann::json& holder, std::string_view user_id);

}  // namespace melvok_desktop::chat
