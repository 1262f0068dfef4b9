#include "translate.hpp"

#include <textcat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

#include "child.hpp"

namespace melvok_speech {
namespace {

// Two-letter codes (ISO 639-1) to the codes Apertium names its languages by. Serbian,
// Croatian and Bosnian share one Apertium language; Norwegian without a written form is
// Bokmål; Malay is Apertium's Standard Malay.
constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
    {"af", "afr"}, {"an", "arg"}, {"ar", "ara"}, {"be", "bel"}, {"bg", "bul"}, {"br", "bre"}, {"bs", "hbs"},
    {"ca", "cat"}, {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"},
    {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"},
    {"ga", "gle"}, {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hbs"}, {"hu", "hun"}, {"id", "ind"},
    {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"kk", "kaz"}, {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"},
    {"mk", "mkd"}, {"ms", "zlm"}, {"mt", "mlt"}, {"nb", "nob"}, {"nl", "nld"}, {"nn", "nno"}, {"no", "nob"},
    {"oc", "oci"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"}, {"sc", "srd"}, {"sh", "hbs"},
    {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "hbs"}, {"sv", "swe"}, {"th", "tha"}, {"tr", "tur"},
    {"uk", "ukr"}, {"ur", "urd"}, {"vi", "vie"}, {"zh", "zho"},
};

// The translations Debian 12's apertium-* packages offer, by their three-letter codes; a
// package named by two-letter codes is listed under its languages' three-letter codes.
// Both directions of each pair are counted as shipped.
constexpr std::pair<std::string_view, std::string_view> kShipped[] = {
    {"afr", "nld"}, {"arg", "cat"}, {"bel", "rus"}, {"bre", "fra"}, {"cat", "ita"}, {"cat", "srd"},
    {"dan", "nob"}, {"dan", "nno"}, {"eng", "cat"}, {"eng", "spa"}, {"eng", "glg"}, {"epo", "cat"},
    {"epo", "eng"}, {"epo", "spa"}, {"epo", "fra"}, {"spa", "ast"}, {"spa", "cat"}, {"spa", "glg"},
    {"spa", "ita"}, {"spa", "por"}, {"spa", "ron"}, {"spa", "arg"}, {"eus", "eng"}, {"eus", "spa"},
    {"fra", "spa"}, {"fra", "cat"}, {"fra", "frp"}, {"hbs", "eng"}, {"hbs", "mkd"}, {"hbs", "slv"},
    {"ind", "zlm"}, {"isl", "swe"}, {"isl", "eng"}, {"mkd", "bul"}, {"mkd", "eng"}, {"nno", "nob"},
    {"oci", "cat"}, {"oci", "spa"}, {"oci", "fra"}, {"pol", "szl"}, {"por", "cat"}, {"por", "glg"},
    {"rus", "ukr"}, {"srd", "ita"}, {"swe", "dan"}, {"swe", "nob"}, {"swe", "nno"}, {"urd", "hin"},
};

// Most bytes of a translation taken from Apertium.
constexpr std::size_t kTranslationMost = std::size_t{1} << 20;
// Fewest bytes the guesser is asked to judge; shorter texts get no guess.
constexpr int kGuessLeast = 4;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool letters(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

// The two-letter form of an Apertium code, for the older pairs whose modes are named by them.
std::optional<std::string_view> two_letter(std::string_view code) {
  for (const auto& [two, three] : kCodes) {
    if (three == code) return two;
  }
  return std::nullopt;
}

// The guesser, made once; null when its profiles cannot be read.
void* guesser() {
  static void* handle = [] {
    const std::string dir = std::string(MELVOK_SPEECH_TEXTCAT_DIR) + "/";
    void* h = special_textcat_Init((dir + "fpdb.conf").c_str(), dir.c_str());
    if (h != nullptr) textcat_SetProperty(h, TCPROP_MINIMUM_DOCUMENT_SIZE, kGuessLeast);
    return h;
  }();
  return handle;
}

}  // namespace

std::optional<std::string> apertium_code(std::string_view code) {
  const std::string primary = lower(code.substr(0, std::min(code.find('-'), code.size())));
  if (!letters(primary)) return std::nullopt;
  if (primary.size() == 3) return primary;
  for (const auto& [two, three] : kCodes) {
    if (two == primary) return std::string(three);
  }
  return std::nullopt;
}

std::vector<std::string> language_guesses(std::string_view text) {
  std::vector<std::string> out;
  void* h = guesser();
  if (h == nullptr) return out;
  // The answer is "[tag][tag]...", or a word (UNKNOWN, SHORT) when it cannot tell.
  const std::string answer = textcat_Classify(h, text.data(), text.size());
  std::size_t at = 0;
  while ((at = answer.find('[', at)) != std::string::npos) {
    const std::size_t end = answer.find(']', at);
    if (end == std::string::npos) break;
    if (auto code = apertium_code(std::string_view(answer).substr(at + 1, end - at - 1))) {
      if (std::find(out.begin(), out.end(), *code) == out.end()) out.push_back(std::move(*code));
    }
    at = end;
  }
  return out;
}

bool pair_shipped(std::string_view from, std::string_view to) {
  return std::any_of(std::begin(kShipped), std::end(kShipped), [&](const auto& p) {
    return (p.first == from && p.second == to) || (p.first == to && p.second == from);
  });
}

TranslationPlan translation_plan(const std::vector<std::string>& guesses, std::string_view to,
                                 const std::filesystem::path& modes) {
  if (guesses.empty()) return {.mode = {}, .why = "language"};
  const std::optional<std::string> target = apertium_code(to);
  if (target && guesses.front() == *target) return {.mode = {}, .why = "same"};
  if (!target) return {.mode = {}, .why = "unsupported"};
  // The first of the close candidates that can be translated from here.
  for (const std::string& from : guesses) {
    std::vector<std::string> names{from + "-" + *target};
    const auto from2 = two_letter(from);
    const auto to2 = two_letter(*target);
    if (from2 && to2) names.push_back(std::string(*from2) + "-" + std::string(*to2));
    for (const std::string& name : names) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(modes / (name + ".mode"), ec)) return {.mode = name, .why = {}};
    }
  }
  if (pair_shipped(guesses.front(), *target)) return {.mode = {}, .why = "not_installed"};
  return {.mode = {}, .why = "unsupported"};
}

std::filesystem::path modes_dir_installed() { return MELVOK_SPEECH_MODES_DIR; }

std::optional<std::string> apertium_translate(const std::string& mode, std::string_view text) {
  // -u: words Apertium does not know stay as they are, without its marks.
  return program_output({"apertium", "-u", mode}, text, kTranslationMost);
}

}  // namespace melvok_speech
