// Merging own lists: quick replies and chat folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/list_merges.hpp"

namespace chat = melvok_desktop::chat;
using List = std::vector<std::string>;

namespace {
// The prefix with a running number from 0: numbered("a", 3) is a0, a1, a2.
List numbered(const char* prefix, int n) {
  List out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}
}  // namespace

TEST(QuickMerge, KeepsTheFirstListAndStopsAtTwenty) {
  EXPECT_EQ(chat::quick_merge({"a", "b"}, {"b", "c"}), (List{"a", "b", "c"}));
  // The first list is already full, so nothing of the second gets in. In the next check the second
  // list alone is too long and is cut to b0 to b19.
  EXPECT_EQ(chat::quick_merge(numbered("a", 20), {"z"}), numbered("a", 20));
  EXPECT_EQ(chat::quick_merge({}, numbered("b", 25)), numbered("b", 20));
}

TEST(FoldersMerge, ByIdThenByNameThenAppended) {
  const std::vector<chat::Folder> a = {{"1", "Work", {"x"}}};
  // The ids differ but the names match, so the chats are joined without doubles under the first
  // list's id "1".
  const auto by_name = chat::folders_merge(a, {{"2", "Work", {"x", "y"}}});
  EXPECT_EQ(by_name, (std::vector<chat::Folder>{{"1", "Work", {"x", "y"}}}));
  EXPECT_EQ(chat::folders_merge(a, {{"1", "Other", {"q"}}}), a);  // same id: ignored
  EXPECT_EQ(chat::folders_merge(a, {{"3", "Home", {"h"}}}).size(), 2u);
}

TEST(FoldersMerge, LimitsOfTenFoldersAndFiveHundredChats) {
  std::vector<chat::Folder> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({std::to_string(i), "F" + std::to_string(i), {}});
  ten[0].chats = numbered("c", 499);
  // The ten places are taken, so "New" is dropped. "F0" matches the first folder by name: c0 is
  // already there, d1 brings its 499 chats to 500, and d2 no longer fits.
  const auto merged = chat::folders_merge(ten, {{"new", "New", {}}, {"x", "F0", {"c0", "d1", "d2"}}});
  ASSERT_EQ(merged.size(), 10u);
  EXPECT_EQ(merged[0].chats.size(), 500u);
  EXPECT_EQ(merged[0].chats.back(), "d1");
}

TEST(FoldersEqual, OrderMatters) {
  const std::vector<chat::Folder> a = {{"1", "A", {"x"}}, {"2", "B", {}}};
  const std::vector<chat::Folder> b = {{"2", "B", {}}, {"1", "A", {"x"}}};
  EXPECT_TRUE(chat::folders_equal(a, chat::folders_clone(a)));
  // Same folders, other order: a reordered list counts as a change.
  EXPECT_FALSE(chat::folders_equal(a, b));
  EXPECT_FALSE(chat::folders_equal(a, {{"1", "A", {"x", "y"}}, {"2", "B", {}}}));
}
