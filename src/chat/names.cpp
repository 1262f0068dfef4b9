/*
 * Picks the name to show for a person from the `users` entries, cleans names and cuts texts
 * without splitting characters. A lookup takes the first entry with the id and then tries its name
 * fields in a fixed order, passing over empty ones. Cleaning filters the text scalar by scalar,
 * trims it and cuts it in UTF-16, the unit in which ICU reports its boundaries. Missing data gives
 * an empty name, tone 0 or none instead of an error.
 */
#include "chat/names.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/utf8.hpp"
#include "chat/readers_values.hpp"
#include "chat/records.hpp"

namespace melvok_desktop::chat {

namespace {

bool direction_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// The length in UTF-16 code units of the longest prefix made of whole grapheme clusters
// that holds at most `units` code units.
std::int32_t grapheme_prefix(const icu::UnicodeString& text, std::int32_t units) {
  if (text.length() <= units) return text.length();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !clusters) {
    // Without the cluster rules, never split a surrogate pair at least.
    std::int32_t end = units;
    if (end > 0 && U16_IS_LEAD(text.charAt(end - 1))) --end;
    return end;
  }
  clusters->setText(text);
  std::int32_t kept = 0;
  // `kept` trails the iterator by one boundary, so a cluster that crosses the limit is left out
  // whole: boundaries at 2 and 6 with a limit of 4 give 2. A first cluster longer than the limit
  // gives 0.
  for (std::int32_t at = clusters->next(); at != icu::BreakIterator::DONE && at <= units; at = clusters->next()) kept = at;
  return kept;
}

}  // namespace

std::string text_cut(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    if (!utf8::next(text, i)) ++i;  // a byte that is not UTF-8 is one character
  }
  return std::string(text.substr(0, i));
}

std::optional<std::string> name_clean(std::optional<std::string_view> text, std::size_t n) {
  if (!text) return std::nullopt;
  std::string kept;
  kept.reserve(text->size());
  for (std::size_t i = 0; i < text->size();) {
    const auto c = utf8::next(*text, i);
    if (!c) {
      ++i;
      continue;
    }
    // Tested before the control characters, which include CR and LF; otherwise the words on both
    // sides of a line break would run together.
    if (*c == '\r' || *c == '\n') {
      kept.push_back(' ');
    } else if (!utf8::control(*c) && !direction_control(*c)) {
      utf8::append(kept, *c);
    }
  }
  const auto trimmed = values::trim_white(kept);
  if (trimmed.empty()) return std::nullopt;
  const auto wide = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
  const auto limit = static_cast<std::int32_t>(std::min<std::size_t>(n, static_cast<std::size_t>(INT32_MAX)));
  std::string cut;
  wide.tempSubString(0, grapheme_prefix(wide, limit)).toUTF8String(cut);
  // The cut can fall right behind a space inside the name, which the first trim could not see.
  const auto out = values::trim_white_end(cut);
  if (out.empty()) return std::nullopt;
  return std::string(out);
}

std::string shown_name_pick(const nlohmann::json& entry) {
  for (const char* key : {"alias", "contactName", "bookName", "displayName", "username"}) {
    const auto* text = text_at(entry, key);
    if (text != nullptr && !text->empty()) return *text;
  }
  return {};
}

std::string user_name_by_id(const History& history, std::string_view user_id) {
  const auto* entry = values::first_with_id(object_get(history, "users"), user_id);
  return entry ? shown_name_pick(*entry) : std::string();
}

int user_name_tone(const nlohmann::json& holder, std::string_view user_id) {
  const auto* entry = values::first_with_id(object_get(holder, "users"), user_id);
  if (entry == nullptr) return 0;
  const auto tone = int_at(*entry, "nameTone");
  // The range is checked on the 64-bit value, before the cast could change a large number.
  return tone && *tone >= 1 && *tone <= 7 ? static_cast<int>(*tone) : 0;
}

std::string stored_name_at(const nlohmann::json& entry) {
  // An alias, `contactName` or `bookName` is passed over here, unlike in shown_name_pick, so
  // alias_set does not affect this name.
  for (const char* key : {"displayName", "username"}) {
    if (const std::string* name = text_at(entry, key); name && !name->empty()) return *name;
  }
  return "";
}

std::string stored_name_of(const History& history, std::string_view user_id) {
  const Json* entry = user_entry(history, user_id);
  return entry == nullptr ? "" : stored_name_at(*entry);
}

}  // namespace melvok_desktop::chat
