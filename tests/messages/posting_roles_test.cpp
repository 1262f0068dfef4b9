// The group roles cache against the development service: what a read finds, how long it
// holds, what a touch does to it (also while a read is on its way), and when the refresh
// tells the page; and the program's other memories.
#include <gtest/gtest.h>

#include <thread>

#include "base/clock.hpp"
#include "messages/posting_memory.hpp"
#include "messages/roles.hpp"
#include "posting_support.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::messages;
using namespace posting_test;

namespace {

// A roles read asks the service about a conversation and stores the answer in a RolesCache with a
// time, from which fresh() tells whether it still holds. A touch ends that freshness early, and
// send_rights_refresh reads again only when an entry is no longer fresh, raising the page's News
// when the roles differ. Time comes from a manual clock that the fixture installs, so entries age
// by advance() and not by waiting. The last tests use the memories directly, without a service.
std::int64_t now() { return melvok_desktop::clock().steady_ms(); }

class Roles : public ::testing::Test {
 protected:
  // The clock is program-wide, so the destructor takes it out again; otherwise later tests would
  // run on a stopped clock. clock_ is already built when this body runs.
  Roles() { set_clock(clock_); }
  ~Roles() override { set_clock(nullptr); }

  // Counts the requests the service saw for this conversation's own path, which is how the tests
  // tell a read from an answer out of the cache.
  std::size_t reads_of(const std::string& chat) const {
    return service_.requests_to("/api/v1/conversations/" + chat).size();
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000'000, 1);
  Service service_;
  Device me_{service_, "Ada"};
  Device other_{service_, "Ben"};
  RolesCache cache_;
};

}  // namespace

TEST_F(Roles, ReadFindsAdminsAndWhetherOnlyAdminsWrite) {
  struct Case {
    json permissions;
    bool admins_only;
  };
  // Either send or sendNow set to admins is enough to restrict writing, while limits on info and
  // add have no effect on it.
  const std::vector<Case> cases = {
      {json::object(), false},
      {{{"send", "admins"}}, true},
      {{{"sendNow", "admins"}}, true},
      {{{"send", "all"}, {"sendNow", "all"}}, false},
      {{{"info", "admins"}, {"add", "admins"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permissions.dump());
    // The admin is `other_` and not the device that reads, so the expected set has to come from
    // the service's answer.
    const std::string chat =
        make_chat(service_, "group", {me_.user(), other_.user()}, {{other_.user(), "admin"}}, c.permissions);
    const RolesEntry got = group_roles_read(me_.ctx(), cache_, chat);
    EXPECT_TRUE(got.roles.answered);
    EXPECT_EQ(got.roles.admins_only, c.admins_only);
    EXPECT_EQ(got.roles.admins, (std::set<std::string>{other_.user()}));
    auto cached = group_roles_cached(cache_, chat);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->roles, got.roles);
  }
}

TEST_F(Roles, EntryHoldsThirtySecondsAndNoAnswerWhenTheServiceCannotBeAsked) {
  const std::string chat = make_chat(service_, "group", {me_.user(), other_.user()}, {{me_.user(), "admin"}});
  const RolesEntry got = group_roles_read(me_.ctx(), cache_, chat);
  ASSERT_TRUE(got.roles.answered);
  // The end of the period is exclusive: one millisecond short of kRolesValidMs the entry is fresh,
  // and at exactly that age it is not.
  clock_->advance(kRolesValidMs - 1);
  EXPECT_TRUE(group_roles_cached(cache_, chat)->fresh(now()));
  clock_->advance(1);
  EXPECT_FALSE(group_roles_cached(cache_, chat)->fresh(now()));

  // Not a member: the service does not say.
  const std::string elsewhere = make_chat(service_, "group", {other_.user()});
  EXPECT_FALSE(group_roles_read(me_.ctx(), cache_, elsewhere).roles.answered);
  // Another status, and no connection.
  service_.script({{"path", "/api/v1/conversations/" + chat}, {"status", 503}});
  EXPECT_FALSE(group_roles_read(me_.ctx(), cache_, chat).roles.answered);
  service_.script({{"path", "/api/v1/conversations/" + chat}, {"drop", true}, {"times", 0}});
  const RolesEntry dropped = group_roles_read(me_.ctx(), cache_, chat);
  service_.control("POST", "/_test/reset");
  EXPECT_FALSE(dropped.roles.answered);
  // A read that got no answer still replaces the entry, so the admins stored by the earlier good
  // read are gone from the cache.
  EXPECT_EQ(group_roles_cached(cache_, chat)->roles, dropped.roles);
}

TEST_F(Roles, TouchMakesAnEntryStaleAndNeverMakesOne) {
  // The cache has no entry for this id, and a touch must not make one, because a cached entry
  // would then claim roles that were not read.
  recent_touch(cache_, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_FALSE(group_roles_cached(cache_, "0f8fad5b-d9cb-469f-a165-70867728950e"));

  const std::string chat = make_chat(service_, "group", {me_.user(), other_.user()}, {{me_.user(), "admin"}});
  const RolesEntry got = group_roles_read(me_.ctx(), cache_, chat);
  auto memories = std::make_shared<Memories>();
  recent_touch(cache_, chat);
  auto touched = group_roles_cached(cache_, chat);
  ASSERT_TRUE(touched);
  // The clock has not moved since the read, so the touch alone took the freshness away.
  EXPECT_FALSE(touched->fresh(now()));
  EXPECT_EQ(touched->roles, got.roles) << "the roles stay";

  // The port the live line calls reaches the program's own cache.
  group_roles_read(me_.ctx(), memories->roles, chat);
  ASSERT_TRUE(group_roles_cached(memories->roles, chat)->fresh(now()));
  recent_touch_port(memories)(chat);
  EXPECT_FALSE(group_roles_cached(memories->roles, chat)->fresh(now()));
}

TEST_F(Roles, TouchWhileAReadIsOnItsWayMakesWhatItStoresStale) {
  const std::string chat = make_chat(service_, "group", {me_.user(), other_.user()}, {{me_.user(), "admin"}});
  // The answer is held long enough for the touch below to come first on a loaded machine too.
  service_.script({{"path", "/api/v1/conversations/" + chat}, {"delayMs", 3000}});
  RolesEntry got;
  // The reader writes `got`, and the test looks at it only after join(), so the two threads do not
  // use it at the same time. The loop below waits until the service has seen the request, which
  // puts the touch between the start of the read and its end.
  std::thread reader([&] { got = group_roles_read(me_.ctx(), cache_, chat); });
  while (reads_of(chat) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  recent_touch(cache_, chat);  // no entry yet: nothing is made
  EXPECT_FALSE(group_roles_cached(cache_, chat));
  reader.join();
  EXPECT_TRUE(got.roles.answered);
  // The caller's copy is stale as well as the stored one: the answer may describe the roles as
  // they were before the change that caused the touch.
  EXPECT_FALSE(got.fresh(now()));
  EXPECT_FALSE(group_roles_cached(cache_, chat)->fresh(now()));

  // A read without a touch in between holds as usual.
  EXPECT_TRUE(group_roles_read(me_.ctx(), cache_, chat).fresh(now()));
}

TEST_F(Roles, RefreshReadsOnlyWhenDueAndTellsThePageOnlyOfAChange) {
  const std::string chat = make_chat(service_, "group", {me_.user(), other_.user()}, {{me_.user(), "admin"}});
  News news;
  send_rights_refresh(me_.ctx(), cache_, news, chat);
  EXPECT_EQ(reads_of(chat), 1u);
  EXPECT_EQ(news.version, 1u);
  EXPECT_TRUE(news.changed);
  // The test lowers the flag itself, so that finding it raised later can only mean a new change.
  news.changed = false;

  send_rights_refresh(me_.ctx(), cache_, news, chat);
  EXPECT_EQ(reads_of(chat), 1u) << "a fresh entry is not read again";

  recent_touch(cache_, chat);
  send_rights_refresh(me_.ctx(), cache_, news, chat);
  EXPECT_EQ(reads_of(chat), 2u);
  EXPECT_EQ(news.version, 1u) << "the same roles: nothing to tell";
  EXPECT_FALSE(news.changed);

  service_.control("POST", "/_test/conversations/" + chat + "/members",
                   {{"memberIds", {me_.user(), other_.user()}}, {"roles", {{other_.user(), "admin"}}}});
  // The member list now names another admin, but the entry is still fresh and would hide that;
  // moving the clock by the full period makes the refresh read again.
  clock_->advance(kRolesValidMs);
  send_rights_refresh(me_.ctx(), cache_, news, chat);
  EXPECT_EQ(news.version, 2u);
  EXPECT_TRUE(news.changed);
  EXPECT_EQ(group_roles_cached(cache_, chat)->roles.admins, (std::set<std::string>{other_.user()}));

  // While another refresh of the chat runs, this one leaves it to that one.
  clock_->advance(kRolesValidMs);
  // With the claim taken by the test, the refresh returns without a read and the count stays at 3,
  // although the entry is out of date. After the release the same call reads and the count becomes
  // 4.
  ASSERT_TRUE(cache_.refresh_claim(chat));
  send_rights_refresh(me_.ctx(), cache_, news, chat);
  EXPECT_EQ(reads_of(chat), 3u);
  cache_.refresh_release(chat);
  send_rights_refresh(me_.ctx(), cache_, news, chat);
  EXPECT_EQ(reads_of(chat), 4u);
}

TEST(PostingMemories, SyncMemoryBelongsToOneAccountAndClearEmptiesEverything) {
  Memories m;
  m.sync.with("user-a", [](SyncMemory::SharedKeys& keys) { keys["p1"] = 100; });
  m.sync.with("user-a", [](SyncMemory::SharedKeys& keys) { EXPECT_EQ(keys.count("p1"), 1u); });
  // Memory is kept for one account at a time: asking for user-b drops user-a's keys, and going
  // back to user-a below finds an empty map, not p1.
  m.sync.with("user-b", [](SyncMemory::SharedKeys& keys) {
    EXPECT_TRUE(keys.empty()) << "made anew for another account";
    keys["p2"] = 5;
  });
  m.sync.with("user-a", [](SyncMemory::SharedKeys& keys) { EXPECT_TRUE(keys.empty()); });

  m.waiting.add("chat-2");
  m.waiting.add("chat-1");
  // Adding an id twice keeps one copy, so a single forget() removes it, and the list comes back
  // sorted whatever the order of adding.
  m.waiting.add("chat-2");
  EXPECT_EQ(m.waiting.list(), (std::vector<std::string>{"chat-1", "chat-2"}));
  m.waiting.forget("chat-2");
  EXPECT_FALSE(m.waiting.contains("chat-2"));
  EXPECT_TRUE(m.waiting.contains("chat-1"));

  m.roles.read_end("chat-1", m.roles.read_begin("chat-1"), GroupRoles{true, true, {"u"}});
  // The claim is left in place on purpose: clear() has to drop it too, or the claim after it would
  // be refused.
  ASSERT_TRUE(m.roles.refresh_claim("chat-1"));
  m.clear();
  EXPECT_TRUE(m.waiting.list().empty());
  EXPECT_FALSE(m.roles.cached("chat-1"));
  EXPECT_TRUE(m.roles.refresh_claim("chat-1"));
  m.sync.with("user-a", [](SyncMemory::SharedKeys& keys) { EXPECT_TRUE(keys.empty()); });
}

TEST(PostingMemories, ReadThatBeganBeforeAClearStoresNothing) {
  RolesCache cache;
  auto mark = cache.read_begin("chat");
  cache.clear();
  // The mark was taken before the clear, so read_end still hands the roles to its caller but
  // leaves the cache empty. Otherwise a late answer could bring back what the clear had removed.
  EXPECT_TRUE(cache.read_end("chat", mark, GroupRoles{true, false, {}}).roles.answered);
  EXPECT_FALSE(cache.cached("chat"));
}
