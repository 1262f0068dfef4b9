/*
 * Gives the three emoji texts as views over bytes linked into the program, each as long as the
 * distance from its start symbol to its end symbol; nothing is copied, and the views hold for the
 * whole run.
 */
#include "emoji/emoji_data.hpp"

extern "C" {
extern const char melvok_emoji_sets[];
extern const char melvok_emoji_sets_end[];
extern const char melvok_emoji_standard[];
extern const char melvok_emoji_standard_end[];
extern const char melvok_emoji_words[];
extern const char melvok_emoji_words_end[];
}

namespace melvok_desktop::emoji {

std::string_view emoji_sets_text() {
  return {melvok_emoji_sets, static_cast<std::size_t>(melvok_emoji_sets_end - melvok_emoji_sets)};
}

std::string_view emoji_standard_text() {
  return {melvok_emoji_standard, static_cast<std::size_t>(melvok_emoji_standard_end - melvok_emoji_standard)};
}

std::string_view emoji_words_text() {
  return {melvok_emoji_words, static_cast<std::size_t>(melvok_emoji_words_end - melvok_emoji_words)};
}

}  // namespace melvok_desktop::emoji
