// The own lists (chat folders and quick replies): their normal form, the merges, the sender
// into the self chat and the receiving rules, with a device double whose posts record bodies.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "chat/own_lists/own_lists.hpp"
#include "sync_device.hpp"

namespace md = melvok_desktop;
using namespace melvok_desktop::chat;
using namespace melvok_desktop::chat::own_lists;
using nlohmann::json;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string& kSelf = melvok_test::kSyncSelf;
const std::string kChat1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kChat2 = "16FD2706-8BAF-433B-82EB-8C7FADA847DA";

// One device (the shared double) whose run is the own lists' sender.
struct Device : melvok_test::SyncDevice {
  md::Result<bool> sync() { return own_lists_sync(flag, hold()); }
};

class OwnLists : public ::testing::Test {
 protected:
  void SetUp() override { md::set_clock(std::make_shared<md::ManualClock>(kNow, 1000)); }
  void TearDown() override { md::set_clock(nullptr); }
};

json folder(std::string id, std::string name, std::vector<std::string> chats) {
  return json{{"chats", std::move(chats)}, {"id", std::move(id)}, {"name", std::move(name)}};
}

TEST_F(OwnLists, QuickRepliesNormalise) {
  EXPECT_EQ(quick_replies_normalise(json{" a ", " a ", "", 7, "b", "\t"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(quick_replies_normalise(json{{"a", 1}}).empty());
  json many = json::array();
  for (int i = 0; i < 21; ++i) many.push_back("r" + std::to_string(i));
  const auto taken = quick_replies_normalise(many);
  ASSERT_EQ(taken.size(), 20u);
  EXPECT_EQ(taken.back(), "r19");
  // Cut by whole clusters counted in UTF-16 units: a thumbs-up is two units.
  const std::string long_reply = std::string(3999, 'x') + "\xF0\x9F\x91\x8D";
  EXPECT_EQ(quick_replies_normalise(json{long_reply}), std::vector<std::string>{std::string(3999, 'x')});
}

TEST_F(OwnLists, FoldersNormalise) {
  json in = json::array({
      folder("1", "two\n\nwords ", {kChat1, "not-a-chat", kChat1, kChat2}),
      folder("2", "\n \r\n", {}),                      // no name left
      folder("1", "again", {}),                        // repeated id
      folder("", "empty id", {}),
      folder(std::string(41, 'i'), "long id", {}),
      json{{"id", "3"}, {"name", "no chats"}},
      json{{"id", 4}, {"name", "number id"}},
  });
  for (int i = 0; i < 10; ++i) in.push_back(folder("f" + std::to_string(i), "F" + std::to_string(i), {}));
  const auto got = folders_normalise(in);
  ASSERT_EQ(got.size(), 10u);  // the eleventh good folder is dropped
  EXPECT_EQ(got[0], (Folder{"1", "two words", {kChat1, kChat2}}));
  EXPECT_EQ(got[1], (Folder{"3", "no chats", {}}));
  EXPECT_EQ(got[9].id, "f7");
  EXPECT_EQ(folders_normalise(json{folder("x", std::string(95, 'n') + "\xF0\x9F\x91\x8D", {})})[0].name, std::string(95, 'n'));
  EXPECT_EQ(folders_to_json(folders_normalise(json{folder("1", "A", {kChat1})})), json::array({folder("1", "A", {kChat1})}));
}

TEST_F(OwnLists, Merges) {
  using Q = std::vector<std::string>;
  EXPECT_EQ(quick_merge({"a", "b"}, {"b", "c"}), (Q{"a", "b", "c"}));
  Q full;
  for (int i = 0; i < 20; ++i) full.push_back(std::to_string(i));
  EXPECT_EQ(quick_merge(full, {"new"}), full);
  const std::vector<Folder> a{{"1", "Work", {kChat1}}};
  EXPECT_EQ(folders_merge(a, {{"2", "Work", {kChat1, kChat2}}}), (std::vector<Folder>{{"1", "Work", {kChat1, kChat2}}}));
  EXPECT_EQ(folders_merge(a, {{"1", "Other", {kChat2}}}), a);
  std::vector<Folder> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({std::to_string(i), "N" + std::to_string(i), {}});
  EXPECT_EQ(folders_merge(ten, {{"x", "new", {}}}), ten);
  EXPECT_EQ(folders_merge(ten, {{"x", "N3", {kChat1}}})[3].chats, std::vector<std::string>{kChat1});
}

TEST_F(OwnLists, MarksReadWithDefaults) {
  struct Case {
    json history;
    ListMark mark;
  };
  const std::vector<Case> cases = {
      {json::object(), {0, true, true}},
      {json{{"own", 5}}, {0, true, true}},
      {json{{"own", {{"marks", {{"quick", {{"t", 9}}}}}}}}, {0, true, true}},  // the folders mark is missing
      {json{{"own", {{"marks", {{"folders", {{"t", -3}, {"owed", 1}, {"ask", "yes"}}}}}}}}, {0, false, false}},
      {json{{"own", {{"marks", {{"folders", {{"t", 1.5}, {"owed", true}}}}}}}}, {0, true, false}},
      {json{{"own", {{"marks", {{"folders", {{"t", 77}, {"ask", true}}}}}}}}, {77, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(own_list_mark_read(c.history, OwnList::folders), c.mark) << c.history.dump();
}

TEST_F(OwnLists, NewDeviceSendsBothListsAskingAndEndsSettled) {
  Device device;
  const auto done = device.sync();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(*done);
  ASSERT_EQ(device.posted.size(), 2u);
  EXPECT_EQ(device.posted[0],
            (json{{"sync", {{"ask", true}, {"folders", json::array()}, {"id", ""}, {"op", "folders"}, {"t", 0}}}, {"type", "sync"}, {"v", 1}}));
  EXPECT_EQ(device.posted[1],
            (json{{"sync", {{"ask", true}, {"id", ""}, {"list", json::array()}, {"op", "quick"}, {"t", 0}}}, {"type", "sync"}, {"v", 1}}));
  for (auto list : {OwnList::folders, OwnList::quick}) EXPECT_EQ(own_list_mark_read(device.disk, list), (ListMark{0, false, false}));
  EXPECT_FALSE(device.flag.raised());
  // Nothing owed any more: the next pass (flag raised again) posts nothing.
  device.flag.raise();
  EXPECT_EQ(device.sync(), md::Result<bool>(true));
  EXPECT_EQ(device.posted.size(), 2u);
  EXPECT_FALSE(device.flag.raised());
}

TEST_F(OwnLists, NoSelfChatOrFailedPostKeepsEverythingOwed) {
  Device outside;
  outside.groups.clear();  // the crypto state does not know the self chat
  EXPECT_EQ(outside.sync(), md::Result<bool>(false));
  Device lone;
  lone.disk = json::object();  // no self chat at all
  EXPECT_EQ(lone.sync(), md::Result<bool>(false));
  Device refused;
  refused.on_post = [](History&, const json&) -> md::Status { return md::fail("offline"); };
  EXPECT_EQ(refused.sync(), md::Result<bool>(false));
  for (Device* d : {&outside, &lone, &refused}) {
    EXPECT_TRUE(d->posted.empty());
    EXPECT_EQ(d->saves, 0);
    EXPECT_TRUE(d->flag.raised());
    EXPECT_EQ(own_list_mark_read(d->disk, OwnList::folders), (ListMark{0, true, true}));
  }
  // A flag that is clear means nothing is looked at.
  Device idle;
  idle.flag.clear();
  EXPECT_EQ(idle.sync(), md::Result<bool>(true));
  EXPECT_TRUE(idle.posted.empty());
}

// A settled device whose person edits both lists: they go out stamped, and the device ends
// with nothing owed and the stamps kept.
TEST_F(OwnLists, LocalEditsGoOutStamped) {
  Device device;
  own_list_mark_write(device.disk, OwnList::folders, {kNow + 500, false, false});
  own_list_mark_write(device.disk, OwnList::quick, {10, false, false});
  own_list_edit(device.disk, OwnList::folders, json{folder("w", " Work\n", {kChat1})});
  own_list_edit(device.disk, OwnList::quick, json{" on my way ", "ok"});
  EXPECT_EQ(own_list_mark_read(device.disk, OwnList::folders), (ListMark{kNow + 501, true, false}));
  EXPECT_EQ(own_list_mark_read(device.disk, OwnList::quick), (ListMark{kNow, true, false}));
  ASSERT_EQ(device.sync(), md::Result<bool>(true));
  ASSERT_EQ(device.posted.size(), 2u);
  EXPECT_EQ(device.posted[0]["sync"],
            (json{{"folders", json::array({folder("w", "Work", {kChat1})})}, {"id", ""}, {"op", "folders"}, {"t", kNow + 501}}));
  EXPECT_EQ(device.posted[1]["sync"], (json{{"id", ""}, {"list", {"on my way", "ok"}}, {"op", "quick"}, {"t", kNow}}));
  EXPECT_EQ(own_list_mark_read(device.disk, OwnList::folders), (ListMark{kNow + 501, false, false}));
  EXPECT_EQ(own_list_mark_read(device.disk, OwnList::quick), (ListMark{kNow, false, false}));
  EXPECT_EQ(device.saves, 2);
  // Only what is owed goes: an edit of the quick replies alone sends one body.
  own_list_edit(device.disk, OwnList::quick, json{"later"});
  device.flag.raise();
  ASSERT_EQ(device.sync(), md::Result<bool>(true));
  ASSERT_EQ(device.posted.size(), 3u);
  EXPECT_EQ(device.posted[2]["sync"]["op"], "quick");
}

// The lock is held across the post, so no edit can land while a list is on its way; should
// the loaded history's mark move all the same, the list stays owed and goes out next time.
TEST_F(OwnLists, ListChangedDuringItsPostStaysOwed) {
  Device device;
  own_list_mark_write(device.disk, OwnList::folders, {100, true, false});
  own_list_mark_write(device.disk, OwnList::quick, {100, true, false});
  bool edited = false;
  device.on_post = [&](History& loaded, const json& body) -> md::Status {
    if (!edited && body["sync"]["op"] == "quick") {
      edited = true;
      own_list_edit(loaded, OwnList::quick, json{"newer"});
    }
    return {};
  };
  ASSERT_EQ(device.sync(), md::Result<bool>(true));
  EXPECT_EQ(own_list_mark_read(device.disk, OwnList::folders), (ListMark{100, false, false}));
  EXPECT_EQ(own_list_mark_read(device.disk, OwnList::quick), (ListMark{kNow, true, false}));
  // The editor raises the flag; the next pass sends the newer list.
  device.flag.raise();
  ASSERT_EQ(device.sync(), md::Result<bool>(true));
  ASSERT_EQ(device.posted.size(), 3u);
  EXPECT_EQ(device.posted[2]["sync"], (json{{"id", ""}, {"list", {"newer"}}, {"op", "quick"}, {"t", kNow}}));
  EXPECT_EQ(own_list_mark_read(device.disk, OwnList::quick), (ListMark{kNow, false, false}));
}

json quick_payload(std::int64_t t, std::vector<std::string> list, bool ask = false) {
  json p{{"id", ""}, {"list", std::move(list)}, {"op", "quick"}, {"t", t}};
  if (ask) p["ask"] = true;
  return p;
}

TEST_F(OwnLists, StampedTieIsIgnoredAndOneMillisecondLaterReplaces) {
  History b = json::object();
  own_list_edit(b, OwnList::quick, json{"mine"});
  own_list_mark_write(b, OwnList::quick, {5000, false, false});
  const auto before = b.dump();
  EXPECT_FALSE(own_list_receive(b, quick_payload(5000, {"theirs"})));
  EXPECT_EQ(b.dump(), before);
  EXPECT_TRUE(own_list_receive(b, quick_payload(5001, {"theirs"})));
  EXPECT_EQ(own_quick(b), std::vector<std::string>{"theirs"});
  EXPECT_EQ(own_list_mark_read(b, OwnList::quick), (ListMark{5001, false, false}));
  // A stamp far ahead counts as two minutes past now.
  EXPECT_TRUE(own_list_receive(b, quick_payload(kNow * 2, {"future"})));
  EXPECT_EQ(own_list_mark_read(b, OwnList::quick).t, kNow + 120'000);
  EXPECT_FALSE(own_list_receive(b, quick_payload(kNow + 120'000, {"tie"})));
}

// The unstamped cases: who lacks what decides what this device stores and whether it owes.
TEST_F(OwnLists, UnstampedListsMerge) {
  struct Case {
    const char* what;
    std::vector<std::string> local;
    ListMark mark;
    json payload;
    bool changed;
    std::vector<std::string> after;
    ListMark mark_after;
  };
  const std::vector<Case> cases = {
      {"asking sender, nothing new, nothing lacking", {"a"}, {7, false, false}, quick_payload(0, {"a"}, true), false, {"a"}, {7, false, false}},
      {"asking sender lacks ours: answer", {"a", "b"}, {7, false, false}, quick_payload(0, {"a"}, true), true, {"a", "b"}, {7, true, false}},
      {"asking sender lacks ours, already owed", {"a", "b"}, {7, true, false}, quick_payload(0, {"a"}, true), false, {"a", "b"}, {7, true, false}},
      {"asking sender brings more", {"a"}, {7, false, false}, quick_payload(0, {"a", "c"}, true), true, {"a", "c"}, {7, false, false}},
      {"asking sender brings more, lacks ours", {"a"}, {0, false, false}, quick_payload(0, {"c"}, true), true, {"a", "c"}, {0, true, false}},
      // The same replies in another order: an unstamped device sees nothing lacking, a stamped
      // one sees the sender's order differ from its own and answers.
      {"same set reordered, this device unstamped", {"a", "b"}, {0, false, false}, quick_payload(0, {"b", "a"}, true), false, {"a", "b"}, {0, false, false}},
      {"same set reordered, this device stamped", {"a", "b"}, {7, false, false}, quick_payload(0, {"b", "a"}, true), true, {"a", "b"}, {7, true, false}},
      {"unstamped, not asking, nothing new", {"a", "b"}, {3, false, true}, quick_payload(0, {"b"}), false, {"a", "b"}, {3, false, true}},
      {"unstamped, not asking, grows", {"a"}, {3, false, true}, quick_payload(0, {"z"}), true, {"a", "z"}, {3, false, true}},
      {"stamped while this device asks", {"a"}, {0, false, true}, quick_payload(40, {"s"}), true, {"s", "a"}, {40, true, true}},
  };
  for (const auto& c : cases) {
    History h = json::object();
    own_list_edit(h, OwnList::quick, json(c.local));
    own_list_mark_write(h, OwnList::quick, c.mark);
    const auto before = h.dump();
    EXPECT_EQ(own_list_receive(h, c.payload), c.changed) << c.what;
    if (!c.changed) {
      EXPECT_EQ(h.dump(), before) << c.what;
    }
    EXPECT_EQ(own_quick(h), c.after) << c.what;
    EXPECT_EQ(own_list_mark_read(h, OwnList::quick), c.mark_after) << c.what;
  }
}

// What one device posts, another takes: folders and quick replies edited on A end up on B.
TEST_F(OwnLists, ListsPostedByOneDeviceReachTheOther) {
  Device a;
  Device b;
  for (Device* d : {&a, &b}) {
    ASSERT_EQ(d->sync(), md::Result<bool>(true));  // both settle their first (empty) lists
    d->posted.clear();
  }
  own_list_edit(a.disk, OwnList::folders, json{folder("w", "Work", {kChat1, kChat2})});
  own_list_edit(a.disk, OwnList::quick, json{"hi", "bye"});
  a.flag.raise();
  ASSERT_EQ(a.sync(), md::Result<bool>(true));
  ASSERT_EQ(a.posted.size(), 2u);
  for (const auto& body : a.posted) EXPECT_TRUE(own_list_receive(b.disk, body["sync"]));
  EXPECT_EQ(own_folders(b.disk), own_folders(a.disk));
  EXPECT_EQ(own_quick(b.disk), own_quick(a.disk));
  EXPECT_EQ(own_list_mark_read(b.disk, OwnList::quick), own_list_mark_read(a.disk, OwnList::quick));
  // Taking it again changes nothing.
  const auto settled = b.disk.dump();
  for (const auto& body : a.posted) EXPECT_FALSE(own_list_receive(b.disk, body["sync"]));
  EXPECT_EQ(b.disk.dump(), settled);
}

}  // namespace
