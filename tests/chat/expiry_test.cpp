// The expiry sweep of the history and the sweep of attachment files no message names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "chat/expiry.hpp"
#include "support/temp_dir.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::chat;
using nlohmann::json;

namespace {

// The defaults go in first and `update` lays `extra` over them, so a test can replace `createdAt`
// or `text` as well as add keys: {"createdAt", 500} takes the place of the 100.
json message(const char* id, const char* chat, json extra = json::object()) {
  json m = {{"id", id}, {"conversationId", chat}, {"createdAt", 100}, {"text", std::string("text of ") + id}};
  m.update(extra);
  return m;
}

std::vector<std::string> ids_of(const json& messages) {
  std::vector<std::string> ids;
  for (const auto& m : messages) ids.push_back(m.at("id"));
  return ids;
}

// With now at 1000, a1 (900) and a2 (1000) have expired, while a3 (1001) has not. b1 was made at
// 500, the very moment its chat was cleared, so it goes, and b2 (501) stays. c1 has expired too,
// and a4's 0 means no expiry. That makes four removed and a3, b2, a4 left.
TEST(MessagesExpire, RemovesExpiredAndClearedKeepingTheOrder) {
  History h = {
      {"conversations", json::array({{{"id", "a"}, {"lastText", "text of a1"}},
                                     {{"id", "b"}, {"clearedAt", 500}, {"lastText", "text of b1"}},
                                     {{"id", "c"}, {"lastText", ""}}})},
      {"messages", json::array({message("a1", "a", {{"expiresAt", 900}}),  // the older of two expired ones shows
                                message("a2", "a", {{"expiresAt", 1000}}),
                                message("a3", "a", {{"expiresAt", 1001}}),
                                message("b1", "b", {{"createdAt", 500}}),  // cleared: lastText stays
                                message("b2", "b", {{"createdAt", 501}}),
                                message("c1", "c", {{"expiresAt", 10}, {"text", ""}}),
                                message("a4", "a", {{"expiresAt", 0}})})},
      {"reactions", json::array({{{"messageId", "a1"}}})},
  };
  int pruned = 0;
  std::size_t seen_messages = 0;
  // The callback notes the size of the message list at the time it runs, which shows whether it
  // came before or after the removal.
  const auto removed = messages_expire(h, 1000, [&](History& history) {
    ++pruned;
    seen_messages = history["messages"].size();
  });
  EXPECT_EQ(removed, 4u);
  EXPECT_EQ(ids_of(h["messages"]), (std::vector<std::string>{"a3", "b2", "a4"}));
  // The summary equals the text of a1, which expired, so it is blanked although a3 and a4 are
  // still in the chat.
  EXPECT_EQ(h["conversations"][0]["lastText"], "");
  // b1's text equals this summary too, but b1 went by clearing and not by expiry, and only expiry
  // blanks a summary.
  EXPECT_EQ(h["conversations"][1]["lastText"], "text of b1");
  EXPECT_EQ(h["conversations"][2]["lastText"], "");
  EXPECT_EQ(pruned, 1);
  EXPECT_EQ(seen_messages, 3u);  // reactions are pruned after the messages went

  // A second sweep at the same time finds nothing more to remove, so the count is 0.
  EXPECT_EQ(messages_expire(h, 1000, {}), 0u);
}

TEST(MessagesExpire, EdgeCases) {
  // A summary other than the removed message's text stays; a missing text blanks nothing.
  History h = {{"conversations", json::array({{{"id", "a"}, {"lastText", "newer"}}, {{"id", "b"}, {"lastText", ""}}})},
               {"messages", json::array({message("a1", "a", {{"expiresAt", 5}}),
                                         json{{"id", "b1"}, {"conversationId", "b"}, {"expiresAt", 5}},
                                         json{{"id", "n"}, {"conversationId", "b"}}})}};
  // a1 and b1 expire. The text of a1 is "text of a1", not "newer", and b1 has no text at all. The
  // third message has no `expiresAt` and stays.
  EXPECT_EQ(messages_expire(h, 10, {}), 2u);
  EXPECT_EQ(h["conversations"][0]["lastText"], "newer");
  EXPECT_EQ(h["conversations"][1]["lastText"], "");

  // A chat cleared at T: a message without createdAt goes, one made at T + 1 stays.
  History cleared = {{"conversations", json::array({{{"id", "a"}, {"clearedAt", 50}}, {{"id", "a"}, {"clearedAt", 5000}}})},
                     {"messages", json::array({json{{"id", "x"}, {"conversationId", "a"}}, message("y", "a", {{"createdAt", 51}})})}};
  // Now is 0, so nothing can go by expiry. x counts as made at 0 and falls under the clearing at
  // 50; y at 51 does not. Were the second record's 5000 used, y would go as well and the count
  // would be 2.
  EXPECT_EQ(messages_expire(cleared, 0, {}), 1u);  // the first record of a chat counts
  EXPECT_EQ(ids_of(cleared["messages"]), std::vector<std::string>{"y"});

  // Without messages nothing is made; no change is no save.
  History empty = {{"conversations", "mistyped"}};
  EXPECT_EQ(messages_expire(empty, 10, {}), 0u);
  EXPECT_EQ(empty, (json{{"conversations", "mistyped"}}));
}

class FilesSweep : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(layout_.files()); }
  // The stream is a temporary, so the file is written and closed by the end of the statement,
  // before any sweep looks at the folder.
  void touch(const std::string& name) { std::ofstream(layout_.files() / name) << "x"; }
  std::set<std::string> names() const {
    std::set<std::string> out;
    // Lists one level only, and names folders and links as well as plain files, so a test sees
    // everything the sweep left behind.
    for (const auto& entry : std::filesystem::directory_iterator(layout_.files())) out.insert(entry.path().filename());
    return out;
  }
  melvok_test::TempDir dir_;
  // Built from the path of `dir_`, so it has to stay declared after it: members are initialised in
  // the order of their declaration.
  DataLayout layout_{dir_.path()};
};

TEST_F(FilesSweep, KeepsExactlyTheLowerCaseIdsInUse) {
  const History h = {
      {"messages", json::array({{{"files", json::array({{{"id", "ABC"}}, {{"id", "Photo-1"}}, {{"id", 4}}, "x"}).dump()}},
                                {{"attachment", json{{"id", "old"}}.dump()}},
                                {{"attachment", "not json"}}})}};
  // Ids come out in lower case from both `files` and `attachment`. The number 4, the bare "x" and
  // the text that is no JSON add nothing and do not stop the rest from being read.
  const auto in_use = files_in_use(h);
  EXPECT_EQ(in_use, (std::unordered_set<std::string>{"abc", "photo-1", "old"}));

  // "ABC" and "abc" must be two files here, which needs a file system that tells upper from lower
  // case. The ids in use are lower case, so the upper-case twins are swept.
  for (const char* name : {"ABC", "abc", "photo-1", "Photo-1", "old", "stray"}) touch(name);
  // Three letters and the byte 0xff, a name that is not valid UTF-8. The sweep has to get past it
  // and delete it like any other stray.
  touch(std::string("bad\xff", 4));
  std::filesystem::create_directory(layout_.files() / "folder");
  // The link points at a file in use, but its own name is no id in use: the link goes and "old"
  // stays.
  std::filesystem::create_symlink(layout_.files() / "old", layout_.files() / "link");
  files_sweep(layout_, in_use);
  EXPECT_EQ(names(), (std::set<std::string>{"abc", "photo-1", "old", "folder"}));
}

TEST_F(FilesSweep, NoMessagesDeleteEveryFile) {
  touch("a");
  touch("b");
  // A history without `messages` gives an empty set, and an empty set keeps no file.
  files_sweep(layout_, files_in_use(json::object()));
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(files_in_use({{"messages", "mistyped"}}).empty());
}

TEST_F(FilesSweep, NeverFollowsALinkInPlaceOfTheFolder) {
  const auto elsewhere = dir_.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::ofstream(elsewhere / "keep") << "x";
  // The fixture has already made the real folder, and a link cannot be created while something
  // holds that name.
  std::filesystem::remove(layout_.files());
  std::filesystem::create_directory_symlink(elsewhere, layout_.files());
  // Nothing is in use, so a sweep that went through the link would delete "keep".
  files_sweep(layout_, {});
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "keep"));

  // Removes the link itself, not the folder it points to, and so leaves no entry at all at that
  // path.
  std::filesystem::remove(layout_.files());
  files_sweep(layout_, {});  // no folder: nothing to do
}

}  // namespace
