// Whether another account's message may be filed in a group, by the roles cache and the
// development service: a fresh "yes" is trusted, a "no" is read again, and a service that
// cannot be asked never refuses a message.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "messages/group_rights.hpp"
#include "messages/roles.hpp"
#include "posting_support.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::messages;
using namespace posting_test;

namespace {

const json kAdminsOnly = {{"send", "admins"}};
const json kEveryone = {{"send", "all"}};

class GroupRights : public ::testing::Test {
 protected:
  GroupRights() { set_clock(clock_); }
  ~GroupRights() override { set_clock(nullptr); }

  std::size_t reads_of(const std::string& chat) const {
    return service_.requests_to("/api/v1/conversations/" + chat).size();
  }
  void cache(const std::string& chat, GroupRoles roles) { cache_.read_end(chat, cache_.read_begin(chat), roles); }
  bool allowed(const std::string& chat, const std::string& sender) {
    return group_sender_allowed(me_.ctx(), cache_, chat, sender);
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000'000, 1);
  Service service_;
  Device me_{service_, "Ada"};
  Device ben_{service_, "Ben"};
  Device cy_{service_, "Cy"};
  RolesCache cache_;
};

}  // namespace

TEST_F(GroupRights, ByTheCacheAndTheServiceAsTheyStand) {
  struct Case {
    const char* what;
    std::optional<GroupRoles> cached;  // none: no entry
    bool stale;                        // the cached entry's time has passed
    json permissions;                  // what the service holds
    bool ben_admin_at_service;
    bool allowed;
    std::size_t reads;
  };
  const GroupRoles everyone{true, false, {}};
  const GroupRoles admins_ben{true, true, {"ben"}};  // the id is put in below
  const GroupRoles admins_cy{true, true, {"cy"}};
  const GroupRoles unanswered{false, false, {}};
  const std::vector<Case> cases = {
      {"fresh: everyone posts", everyone, false, kAdminsOnly, false, true, 0},
      {"fresh: the sender is an admin", admins_ben, false, kAdminsOnly, false, true, 0},
      {"fresh no, the service made him admin", admins_cy, false, kAdminsOnly, true, true, 1},
      {"fresh no, the service agrees", admins_cy, false, kAdminsOnly, false, false, 1},
      {"fresh no, the group opened up", admins_cy, false, kEveryone, false, true, 1},
      {"stale yes, now admins only", everyone, true, kAdminsOnly, false, false, 1},
      {"stale yes, still everyone", everyone, true, kEveryone, false, true, 1},
      {"an entry without an answer is read", unanswered, false, kAdminsOnly, false, false, 1},
      {"no entry: admins only, sender admin", std::nullopt, false, kAdminsOnly, true, true, 1},
      {"no entry: admins only, sender not admin", std::nullopt, false, kAdminsOnly, false, false, 1},
      {"no entry: everyone", std::nullopt, false, kEveryone, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json roles = {{cy_.user(), "admin"}};
    if (c.ben_admin_at_service) roles[ben_.user()] = "admin";
    const std::string chat = make_chat(service_, "group", {me_.user(), ben_.user(), cy_.user()}, roles, c.permissions);
    if (c.cached) {
      GroupRoles r = *c.cached;
      std::set<std::string> ids;
      for (const std::string& who : r.admins) ids.insert(who == "ben" ? ben_.user() : cy_.user());
      r.admins = ids;
      cache(chat, r);
      if (c.stale) clock_->advance(kRolesValidMs);
    }
    EXPECT_EQ(allowed(chat, ben_.user()), c.allowed);
    EXPECT_EQ(reads_of(chat), c.reads);
    if (c.reads > 0) {
      auto entry = group_roles_cached(cache_, chat);
      ASSERT_TRUE(entry);
      EXPECT_TRUE(entry->fresh(melvok_desktop::clock().steady_ms())) << "the read refreshed the cache";
      EXPECT_EQ(entry->roles.admins.contains(ben_.user()), c.ben_admin_at_service);
    }
  }
}

TEST_F(GroupRights, AServiceThatCannotBeAskedNeverRefuses) {
  const std::string chat =
      make_chat(service_, "group", {me_.user(), ben_.user()}, {{me_.user(), "admin"}}, kAdminsOnly);
  // A cached "no" that cannot be checked again lets the message in.
  cache(chat, GroupRoles{true, true, {me_.user()}});
  service_.script({{"path", "/api/v1/conversations/" + chat}, {"status", 503}});
  EXPECT_TRUE(allowed(chat, ben_.user()));

  // No entry and no connection at all.
  const std::string other =
      make_chat(service_, "group", {me_.user(), ben_.user()}, {{me_.user(), "admin"}}, kAdminsOnly);
  service_.script({{"path", "/api/v1/conversations/" + other}, {"drop", true}, {"times", 0}});
  const bool dropped = allowed(other, ben_.user());
  service_.control("POST", "/_test/reset");
  EXPECT_TRUE(dropped);

  // A group this device is not told about (not a member) gives no answer either.
  const std::string elsewhere = make_chat(service_, "group", {ben_.user()}, {{ben_.user(), "admin"}}, kAdminsOnly);
  EXPECT_TRUE(allowed(elsewhere, cy_.user()));
}
