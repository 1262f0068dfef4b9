// The folders and quick replies as the page sets and reads them on one device: what is
// stored, when the stamp moves, and the errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "base/secrets.hpp"
#include "chat/own_lists/own_lists.hpp"
#include "conversations/own_lists.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::conversations;
namespace mm = melvok_desktop::messages;
namespace ol = melvok_desktop::chat::own_lists;
using json = nlohmann::json;

namespace {

// Where the manual clock starts in each test. Expected stamps are written as offsets from it.
constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string kChat = "11111111-0000-4000-8000-000000000001";

// Works on a sealed History in a temporary directory, with a fake key store and a clock that moves
// only when a test advances it. The checks load the History again from disk, so they see what was
// really stored and not what is held in memory.
class OwnLists : public ::testing::Test {
 protected:
  OwnLists() {
    store_.put(md::kEntryStorageKey, std::string(64, 'c'));
    store_.put(md::kEntrySession, md::service::session_to_json({"00000000-0000-4000-8000-00000000000a",
                                                                "22222222-0000-4000-8000-000000000001", "a", "r"}));
    md::set_clock(clock_);
    md::set_service_clock_offset(0);
  }
  // The clock is global to the process while `clock_` belongs to one test, so it is taken out
  // again before the next test runs.
  ~OwnLists() override { md::set_clock(nullptr); }

  // A failed load is recorded as a test failure and gives an empty History, so the calling test
  // goes on instead of stopping here.
  md::chat::History history() {
    auto h = mm::history_load(layout_, keys_);
    EXPECT_TRUE(h) << h.error();
    return h ? *h : md::chat::History();
  }
  void save(const md::chat::History& h) { ASSERT_TRUE(mm::history_save(layout_, keys_, h, messenger_.history)); }
  md::Status quick(const std::vector<std::string>& q) { return mc::quick_set(messenger_, layout_, keys_, q); }
  md::Status folders(const json& f) { return mc::folders_set(messenger_, layout_, keys_, f); }
  ol::ListMark mark(ol::OwnList list) { return ol::own_list_mark_read(history(), list); }
  // A list that was never stored comes back as null, which is not equal to the empty array that
  // clearing a list leaves behind.
  json stored(const char* key) { return history()["own"][key]; }

  std::shared_ptr<md::ManualClock> clock_ = std::make_shared<md::ManualClock>(kNow);
  melvok_test::TempDir dir_;
  // The order of these members matters: the layout needs the directory's path and `keys_` comes
  // from `store_`, so each has to be declared after what it is built from.
  md::DataLayout layout_{dir_.path()};
  melvok_test::FakeKeyStore store_;
  md::service::KeyStore keys_ = store_.keys();
  mm::Messenger messenger_;
};

TEST_F(OwnLists, QuickRepliesAreCleanedBeforeTheyAreStored) {
  std::vector<std::string> many;
  // One more than is kept. The first 20 stay, so "reply 20" is the one that goes.
  for (int i = 0; i < 21; ++i) many.push_back("reply " + std::to_string(i));
  ASSERT_TRUE(quick(many));
  EXPECT_EQ(stored("quick").size(), 20u);
  EXPECT_EQ(stored("quick").back(), "reply 19");

  // Repeats are found after trimming: "  On my way " and "On my way" are one reply, and the first
  // place is kept.
  ASSERT_TRUE(quick({"  On my way ", "On my way", "", " \n ", "Later"}));
  EXPECT_EQ(stored("quick"), json({"On my way", "Later"}));

  ASSERT_TRUE(quick({}));
  EXPECT_EQ(stored("quick"), json::array());
}

TEST_F(OwnLists, FoldersAreCleanedBeforeTheyAreStored) {
  // Of the 14 folders, 1, 2 and 3 are dropped for their id or name, which leaves 11. The limit of
  // ten is applied after that, so dropped folders use up no place and only f13 is lost to it.
  json list = json::array();
  for (int i = 0; i < 14; ++i) list.push_back({{"id", "f" + std::to_string(i)}, {"name", "F" + std::to_string(i)}});
  list[1]["id"] = std::string(41, 'x');                  // too long an id
  list[2]["id"] = "f0";                                   // used already
  list[3]["name"] = " \n \xE2\x80\xA8 ";                  // only spaces and line breaks
  list[4]["name"] = "Work\nMail";
  // 504 entries in the end. The repeat and the text that is no id go, which leaves 502, and the
  // cut to 500 takes the last two. Two ids stand before the numbered ones, so index 499 holds
  // number 497.
  std::vector<std::string> chats{kChat, kChat, "AAAAAAAA-0000-4000-8000-000000000001", "not an id"};
  for (int i = 0; i < 500; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "22222222-0000-4000-8000-%012d", i);
    chats.push_back(id);
  }
  list[0]["chats"] = chats;
  ASSERT_TRUE(folders(list));

  const json kept = stored("folders");
  std::vector<std::string> ids;
  for (const auto& f : kept) ids.push_back(f["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"f0", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12"}))
      << "three dropped, and none past the tenth";
  EXPECT_EQ(kept[1]["name"], "Work Mail");
  const json& first = kept[0]["chats"];
  ASSERT_EQ(first.size(), 500u);
  EXPECT_EQ(first[0], kChat);
  EXPECT_EQ(first[1], "AAAAAAAA-0000-4000-8000-000000000001") << "kept as given";
  EXPECT_EQ(first[499], "22222222-0000-4000-8000-000000000497");
}

TEST_F(OwnLists, FoldersMustBeAList) {
  // Stores a folder first, so that a wrong value treated as an empty list would show as a lost
  // folder in the comparison below.
  ASSERT_TRUE(folders(json::array({{{"id", "w"}, {"name", "Work"}}})));
  const json before = history();
  for (const json& wrong : {json::object(), json("w"), json(3)}) {
    auto answered = folders(wrong);
    ASSERT_FALSE(answered) << wrong;
    EXPECT_EQ(answered.error(), "not a list");
  }
  EXPECT_EQ(history(), before);
}

TEST_F(OwnLists, TheSameListTwiceIsStampedOnce) {
  // A device that never pushed asks: its change keeps the stamp 0.
  ASSERT_TRUE(quick({"a"}));
  EXPECT_EQ(mark(ol::OwnList::quick), (ol::ListMark{0, true, true}));

  // Once a push went through, a change moves the stamp past the old one.
  md::chat::History h = history();
  // Plays a push that went through, with a stamp 5000 ahead of the clock. The next change cannot
  // use the current time, which would move the stamp back, and takes the old stamp plus one: kNow
  // + 5001.
  ol::own_list_mark_write(h, ol::OwnList::quick, {kNow + 5000, false, false});
  save(h);
  ASSERT_TRUE(quick({"b"}));
  EXPECT_EQ(mark(ol::OwnList::quick), (ol::ListMark{kNow + 5001, true, false}));
  // The clock is now well past the stamp, so storing the same list again would show as kNow +
  // 60000. The change to "c" then takes exactly that time, as it is later than kNow + 5001.
  clock_->advance(60'000);
  ASSERT_TRUE(quick({"b"}));
  EXPECT_EQ(mark(ol::OwnList::quick), (ol::ListMark{kNow + 5001, true, false})) << "nothing stored";
  ASSERT_TRUE(quick({"c"}));
  EXPECT_EQ(mark(ol::OwnList::quick).t, kNow + 60'000) << "the service's time once it is later";

  const json folder = json::array({{{"id", "w"}, {"name", "Work"}, {"chats", json::array({kChat})}}});
  ASSERT_TRUE(folders(folder));
  const auto first = mark(ol::OwnList::folders);
  clock_->advance(1000);
  // Differs from the first list by the order of its keys, a space after the name and a repeated
  // chat. The comparison with the stored list therefore has to come after the cleaning.
  ASSERT_TRUE(folders(json::array({{{"name", "Work "}, {"id", "w"}, {"chats", json::array({kChat, kChat})}}})));
  EXPECT_EQ(mark(ol::OwnList::folders), first) << "the same folders once cleaned";
}

TEST_F(OwnLists, OwnListsGivesTheStoredArrays) {
  // No History was saved yet. That is no error, and both keys are there with empty arrays, so the
  // page need not handle a missing list.
  auto empty = mc::own_lists(messenger_, layout_, keys_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->dump(), R"({"folders":[],"quick":[]})");

  // Saved directly, past the setters and their cleaning. The 3 among the replies has to come back,
  // as reading does not clean, while a folder's keys come out in the order id, name, chats.
  save(md::chat::History{{"own", {{"quick", json::array({"hi", 3})},
                                  {"folders", json::array({{{"chats", json::array()}, {"id", "w"}, {"name", "Work"}}})}}}});
  auto given = mc::own_lists(messenger_, layout_, keys_);
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->dump(), R"({"folders":[{"id":"w","name":"Work","chats":[]}],"quick":["hi",3]})")
      << "as stored, uncleaned";
}

TEST_F(OwnLists, AHistoryThatCannotBeLoadedStoresNothing) {
  std::filesystem::create_directories(layout_.root());
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before anything tries to load it.
  std::ofstream(layout_.history()) << "not sealed";
  // Both setters load the History before they change it, so damaged data ends them with the load's
  // error instead of being replaced by a new History.
  for (auto answered : {quick({"a"}), folders(json::array())}) {
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), "the sealed data is damaged");
  }
  auto read = mc::own_lists(messenger_, layout_, keys_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the sealed data is damaged");
}

}  // namespace
