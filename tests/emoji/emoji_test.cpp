// The packed emoji texts and the two commands made of them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "emoji/emoji_data.hpp"
#include "support/command_harness.hpp"

namespace melvok_desktop::testing {
namespace {

// Pins the packed emoji data by exact counts and names, and checks what the table and panel
// builders do with bad input. Two tests ask the commands through a Harness, the other two call the
// emoji functions on text directly. The 408 own keys are counted both in the flat table and in the
// nested sets, so a change to the packed data has to be carried into both numbers and into the
// group sizes.
TEST(Emoji, TableMapsEveryOwnKeyToItsBase) {
  Harness h;
  const auto table = h.call("emoji_table").value();
  ASSERT_TRUE(table.is_object());
  EXPECT_EQ(table.size(), 408u);
  EXPECT_EQ(table["smile"], "\xF0\x9F\x99\x82");  // U+1F642 slightly smiling face
}

// Sets and groups are compared by position, so their order is pinned as well as their sizes. The
// first set adds up to 42 + 14 + 16 + 18 + 20 + 18 = 128 items and the other five to 56 each: 128
// + 280 = 408.
TEST(Emoji, OwnSetsHaveTheirGroupsPrefixesAndPictureNames) {
  const auto doc = nlohmann::json::parse(emoji::emoji_sets_text());
  EXPECT_EQ(doc["v"], 2);
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::size_t>>>> expected = {
      {"melvok", {{"faces", 42}, {"headset", 14}, {"paws", 16}, {"signs", 18}, {"things", 20}, {"nature", 18}}},
      {"gamer", {{"gm_faces", 14}, {"gm_gear", 14}, {"gm_loot", 14}, {"gm_play", 14}}},
      {"anime", {{"an_faces", 14}, {"an_fx", 14}, {"an_food", 14}, {"an_things", 14}}},
      {"cat", {{"ct_faces", 14}, {"ct_moods", 14}, {"ct_paws", 14}, {"ct_things", 14}}},
      {"gold", {{"au_faces", 14}, {"au_paws", 14}, {"au_signs", 14}, {"au_riches", 14}}},
      {"glass", {{"gl_signs", 14}, {"gl_nature", 14}, {"gl_sweets", 14}, {"gl_things", 14}}}};
  const std::map<std::string, std::string> prefixes = {{"gamer", "gm_"}, {"anime", "an_"}, {"cat", "ct_"},
                                                       {"gold", "au_"},  {"glass", "gl_"}};
  ASSERT_EQ(doc["sets"].size(), expected.size());
  std::set<std::string> keys;
  for (std::size_t s = 0; s < expected.size(); ++s) {
    const auto& set = doc["sets"][s];
    EXPECT_EQ(set["id"], expected[s].first);
    ASSERT_EQ(set["groups"].size(), expected[s].second.size());
    for (std::size_t g = 0; g < expected[s].second.size(); ++g) {
      const auto& group = set["groups"][g];
      EXPECT_EQ(group["id"], expected[s].second[g].first);
      EXPECT_EQ(group["items"].size(), expected[s].second[g].second);
      for (const auto& item : group["items"]) {
        const std::string key = item["key"];
        // `keys` spans all the sets, so a key repeated in another set fails too. The table has one
        // place per key, and a repeat would replace the earlier base.
        EXPECT_TRUE(keys.insert(key).second) << key;
        EXPECT_LE(key.size(), 14u);
        std::string prefix;
        if (prefixes.contains(set["id"])) prefix = prefixes.at(set["id"]);
        // The headset group sits in the melvok set, which has no entry in `prefixes`, yet its keys
        // carry a prefix of their own. The other melvok groups leave `prefix` empty and take the
        // else branch.
        if (group["id"] == "headset") prefix = "gf_";
        if (!prefix.empty()) {
          EXPECT_EQ(key.rfind(prefix, 0), 0u) << key;
        } else {
          EXPECT_EQ(key.find("gf_"), std::string::npos) << key;
        }
        EXPECT_FALSE(item["base"].get<std::string>().empty());
      }
    }
  }
  EXPECT_EQ(keys.size(), 408u);
}

// The table drops a key with a capital, a dash or 33 characters, an item without key or base, and
// the bare 7. A group without items and a set whose groups are a number add nothing. Of the two
// ok_1 items the later one wins, hence "E".
TEST(Emoji, TableLeavesOutMalformedKeysThatThePanelPassesThrough) {
  const std::string sets =
      R"({"v":2,"sets":[{"id":"s","groups":[{"id":"g","items":[{"key":"ok_1","base":"A"},{"key":"Bad","base":"B"},)"
      R"({"key":"da-sh","base":"C"},{"key":")" + std::string(33, 'a') + R"(","base":"D"},{"key":"nobase"},)"
      R"({"key":"ok_1","base":"E"},{"base":"F"},7]},{"id":"h"}]},{"groups":3}]})";
  const auto table = emoji::emoji_table_of(sets);
  EXPECT_EQ(table, commands::Json::parse(R"({"ok_1":"E"})"));
  const auto panel = emoji::emoji_panel_of(sets, R"({"groups":[]})", "w");
  EXPECT_EQ(panel["sets"].dump(), commands::Json::parse(sets)["sets"].dump());
  EXPECT_EQ(emoji::emoji_table_of("not json"), commands::Json::object());
  // The dumped text also pins the order of the members. Texts that do not parse, or lack the
  // expected member, give null and not an error.
  EXPECT_EQ(emoji::emoji_panel_of("not json", "[]", "").dump(), R"({"sets":null,"standard":null,"search":""})");
}

TEST(Emoji, PanelCarriesSetsStandardGroupsAndOneSearchLinePerEmoji) {
  Harness h;
  const auto panel = h.call("emoji_panel").value();
  ASSERT_TRUE(panel.is_object());
  EXPECT_EQ(panel.size(), 3u);
  EXPECT_EQ(panel["sets"].size(), 6u);
  const std::vector<std::pair<std::string, std::size_t>> groups = {
      {"smileys", 162}, {"people", 361}, {"nature", 145}, {"food", 131},
      {"travel", 218},  {"activities", 85}, {"objects", 257}, {"symbols", 221}};
  ASSERT_EQ(panel["standard"].size(), groups.size());
  std::vector<std::string> all;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(panel["standard"][i]["id"], groups[i].first);
    EXPECT_EQ(panel["standard"][i]["items"].size(), groups[i].second);
    for (const auto& e : panel["standard"][i]["items"]) all.push_back(e);
  }
  EXPECT_EQ(all.size(), 1580u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 1580u);

  const std::string search = panel["search"];
  EXPECT_EQ(search.back(), '\n');
  std::istringstream lines(search);
  std::string line;
  std::size_t n = 0;
  while (std::getline(lines, line)) {
    // Keeps all[n] in range should there be more lines than emoji.
    ASSERT_LT(n, all.size());
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 1) << line;
    // The search lines follow the flattened order of the standard groups, so line n belongs to
    // emoji n.
    EXPECT_EQ(line.substr(0, line.find('\t')), all[n]) << n;
    EXPECT_GT(line.size(), line.find('\t') + 1) << line;
    ++n;
  }
  EXPECT_EQ(n, 1580u);
  EXPECT_EQ(search.substr(0, search.find('\n')).find("\xF0\x9F\x98\x80\tgrinning face|"), 0u);
}

}  // namespace
}  // namespace melvok_desktop::testing
