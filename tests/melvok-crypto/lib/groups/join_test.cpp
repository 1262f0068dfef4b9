// Joining from Welcomes: the replay list, Welcomes that replace an existing group, and the
// rollback of a refused join.
#include <gtest/gtest.h>

#include "melvok-crypto/lib/groups/group_test_hooks.hpp"
#include "melvok-crypto/lib/groups/harness.hpp"
#include "melvok-crypto/primitives/hash.hpp"

namespace groups_test {
namespace {

namespace hooks = melvok_crypto::test_hooks;

constexpr std::string_view kChat = "chat-join";
const std::vector<std::string> kNobody;

// Everything a refused join must leave as it was.
struct Snapshot {
  // Every key and value in storage. The comparison depends on order, so two snapshots match only
  // if the keys are listed in the same order both times.
  std::vector<std::pair<Bytes, Bytes>> storage;
  std::vector<SecurityEvent> events;
  std::vector<std::string> conversations;
  // Just the length: it is enough to show that a refused Welcome was not entered in the replay
  // list.
  std::size_t welcomes = 0;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(Device& d) {
  // One guard covers both the storage and the state in memory, so the two halves belong to the
  // same moment.
  auto guard = state_lock(d.h());
  Snapshot s;
  // The empty prefix matches every key, so a leftover record of any kind is noticed.
  for (const auto& key : guard.storage().keys_with_prefix({})) {
    auto value = guard.storage().get(key);
    s.storage.emplace_back(key, Bytes(value->begin(), value->end()));
  }
  s.events = guard.app().events;
  s.conversations = guard.app().conversations;
  s.welcomes = guard.app().welcomes.size();
  return s;
}

TEST(Join, ReplayedWelcomeIsRefused) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  ok(group_create(a1.h(), kChat, rules_of(false, {"user-a"})), "create");
  const std::vector<std::string> chosen = {"user-b"};
  // Asks for no ordinary package, just the last-resort one, which is then at index 0. An ordinary
  // package is used up by the first join, and the second attempt could fail for lack of it instead
  // of through the replay list.
  CommitOut out = ok(group_add_members(a1.h(), kChat, std::vector<Bytes>{b1.key_packages(0, true).at(0)}, chosen), "add");
  ok(group_merge_pending(a1.h(), kChat), "merge");
  EXPECT_EQ(ok(group_join(b1.h(), *out.welcome), "join"), kChat);
  b1.reload();
  // Even with a last-resort package still there, the same bytes never join twice.
  EXPECT_EQ(fails(group_join(b1.h(), *out.welcome)), "malformed message: this Welcome was used already");
  auto guard = state_lock(b1.h());
  // Exactly one entry: the refused second attempt added nothing. The check is fatal because the
  // next line reads entry 0.
  ASSERT_EQ(guard.app().welcomes.size(), 1u);
  // The list stores the SHA-256 of the complete Welcome, so a replay is recognised by identical
  // bytes.
  EXPECT_EQ(guard.app().welcomes[0], primitives::sha256(*out.welcome));
}

TEST(Join, OtherMessagesAreNoWelcome) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1}, {"user-b"});
  const Bytes message = ok(message_encrypt(a1.h(), kChat, bytes_of("hi")), "encrypt");
  EXPECT_EQ(fails(group_join(b1.h(), message)), "malformed message: not a welcome");
  // For junk just the kind of error is fixed, not its wording.
  EXPECT_EQ(group_join(b1.h(), bytes_of("junk")).error().kind, CryptoErrorKind::MalformedMessage);
  // A Welcome handed to message processing is refused there.
  ok(group_create(a1.h(), "second", rules_of(false, {"user-a"})), "create");
  // A second conversation is needed to get a Welcome for b1, who is already a member of the first.
  CommitOut out = ok(group_add_members(a1.h(), "second", std::vector<Bytes>{b1.key_package()}, std::vector<std::string>{"user-b"}), "add");
  EXPECT_EQ(fails(message_process(b1.h(), *out.welcome)), "malformed message: WrongWireFormat");
}

TEST(Join, ReplayListKeepsTheNewest4096) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  {
    // The block ends the lock before start_group has b1 join, which needs b1's state itself.
    auto guard = state_lock(b1.h());
    for (std::uint32_t i = 0; i < 4096; ++i) {
      Bytes digest(32, 0);
      // Writes i into the first two bytes, high byte first, which keeps the 4096 digests distinct:
      // 300 becomes 1 and 44, and the last, 4095, becomes 15 and 255.
      digest[0] = static_cast<std::uint8_t>(i >> 8);
      digest[1] = static_cast<std::uint8_t>(i);
      guard.app().welcomes.push_back(digest);
    }
    // Saved so that the filled list, and not an empty one, is what b1 has after a reload.
    ok(state_save(guard), "save");
  }
  // b1's join here adds digest number 4097, one more than the list keeps.
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1}, {"user-b"});
  b1.reload();
  auto guard = state_lock(b1.h());
  const auto& welcomes = guard.app().welcomes;
  ASSERT_EQ(welcomes.size(), 4096u);
  // Digest 0 had a zero in this byte and digest 1 has a one, so a one at the front means exactly
  // one entry was dropped, from the old end.
  EXPECT_EQ(welcomes.front()[1], 1);  // the oldest one went
  EXPECT_EQ(welcomes.back().size(), 32u);
}

TEST(Join, RefusedWelcomeLeavesNothingAndCanComeAgain) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  Device& c1 = world.add("user-c", "dev-c1");
  // b1 holds a group of the conversation with rules, which c1 is no member of.
  start_group(b1, kChat, rules_of(false, {"user-b"}), {&a1}, {"user-a"});
  events_of(b1);
  const Bytes package = b1.key_package();
  ok(group_create(c1.h(), kChat, rules_of(false, {"user-c"})), "c's own group");
  CommitOut out = ok(group_add_members(c1.h(), kChat, std::vector<Bytes>{package}, std::vector<std::string>{"user-b"}), "add b");
  // Encrypting loads b1's group before the refused join, so a stale cached copy would show. It
  // also changes the group's state, so the snapshot has to come after it.
  ok(message_encrypt(b1.h(), kChat, bytes_of("open the group once")), "cache it");
  const Snapshot before = snapshot(b1);
  EXPECT_EQ(fails(group_join(b1.h(), *out.welcome)), "refused: a Welcome from nobody in the group");
  // Compared twice: here for leftovers in memory or storage right after the refusal, and below
  // once more after a reload.
  EXPECT_EQ(snapshot(b1), before);
  b1.reload();
  EXPECT_EQ(snapshot(b1), before);
  EXPECT_EQ(member_devices(b1, kChat), (std::vector<std::string>{"dev-b1", "dev-a1"}));
  // Without the old group the same Welcome joins.
  ok(group_forget(b1.h(), kChat), "forget");
  // The same bytes are accepted now. The refusal therefore neither entered the Welcome in the
  // replay list nor used up the private keys of b1's package.
  EXPECT_EQ(ok(group_join(b1.h(), *out.welcome), "join"), kChat);
  // c1 created this group and comes first; in the old group it was b1.
  EXPECT_EQ(member_devices(b1, kChat), (std::vector<std::string>{"dev-c1", "dev-b1"}));
  auto guard = state_lock(b1.h());
  // Forgetting and joining again must not list the conversation twice.
  EXPECT_EQ(std::count(guard.app().conversations.begin(), guard.app().conversations.end(), std::string(kChat)), 1);
}

TEST(Join, GroupWithoutRulesIsReplacedWithoutChecks) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  // a1 is not in this group. Had it rules, a1's Welcome would be refused as coming from nobody in
  // the group, as in the test above; without rules there is nothing to hold it against.
  ok(hooks::group_create_raw(b1.h(), kChat, {}), "b's old group without rules");
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1}, {"user-b"});
  EXPECT_EQ(ok(group_rules_get(b1.h(), kChat), "rules"), rules_of(false, {"user-a"}));
  expect_in_step(kChat, {&a1, &b1});
  auto guard = state_lock(b1.h());
  EXPECT_EQ(guard.app().conversations, std::vector<std::string>{std::string(kChat)});
}

TEST(Join, StaleDeviceTakesTheWelcomeThatReplacesItsGroup) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& a2 = world.add("user-a", "dev-a2", &a1);
  Device& b1 = world.add("user-b", "dev-b1");
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&a2, &b1}, {"user-b"});

  // Same rules, same people: a member who is no admin may bring a2 back.
  CommitOut back = ok(group_devices_readd(b1.h(), kChat, std::vector<Bytes>{a2.key_package()}, std::vector<std::string>{"dev-a2"}), "readd");
  // a1 takes the commit as a remaining member, while a2 comes in through the Welcome although it
  // still holds its old group.
  commit_round(b1, back, {&a1}, {&a2}, kChat);
  expect_in_step(kChat, {&a1, &a2, &b1});
  // The rules are the same before and after, so no change is reported. The call also empties a2's
  // list, so the check at the end sees just what the second Welcome brought.
  EXPECT_FALSE(has_event(events_of(a2), EventKind::RulesChanged));

  // The rules changed while a2 was away: only an admin's Welcome brings it back.
  CommitOut change = ok(group_rules_set(a1.h(), kChat, rules_of(false, {"user-a", "user-b"})), "rules");
  // a2 is left out, so its copy keeps the old rules and falls behind by an epoch.
  deliver(change.commit, {&b1});
  ok(group_merge_pending(a1.h(), kChat), "merge");
  CommitOut again = ok(group_devices_readd(a1.h(), kChat, std::vector<Bytes>{a2.key_package()}, std::vector<std::string>{"dev-a2"}), "readd");
  commit_round(a1, again, {&b1}, {&a2}, kChat);
  expect_in_step(kChat, {&a1, &a2, &b1});
  // a2 missed the commit that changed the rules and learns of it by comparing its old group with
  // the new one.
  EXPECT_TRUE(has_event(events_of(a2), EventKind::RulesChanged));
}

TEST(Join, StaleDeviceRefusesARulesChangeFromAMemberWhoIsNoAdmin) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& a2 = world.add("user-a", "dev-a2", &a1);
  Device& b1 = world.add("user-b", "dev-b1");
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&a2, &b1}, {"user-b"});
  // From here on user-b is an admin for a1 and b1, but not in the copy a2 holds.
  CommitOut change = ok(group_rules_set(a1.h(), kChat, rules_of(false, {"user-a", "user-b"})), "rules");
  deliver(change.commit, {&b1});
  ok(group_merge_pending(a1.h(), kChat), "merge");
  // In a2's old group b was no admin.
  CommitOut back = ok(group_devices_readd(b1.h(), kChat, std::vector<Bytes>{a2.key_package()}, std::vector<std::string>{"dev-a2"}), "readd");
  // b1 really is an admin by now, but a2 judges by the rules it knows. The test above shows the
  // way out: a Welcome from a1, who is an admin in the old rules too.
  EXPECT_EQ(fails(group_join(a2.h(), *back.welcome)), "refused: only an admin may change the group's rules");
}

}  // namespace
}  // namespace groups_test
