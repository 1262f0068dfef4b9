#pragma once
// Translation with Apertium: the source language guessed from the text by libexttextcat, the
// page's language codes and the guesser's tags mapped to the three-letter codes Apertium's
// pairs are named by, and the pair's mode run on the text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melvok_speech {

// The Apertium code of a language code as the page or the guesser gives it: "es", "pt-BR",
// "en--utf8" and "spa" all name a language by their first part (letters of either case).
// None for a code this table does not know.
std::optional<std::string> apertium_code(std::string_view code);

// The guesser's candidates for the text's language, best first, as Apertium codes; candidates
// without a code here are left out. Empty when it cannot tell (or the guesser is missing).
std::vector<std::string> language_guesses(std::string_view text);

// Whether Debian ships a translation from `from` to `to` (Apertium codes) in some package.
bool pair_shipped(std::string_view from, std::string_view to);

// What to run for a text whose guessed languages are `guesses` and which is wanted in `to` (the
// code the page gave): the mode's name, or the reason word ("language", "same", "unsupported",
// "not_installed"). A mode counts as installed when `<modes>/<name>.mode` exists.
struct TranslationPlan {
  std::string mode;
  std::string why;
};
TranslationPlan translation_plan(const std::vector<std::string>& guesses, std::string_view to,
                                 const std::filesystem::path& modes);

// The installed modes' folder.
std::filesystem::path modes_dir_installed();

// The translation of `text` by the installed mode `mode`; none when Apertium failed.
std::optional<std::string> apertium_translate(const std::string& mode, std::string_view text);

}  // namespace melvok_speech
