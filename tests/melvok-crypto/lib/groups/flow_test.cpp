// A group chat of two accounts with two devices each, through its whole life: every device
// reloads its store between the steps and all stay in step.
#include <gtest/gtest.h>

#include "melvok-crypto/lib/groups/harness.hpp"
#include "melvok-crypto/mls/groups/storage.hpp"

namespace groups_test {
namespace {

constexpr std::string_view kChat = "chat-7f3e";

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One device sends; every other one reads the same text from the same sender.
void exchange(Device& from, const Devices& to, std::string_view text) {
  const Bytes message = ok(message_encrypt(from.h(), kChat, bytes_of(text)), "encrypt on " + from.id());
  for (Device* d : to) {
    SCOPED_TRACE(d->id());
    auto result = process_ok(*d, message);
    auto* app = std::get_if<ProcessedApplication>(&result);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->conversation_id, kChat);
    EXPECT_EQ(text_of(app->content), text);
    EXPECT_EQ(app->sender.user_id, from.user());
    EXPECT_EQ(app->sender.device_id, from.id());
    EXPECT_EQ(app->sender.fingerprint, fingerprint(from.identity_key()));
  }
}

TEST(GroupFlow, TwoAccountsTwoDevicesEachThroughAGroupsLife) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& a2 = world.add("user-a", "dev-a2", &a1);
  Device& b1 = world.add("user-b", "dev-b1");
  Device& b2 = world.add("user-b", "dev-b2", &b1);

  // Create and add the first members.
  ok(group_create(a1.h(), kChat, GroupSeed{{"user-a"}, false}), "create");
  EXPECT_TRUE(conversation_known(a1.h(), kChat));
  const std::vector<Bytes> first = {a2.key_package(), b1.key_package(), b2.key_package()};
  const std::vector<std::string> chosen = {"user-b"};
  CommitOut added = ok(group_add_members(a1.h(), kChat, first, chosen), "add");
  EXPECT_EQ(added.epoch, 0u);
  world.reload_all();
  commit_round(a1, added, {}, {&a2, &b1, &b2}, kChat);
  world.reload_all();
  expect_in_step(kChat, {&a1, &a2, &b1, &b2});
  EXPECT_EQ(member_devices(b2, kChat), (std::vector<std::string>{"dev-a1", "dev-a2", "dev-b1", "dev-b2"}));
  // Joining records the others silently; the adder learns the new devices of its own account.
  EXPECT_EQ(events_of(b1).size(), 0u);

  // Messages both ways.
  exchange(a1, {&a2, &b1, &b2}, "hello from a");
  world.reload_all();
  exchange(b2, {&a1, &a2, &b1}, "hello from b");
  world.reload_all();
  expect_in_step(kChat, {&a1, &a2, &b1, &b2});

  // Remove a device; it learns it is out.
  CommitOut removal = ok(group_devices_remove(a1.h(), kChat, std::vector<std::string>{"dev-b2"}), "remove");
  EXPECT_FALSE(removal.welcome.has_value());
  world.reload_all();
  deliver(removal.commit, {&a2, &b1});
  auto out = process_ok(b2, removal.commit);
  ASSERT_TRUE(std::holds_alternative<ProcessedCommit>(out));
  EXPECT_EQ(std::get<ProcessedCommit>(out).removed.at(0).device_id, "dev-b2");
  ok(group_merge_pending(a1.h(), kChat), "merge removal");
  world.reload_all();
  expect_in_step(kChat, {&a1, &a2, &b1});
  EXPECT_EQ(member_devices(a1, kChat), (std::vector<std::string>{"dev-a1", "dev-a2", "dev-b1"}));
  EXPECT_EQ(message_encrypt(b2.h(), kChat, bytes_of("still here?")).error().kind, CryptoErrorKind::Mls);
  ok(group_forget(b2.h(), kChat), "forget on b2");
  exchange(b1, {&a1, &a2}, "b2 is gone");

  // Re-add it with a fresh key package.
  const std::vector<Bytes> again = {b2.key_package()};
  CommitOut readd = ok(group_commit(a1.h(), kChat, again, {}, std::vector<std::string>{"dev-b2"}), "re-add");
  world.reload_all();
  commit_round(a1, readd, {&a2, &b1}, {&b2}, kChat);
  world.reload_all();
  expect_in_step(kChat, {&a1, &a2, &b1, &b2});
  exchange(b2, {&a1, &a2, &b1}, "back again");

  // A device that lost its group comes back over its old leaf, re-added by a member who is
  // no admin.
  ok(group_forget(a2.h(), kChat), "a2 loses its group");
  const std::vector<Bytes> returning = {a2.key_package()};
  CommitOut back = ok(group_devices_readd(b1.h(), kChat, returning, std::vector<std::string>{"dev-a2"}), "readd");
  world.reload_all();
  commit_round(b1, back, {&a1, &b2}, {&a2}, kChat);
  world.reload_all();
  expect_in_step(kChat, {&a1, &a2, &b1, &b2});
  EXPECT_EQ(member_devices(a1, kChat).size(), 4u);
  exchange(a2, {&a1, &b1, &b2}, "a2 again");

  // Change the rules: B becomes an admin too.
  GroupState rules = ok(group_rules_get(b1.h(), kChat), "rules").value();
  EXPECT_EQ(rules.admins, std::vector<std::string>{"user-a"});
  rules.admins = {"user-a", "user-b"};
  for (Device* d : {&a1, &a2, &b1, &b2}) events_of(*d);
  CommitOut change = ok(group_rules_set(a1.h(), kChat, rules), "rules set");
  EXPECT_FALSE(change.welcome.has_value());
  world.reload_all();
  commit_round(a1, change, {&a2, &b1, &b2}, {}, kChat);
  world.reload_all();
  expect_in_step(kChat, {&a1, &a2, &b1, &b2});
  for (Device* d : {&a1, &a2, &b1, &b2}) {
    EXPECT_EQ(ok(group_rules_get(d->h(), kChat), "rules"), rules);
  }
  for (Device* d : {&a2, &b1, &b2}) EXPECT_TRUE(has_event(events_of(*d), EventKind::RulesChanged)) << d->id();

  // Leave: b1 proposes its own removal, a1 commits it.
  const Bytes leave = ok(group_self_remove(b1.h(), kChat), "self remove");
  world.reload_all();
  for (Device* d : {&a1, &a2, &b2}) {
    EXPECT_TRUE(std::holds_alternative<ProcessedNothing>(process_ok(*d, leave)));
  }
  world.reload_all();
  CommitOut gone = ok(group_devices_remove(a1.h(), kChat, std::vector<std::string>{"dev-b1"}), "commit the leave");
  world.reload_all();
  commit_round(a1, gone, {&a2, &b2, &b1}, {}, kChat);
  world.reload_all();
  expect_in_step(kChat, {&a1, &a2, &b2});
  EXPECT_EQ(member_devices(a2, kChat), (std::vector<std::string>{"dev-a1", "dev-a2", "dev-b2"}));

  // Forget: nothing of the group stays on b1.
  ok(group_forget(b1.h(), kChat), "forget");
  b1.reload();
  EXPECT_FALSE(conversation_known(b1.h(), kChat));
  EXPECT_EQ(group_epoch(b1.h(), kChat).error().kind, CryptoErrorKind::UnknownConversation);
  {
    auto guard = state_lock(b1.h());
    EXPECT_TRUE(guard.storage().keys_with_prefix(mls::storage_keys::group_prefix(bytes_of(kChat))).empty());
  }
  exchange(b2, {&a1, &a2}, "bye b1");
  exchange(a1, {&a2, &b2}, "bye");
  world.reload_all();
  expect_in_step(kChat, {&a1, &a2, &b2});
  // Six commits: add, remove, re-add, readd, rules, leave.
  EXPECT_EQ(ok(group_epoch(a1.h(), kChat), "epoch"), 6u);
}

}  // namespace
}  // namespace groups_test
