// The names (aliases) and their sync: the local change, the sender's batches into the self
// chat with a device double whose posts record bodies, and the receiving rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "chat/names_sync/names_sync.hpp"
#include "chat/records.hpp"
#include "sync_device.hpp"

namespace md = melvok_desktop;
using namespace melvok_desktop::chat;
using nlohmann::json;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string& kSelf = melvok_test::kSyncSelf;

std::string user(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// One device (the shared double) whose run is the names' sender.
struct Device : melvok_test::SyncDevice {
  md::Result<bool> sync() { return names_sync(flag, hold()); }
};

class NamesSync : public ::testing::Test {
 protected:
  void SetUp() override { md::set_clock(std::make_shared<md::ManualClock>(kNow, 1000)); }
  void TearDown() override { md::set_clock(nullptr); }
};

std::vector<std::string> posted_ids(const json& body) {
  std::vector<std::string> ids;
  for (const auto& item : body["sync"]["items"]) ids.push_back(item["id"]);
  return ids;
}

TEST_F(NamesSync, AliasSetCleansStampsAndOwesOnce) {
  History h = json::object();
  const auto id = user(1);
  ASSERT_TRUE(alias_set(h, id, "  Mum\nand\u202Edad  "));
  EXPECT_EQ(user_entry(std::as_const(h), id)->at("alias"), "Mum anddad");
  EXPECT_EQ(name_stamp_read(h, id), kNow);
  // A stamp ahead of now grows by one; the id is owed once.
  sync_stamp_set(h, "name:" + id, kNow + 50);
  ASSERT_TRUE(alias_set(h, id, std::string(70, 'x')));
  EXPECT_EQ(user_entry(std::as_const(h), id)->at("alias"), std::string(64, 'x'));
  EXPECT_EQ(name_stamp_read(h, id), kNow + 51);
  EXPECT_EQ(names_owed_read(h), std::vector<std::string>{id});
  ASSERT_TRUE(alias_set(h, id, "   "));  // nothing left: the alias goes
  EXPECT_FALSE(user_entry(std::as_const(h), id)->contains("alias"));
  const auto before = h.dump();
  EXPECT_FALSE(alias_set(h, "not-a-user", "x"));
  EXPECT_EQ(h.dump(), before);
}

TEST_F(NamesSync, OwedListReadAndWrite) {
  History h = json{{"namesOwed", json{"a", 3, "b"}}};
  EXPECT_EQ(names_owed_read(h), (std::vector<std::string>{"a", "b"}));
  names_owed_write(h, {});
  EXPECT_FALSE(h.contains("namesOwed"));
  EXPECT_TRUE(names_owed_read(json{{"namesOwed", "a"}}).empty());
}

TEST_F(NamesSync, TwoHundredFiftyOwedGoAsHundredHundredFifty) {
  Device device;
  std::vector<std::string> owed;
  for (int i = 0; i < 249; ++i) {
    owed.push_back(user(i));
    ASSERT_TRUE(alias_set(device.disk, owed.back(), "name " + std::to_string(i)));
  }
  // The 250th has no alias and no stamp: it is sent without a name, with t 1.
  const auto bare = user(999);
  owed.push_back(bare);
  names_owed_write(device.disk, owed);
  ASSERT_EQ(device.sync(), md::Result<bool>(true));
  ASSERT_EQ(device.posted.size(), 3u);
  std::vector<std::string> sent;
  std::vector<std::size_t> sizes;
  for (const auto& body : device.posted) {
    EXPECT_EQ(body["v"], 1);
    EXPECT_EQ(body["type"], "sync");
    EXPECT_EQ(body["sync"]["op"], "snapshot");
    EXPECT_EQ(body["sync"]["id"], "");
    EXPECT_EQ(body["sync"]["t"], 0);
    sizes.push_back(body["sync"]["items"].size());
    for (const auto& id : posted_ids(body)) sent.push_back(id);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(sent, owed);
  EXPECT_EQ(device.posted[0]["sync"]["items"][0], (json{{"id", user(0)}, {"name", "name 0"}, {"op", "name"}, {"t", kNow}}));
  EXPECT_EQ(device.posted[2]["sync"]["items"][49], (json{{"id", bare}, {"op", "name"}, {"t", 1}}));
  EXPECT_FALSE(device.disk.contains("namesOwed"));
  EXPECT_EQ(device.saves, 3);
  // The flag stays up; the next run finds nothing owed, posts nothing and clears it.
  EXPECT_TRUE(device.flag.raised());
  ASSERT_EQ(device.sync(), md::Result<bool>(true));
  EXPECT_EQ(device.posted.size(), 3u);
  EXPECT_FALSE(device.flag.raised());
}

TEST_F(NamesSync, FailedPostOrNoSelfChatKeepsTheRestOwed) {
  Device device;
  std::vector<std::string> owed;
  for (int i = 0; i < 250; ++i) owed.push_back(user(i));
  names_owed_write(device.disk, owed);
  int posts = 0;
  device.on_post = [&](History&, const json&) -> md::Status { return ++posts == 2 ? md::fail("offline") : md::Status{}; };
  EXPECT_EQ(device.sync(), md::Result<bool>(false));
  EXPECT_EQ(names_owed_read(device.disk), std::vector<std::string>(owed.begin() + 100, owed.end()));
  EXPECT_TRUE(device.flag.raised());

  Device outside;
  outside.groups.clear();
  names_owed_write(outside.disk, owed);
  EXPECT_EQ(outside.sync(), md::Result<bool>(false));
  EXPECT_TRUE(outside.posted.empty());
  EXPECT_EQ(names_owed_read(outside.disk), owed);
}

// The lock is held across the post, so no alias can change while its batch is on the way;
// should the loaded history's stamp move all the same, the id stays owed and goes next run.
TEST_F(NamesSync, AliasChangedDuringItsBatchStaysOwed) {
  Device device;
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(alias_set(device.disk, user(i), "n" + std::to_string(i)));
  bool changed = false;
  device.on_post = [&](History& loaded, const json&) -> md::Status {
    if (!changed) {
      changed = true;
      md::set_clock(std::make_shared<md::ManualClock>(kNow + 10, 1000));
      EXPECT_TRUE(alias_set(loaded, user(7), "renamed"));     // in this batch
      EXPECT_TRUE(alias_set(loaded, user(120), "renamed too"));  // in the next one
    }
    return {};
  };
  ASSERT_EQ(device.sync(), md::Result<bool>(true));
  // Both batches carry the stamps they were cut with before the first post, so both changed
  // ids stay owed; every other id of the two batches is settled.
  ASSERT_EQ(device.posted.size(), 2u);
  EXPECT_EQ(device.posted[1]["sync"]["items"][20], (json{{"id", user(120)}, {"name", "n120"}, {"op", "name"}, {"t", kNow}}));
  EXPECT_EQ(names_owed_read(device.disk), (std::vector<std::string>{user(7), user(120)}));
  ASSERT_EQ(device.sync(), md::Result<bool>(true));
  ASSERT_EQ(device.posted.size(), 3u);
  EXPECT_EQ(device.posted[2]["sync"]["items"],
            (json{{{"id", user(7)}, {"name", "renamed"}, {"op", "name"}, {"t", kNow + 10}},
                  {{"id", user(120)}, {"name", "renamed too"}, {"op", "name"}, {"t", kNow + 10}}}));
  EXPECT_FALSE(device.disk.contains("namesOwed"));
}

TEST_F(NamesSync, ReceivedItems) {
  const auto id = user(5);
  struct Case {
    const char* what;
    json item;
    bool changed;
    std::optional<std::string> alias;
    std::int64_t stamp;
  };
  // Each case starts from: alias "held", stamp 1000, the id owed here.
  const std::vector<Case> cases = {
      {"tie keeps", {{"op", "name"}, {"id", id}, {"t", 1000}, {"name", "new"}}, false, "held", 1000},
      {"older keeps", {{"op", "name"}, {"id", id}, {"t", 999}, {"name", "new"}}, false, "held", 1000},
      {"newer replaces", {{"op", "name"}, {"id", id}, {"t", 1001}, {"name", " new\nname "}}, true, "new name", 1001},
      {"newer without name removes", {{"op", "name"}, {"id", id}, {"t", 1001}}, true, std::nullopt, 1001},
      {"newer with blank name removes", {{"op", "name"}, {"id", id}, {"t", 1001}, {"name", "\u202A "}}, true, std::nullopt, 1001},
      {"far future is capped", {{"op", "name"}, {"id", id}, {"t", kNow * 3}, {"name", "f"}}, true, "f", kNow + 120'000},
      {"long name cut to 96", {{"op", "name"}, {"id", id}, {"t", 2000}, {"name", std::string(100, 'y')}}, true, std::string(96, 'y'), 2000},
      {"bad id skipped", {{"op", "name"}, {"id", "5"}, {"t", 2000}, {"name", "x"}}, false, "held", 1000},
      {"float t reads 0", {{"op", "name"}, {"id", id}, {"t", 5000.5}, {"name", "x"}}, false, "held", 1000},
  };
  for (const auto& c : cases) {
    History h = json::object();
    ASSERT_TRUE(alias_set(h, id, "held"));
    sync_stamp_set(h, "name:" + id, 1000);
    const auto before = h.dump();
    EXPECT_EQ(name_item_apply(h, c.item), c.changed) << c.what;
    if (!c.changed) {
      EXPECT_EQ(h.dump(), before) << c.what;
      continue;
    }
    const auto* entry = user_entry(std::as_const(h), id);
    ASSERT_NE(entry, nullptr);
    if (c.alias) {
      EXPECT_EQ(entry->value("alias", ""), *c.alias) << c.what;
    } else {
      EXPECT_FALSE(entry->contains("alias")) << c.what;
    }
    EXPECT_EQ(name_stamp_read(h, id), c.stamp) << c.what;
    EXPECT_TRUE(names_owed_read(h).empty()) << c.what;  // the newer alias cancels ours
  }
}

TEST_F(NamesSync, ReceivedItemForSomeoneNewAndBookNames) {
  History h = json::object();
  const auto id = user(6);
  EXPECT_TRUE(name_item_apply(h, json{{"op", "name"}, {"id", id}, {"t", 3}, {"name", "Ann"}}));
  EXPECT_EQ(*user_entry(std::as_const(h), id), (json{{"alias", "Ann"}, {"id", id}}));
  // An absent stamp reads as -1, so even an item with t 0 is newer.
  const auto other = user(7);
  EXPECT_TRUE(name_item_apply(h, json{{"op", "name"}, {"id", other}, {"t", 0}}));
  EXPECT_EQ(name_stamp_read(h, other), 0);
  // "book" writes the address-book name under its own stamp and leaves the owed aliases.
  ASSERT_TRUE(alias_set(h, id, "Mine"));
  EXPECT_TRUE(name_item_apply(h, json{{"op", "book"}, {"id", id}, {"t", 5}, {"name", "Ann B."}}));
  EXPECT_EQ(user_entry(std::as_const(h), id)->at("bookName"), "Ann B.");
  EXPECT_EQ(user_entry(std::as_const(h), id)->at("alias"), "Mine");
  EXPECT_EQ(int_at(h["syncStamps"], "book:" + id), 5);
  EXPECT_EQ(names_owed_read(h), std::vector<std::string>{id});
  EXPECT_FALSE(name_item_apply(h, json{{"op", "pin"}, {"id", id}, {"t", 9}}));
}

// An alias set on A reaches B through A's posted batch.
TEST_F(NamesSync, AliasPostedByOneDeviceReachesTheOther) {
  Device a;
  History b = json::object();
  ASSERT_TRUE(alias_set(b, user(1), "old name on B"));
  md::set_clock(std::make_shared<md::ManualClock>(kNow + 5, 1000));
  ASSERT_TRUE(alias_set(a.disk, user(1), "Grandma"));
  ASSERT_EQ(a.sync(), md::Result<bool>(true));
  ASSERT_EQ(a.posted.size(), 1u);
  for (const auto& item : a.posted[0]["sync"]["items"]) EXPECT_TRUE(name_item_apply(b, item));
  EXPECT_EQ(user_entry(std::as_const(b), user(1))->at("alias"), "Grandma");
  EXPECT_TRUE(names_owed_read(b).empty());
  for (const auto& item : a.posted[0]["sync"]["items"]) EXPECT_FALSE(name_item_apply(b, item));
}

}  // namespace
