// Cutting texts by characters, cleaning names by grapheme clusters, and people's shown names
// and name tones.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chat/names.hpp"

using namespace melvok_desktop::chat;
using nlohmann::json;

namespace {

TEST(TextCut, CharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string cut;
  };
  const std::vector<Case> cases = {
      {"hello", 3, "hel"},
      {"hello", 5, "hello"},
      {"hello", 50, "hello"},
      {"", 3, ""},
      {"abc", 0, ""},
      {"ééé", 2, "éé"},
      {"🦊🦊🦊", 1, "🦊"},
      {"  padded  ", 4, "  pa"},                   // nothing is trimmed
      {"e\u0301x", 1, "e"},                        // a combining mark is a character of its own
      {std::string("a\xff" "bc", 4), 2, std::string("a\xff", 2)},  // a stray byte is one character
  };
  for (const auto& c : cases) EXPECT_EQ(text_cut(c.text, c.n), c.cut) << c.text << " / " << c.n;
}

TEST(NameClean, LinesControlsTrimAndWholeClusters) {
  struct Case {
    std::optional<std::string> in;
    std::size_t n;
    std::optional<std::string> out;
  };
  const std::string family = "👨\u200D👩\u200D👧";  // one cluster of 8 UTF-16 units
  const std::vector<Case> cases = {
      {std::nullopt, 10, std::nullopt},
      {"Ann", 10, "Ann"},
      {"  Ann Lee \t", 20, "Ann Lee"},
      {"Ann\r\nLee", 20, "Ann  Lee"},  // each CR and LF is one space
      {"Ann\nLee", 20, "Ann Lee"},
      {"A\x01n\x7Fn\u0085!", 20, "Ann!"},
      {"\u202EAnn\u2066Lee\u2069\u202A", 20, "AnnLee"},
      {"\u200BAnn", 20, "\u200BAnn"},  // a zero-width space is no control: it stays
      {" \r\n\t ", 10, std::nullopt},
      {"", 10, std::nullopt},
      {"Ann Lee", 4, "Ann"},  // trailing white space goes after the cut
      {"Ann", 0, std::nullopt},
      {"e\u0301e\u0301", 3, "e\u0301"},  // a cluster is never split
      {"ab" + family, 9, "ab"},
      {"ab" + family, 10, "ab" + family},
      {"🦊🦊", 3, "🦊"},  // a surrogate pair counts two units
      {std::string("An\xffn", 4), 10, "Ann"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.value_or("(none)") + " / " + std::to_string(c.n));
    const auto out = c.in ? name_clean(std::string_view(*c.in), c.n) : name_clean(std::nullopt, c.n);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ShownNames, FirstNonEmptyOfFiveUntrimmed) {
  struct Case {
    json entry;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{{"id", "u"}, {"alias", "Al"}, {"contactName", "Co"}, {"bookName", "Bo"}, {"displayName", "Di"}, {"username", "us"}},
       "Al"},
      {{{"id", "u"}, {"alias", ""}, {"contactName", "Co"}, {"displayName", "Di"}}, "Co"},
      {{{"id", "u"}, {"alias", 3}, {"bookName", "Bo"}, {"displayName", "Di"}}, "Bo"},
      {{{"id", "u"}, {"displayName", " Di "}, {"username", "us"}}, " Di "},
      {{{"id", "u"}, {"displayName", nullptr}, {"username", "us"}}, "us"},
      {{{"id", "u"}}, ""},
      {"not an entry", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_name_pick(c.entry), c.name) << c.entry.dump();
    const History h = {{"users", json::array({{{"id", "v"}, {"alias", "V"}}, c.entry, {{"id", "u"}, {"alias", "later"}}})}};
    EXPECT_EQ(user_name_by_id(h, "u"), c.entry.is_object() ? c.name : "later") << c.entry.dump();
  }
  EXPECT_EQ(user_name_by_id(json::object(), "u"), "");
  EXPECT_EQ(user_name_by_id({{"users", {{"u", {{"alias", "x"}}}}}}, "u"), "");  // `users` must be an array
}

TEST(NameTone, OneToSevenElseZero) {
  struct Case {
    json tone;
    int read;
  };
  const std::vector<Case> cases = {{1, 1}, {7, 7}, {4, 4}, {0, 0}, {8, 0}, {-1, 0}, {3.0, 0}, {"3", 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    const History h = {{"users", json::array({{{"id", "u"}, {"nameTone", c.tone}}})}};
    EXPECT_EQ(user_name_tone(h, "u"), c.read) << c.tone.dump();
    EXPECT_EQ(user_name_tone(h, "w"), 0);
  }
  EXPECT_EQ(user_name_tone(json::array(), "u"), 0);
}

}  // namespace
