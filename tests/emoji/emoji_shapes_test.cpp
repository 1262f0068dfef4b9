// The emoji answers the page's tests answer from (tests/fixtures/page/emoji_panel.json and
// emoji_table.json) against the real answers: the same members of the same kinds, and every
// set, group, item, standard emoji and search line of the files taken from the real answer.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/command_harness.hpp"

namespace melvok_desktop::testing {
namespace {

using nlohmann::json;

json fixture(const std::string& name) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/" + name);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json::parse(text, nullptr, false);
}

std::set<std::string> keys_of(const json& object) {
  std::set<std::string> out;
  for (const auto& [k, v] : object.items()) out.insert(k);
  return out;
}

// The member of `list` whose "id" is `id`, or null.
const json* by_id(const json& list, const json& id) {
  for (const auto& e : list) {
    if (e.is_object() && e.contains("id") && e["id"] == id) return &e;
  }
  return nullptr;
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

TEST(EmojiShapes, PanelFileIsPartOfTheRealAnswerInItsShape) {
  Harness h;
  const json real = h.call("emoji_panel").value();
  const json file = fixture("emoji_panel.json");
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(keys_of(file), keys_of(real));
  ASSERT_TRUE(file["sets"].is_array());
  ASSERT_TRUE(file["standard"].is_array());
  ASSERT_TRUE(file["search"].is_string());
  EXPECT_FALSE(file["sets"].empty());
  EXPECT_FALSE(file["standard"].empty());

  for (const auto& set : file["sets"]) {
    EXPECT_EQ(keys_of(set), (std::set<std::string>{"id", "groups"}));
    const json* real_set = by_id(real["sets"], set["id"]);
    ASSERT_NE(real_set, nullptr) << set["id"];
    EXPECT_EQ(keys_of(*real_set), keys_of(set));
    for (const auto& group : set["groups"]) {
      EXPECT_EQ(keys_of(group), (std::set<std::string>{"id", "items"}));
      const json* real_group = by_id((*real_set)["groups"], group["id"]);
      ASSERT_NE(real_group, nullptr) << group["id"];
      EXPECT_EQ(keys_of(*real_group), keys_of(group));
      // The file's items are the first items of the real group, in order.
      ASSERT_LE(group["items"].size(), (*real_group)["items"].size());
      for (std::size_t i = 0; i < group["items"].size(); ++i) {
        EXPECT_EQ(keys_of(group["items"][i]), (std::set<std::string>{"key", "base"}));
        EXPECT_EQ(group["items"][i], (*real_group)["items"][i]) << group["id"] << " " << i;
      }
    }
  }

  const std::set<std::string> real_lines = lines_of(real["search"].get<std::string>());
  std::set<std::string> file_emoji;
  for (const auto& group : file["standard"]) {
    EXPECT_EQ(keys_of(group), (std::set<std::string>{"id", "items"}));
    const json* real_group = by_id(real["standard"], group["id"]);
    ASSERT_NE(real_group, nullptr) << group["id"];
    for (const auto& e : group["items"]) {
      ASSERT_TRUE(e.is_string());
      bool there = false;
      for (const auto& r : (*real_group)["items"]) there = there || r == e;
      EXPECT_TRUE(there) << e;
      file_emoji.insert(e);
    }
  }
  // One real search line for each standard emoji of the file, and no other line.
  const std::string search = file["search"];
  ASSERT_FALSE(search.empty());
  EXPECT_EQ(search.back(), '\n');
  std::set<std::string> searched;
  for (const auto& line : lines_of(search)) {
    EXPECT_TRUE(real_lines.contains(line)) << line;
    searched.insert(line.substr(0, line.find('\t')));
  }
  EXPECT_EQ(searched, file_emoji);
}

TEST(EmojiShapes, TableFileHoldsRealMembersOfTheOwnEmojiInThePanelFile) {
  Harness h;
  const json real = h.call("emoji_table").value();
  const json file = fixture("emoji_table.json");
  ASSERT_TRUE(file.is_object());
  ASSERT_FALSE(file.empty());
  for (const auto& [k, v] : file.items()) {
    ASSERT_TRUE(v.is_string()) << k;
    ASSERT_TRUE(real.contains(k)) << k;
    EXPECT_EQ(real[k], v) << k;
  }
  // The page's tests read both files as one answer: the table names exactly the panel file's
  // own emoji.
  const json panel = fixture("emoji_panel.json");
  std::set<std::string> own;
  for (const auto& set : panel["sets"]) {
    for (const auto& group : set["groups"]) {
      for (const auto& item : group["items"]) own.insert(item["key"].get<std::string>());
    }
  }
  EXPECT_EQ(keys_of(file), own);
}

}  // namespace
}  // namespace melvok_desktop::testing
