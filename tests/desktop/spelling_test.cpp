// The spell checker's languages from the installed dictionaries and the locale, and the page's
// spelling commands.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "shell/web_view_setup.hpp"
#include "support/command_harness.hpp"
#include "support/env_set.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
namespace fs = std::filesystem;
using melvok_test::EnvSet;
using melvok_test::TempDir;
using Names = std::vector<std::string>;

namespace {

// Makes missing parent folders too. The content is a single letter and no real dictionary, which
// is enough because spell_languages is tested here on file names alone.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// A dictionary (its .dic and .aff files) for each name in `folder`.
void dictionaries(const fs::path& folder, const Names& names) {
  for (const auto& name : names) {
    touch(folder / (name + ".dic"));
    touch(folder / (name + ".aff"));
  }
}

}  // namespace

// Each case installs a set of dictionaries and gives the locale. The result is ordered: the
// locale's language first, then English, then the others by name, with one dictionary a language.
TEST(SpellLanguages, ChoosesOneDictionaryALanguageLocaleFirst) {
  struct Case {
    const char* what;
    Names installed;
    std::string locale;
    Names languages;
  };
  // For de_LU with de_AT, de_CH and de_DE there is no exact match, so de_DE is taken; without
  // de_DE it is de_AT, the first by name. English gives en_GB there even beside en_US. If the
  // locale's language has no dictionary the list is empty, although en_US is installed. Of eleven
  // languages, French and English come first and six more follow by name, so es_ES, fi_FI and
  // hu_HU fall off.
  const Case cases[] = {
      {"the locale's own country wins", {"de_AT", "de_DE", "en_US"}, "de_AT", {"de_AT", "en_US"}},
      {"then the language's main country", {"de_AT", "de_CH", "de_DE", "en_GB", "en_US"}, "de_LU", {"de_DE", "en_GB"}},
      {"then the first other of the language", {"de_AT", "de_CH", "en_GB", "en_ZA"}, "de_LU", {"de_AT", "en_GB"}},
      {"a bare language name", {"de", "en_US"}, "de", {"de", "en_US"}},
      {"English before the others, then by name",
       {"fr_FR", "pt_BR", "en_US", "de_DE", "es_ES"},
       "pt_BR",
       {"pt_BR", "en_US", "de_DE", "es_ES", "fr_FR"}},
      {"a locale's language without a dictionary", {"fr_FR", "en_US"}, "de_DE", {}},
      {"no dictionaries", {}, "en_US", {}},
      {"three-letter languages", {"ast_ES", "en_US"}, "ast_ES", {"ast_ES", "en_US"}},
      {"names that are not usable",
       {"en-US", "hunspell", "e_US", "EN_US", "engl_US", "en_US", "de_DE.utf8"},
       "en_US",
       {"en_US"}},
      {"eleven languages give eight",
       {"ar_SA", "bg_BG", "cs_CZ", "da_DK", "de_DE", "el_GR", "en_US", "es_ES", "fi_FI", "fr_FR", "hu_HU"},
       "fr_FR",
       {"fr_FR", "en_US", "ar_SA", "bg_BG", "cs_CZ", "da_DK", "de_DE", "el_GR"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that dictionaries of an earlier case do not count in the
    // next.
    TempDir temp;
    dictionaries(temp.path(), c.installed);
    EXPECT_EQ(md::shell::spell_languages({temp.path()}, c.locale), c.languages);
  }
}

TEST(SpellLanguages, AcrossFoldersWithoutPartnersOrAFolder) {
  TempDir temp;
  const fs::path a = temp.path() / "a";
  const fs::path b = temp.path() / "b";
  dictionaries(a, {"en_US", "de_DE"});
  dictionaries(b, {"de_DE", "it_IT"});
  touch(b / "fr_FR.dic");                     // no .aff beside it
  touch(b / "nl_NL.aff");                     // no .dic
  fs::create_directories(b / "es_ES.dic");    // a folder, not a file
  touch(b / "es_ES.aff");
  touch(b / ".dic");                          // no stem
  touch(b / "pl_PL.dic.bak");                 // another last extension
  touch(b / "pl_PL.aff");
  // A folder that does not exist is passed over, and de_DE, present in both others, is listed
  // once. From `b` only it_IT is added, since the other names lack a proper pair of files.
  EXPECT_EQ(md::shell::spell_languages({temp.path() / "missing", a, b}, "it_IT"), (Names{"it_IT", "en_US", "de_DE"}));
}

TEST(SpellLocale, FirstSetVariableCutBeforeCodeset) {
  // A null pointer stands for a variable that is not set and "" for one that is set but empty;
  // both let the next variable decide.
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::string locale;
  };
  // The order is LC_ALL, LC_MESSAGES, LANG. "sr_RS@latin" shows that a modifier is cut off like a
  // codeset. POSIX in LC_ALL still counts as set: it gives en_US and de_DE in LANG is not looked
  // at.
  const Case cases[] = {
      {nullptr, nullptr, "de_AT.UTF-8", "de_AT"},
      {"pt_BR.UTF-8", "fr_FR", "de_DE", "pt_BR"},
      {"", "fr_FR.UTF-8", "de_DE", "fr_FR"},
      {"", "", "sr_RS@latin", "sr_RS"},
      {nullptr, nullptr, "C", "en_US"},
      {nullptr, nullptr, "C.UTF-8", "en_US"},
      {"POSIX", nullptr, "de_DE", "en_US"},
      {nullptr, nullptr, nullptr, "en_US"},
      {"", "", "", "en_US"},
  };
  for (const auto& c : cases) {
    // A null pointer cannot be made into a std::string, so "-" is shown for it.
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + "|" + (c.lc_messages ? c.lc_messages : "-") + "|" +
                 (c.lang ? c.lang : "-"));
    EXPECT_EQ(md::shell::spell_locale(c.lc_all, c.lc_messages, c.lang), c.locale);
  }
}

// The C locale turns into en_US, for which there is no dictionary here. The match then goes by
// language, so en_GB is chosen and the list is not empty.
TEST(SpellLanguages, CWithOnlyBritishEnglish) {
  TempDir temp;
  dictionaries(temp.path(), {"en_GB"});
  EXPECT_EQ(md::shell::spell_languages({temp.path()}, md::shell::spell_locale(nullptr, nullptr, "C")), Names{"en_GB"});
}

TEST(DictionaryFolders, SystemFoldersThenTheUsersOwn) {
  {
    EnvSet home("HOME", "/home/someone");
    EXPECT_EQ(md::shell::dictionary_folders(),
              (std::vector<fs::path>{"/usr/share/hunspell", "/usr/share/myspell/dicts", "/usr/share/myspell",
                                     "/home/someone/.config/enchant/hunspell"}));
  }
  // Without HOME the person's own folder cannot be named, so only the three system folders remain.
  EnvSet home("HOME", std::nullopt);
  EXPECT_EQ(md::shell::dictionary_folders().size(), 3u);
}

// Against the dictionaries installed on this computer (hunspell-en-us and hunspell-de-de).
TEST(SpellingCommands, AnswerFromTheInstalledDictionaries) {
  TempDir temp;
  // An empty home keeps dictionaries of the person running the test out of the answers. LC_ALL and
  // LC_MESSAGES are cleared because either would win over the LANG values set below.
  EnvSet home("HOME", temp.path().string());
  EnvSet lc_all("LC_ALL", std::nullopt);
  EnvSet lc_messages("LC_MESSAGES", std::nullopt);
  {
    EnvSet lang("LANG", "de_AT.UTF-8");
    EXPECT_EQ(md::shell::spell_languages(md::shell::dictionary_folders(), md::shell::spell_locale()),
              (Names{"de_DE", "en_US"}));
  }
  md::testing::TempData data;
  struct Case {
    const char* lang;
    bool can;
  };
  // "C" can be checked because it is taken as en_US. French cannot: no installed dictionary has
  // that language.
  for (const Case c : {Case{"de_DE.UTF-8", true}, Case{"en_US.UTF-8", true}, Case{"C", true}, Case{"fr_FR.UTF-8", false}}) {
    SCOPED_TRACE(c.lang);
    EnvSet lang("LANG", c.lang);
    // Made after LANG is set, so that the commands run under this case's locale.
    md::testing::Harness h;
    const auto can = h.call("spelling_can");
    ASSERT_TRUE(can.ok()) << can.body;
    EXPECT_EQ(can.value(), (nlohmann::json{{"can", c.can}, {"own", nlohmann::json::array()}}));
  }
  {
    // A French dictionary of the person's own makes French spelling possible.
    dictionaries(temp.path() / ".config/enchant/hunspell", {"fr_FR"});
    EnvSet lang("LANG", "fr_FR.UTF-8");
    md::testing::Harness h;
    EXPECT_EQ(h.call("spelling_can").value()["can"], true);
  }
  md::testing::Harness h;
  const auto check = h.call("spelling_check", R"({"text":"Ths is mispeled"})");
  ASSERT_TRUE(check.ok()) << check.body;
  // Both commands succeed on misspelled input, yet the check answers null and the suggestions are
  // an empty list.
  EXPECT_EQ(check.value(), nullptr);
  const auto suggest = h.call("spelling_suggest", R"({"word":"mispeled"})");
  ASSERT_TRUE(suggest.ok()) << suggest.body;
  EXPECT_EQ(suggest.value(), nlohmann::json::array());
}
