// Several program backends in one process: each keeps to its own data folder, keyring
// context and states, and the rig ends them without leaving threads behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/secrets.hpp"
#include "lock/lock.hpp"
#include "service/settings.hpp"
#include "shell/keystore.hpp"
#include "support/instance_rig.hpp"

namespace melvok_desktop::testing {
namespace {

// A stored lock code has the 48 characters the lock code commands write.
const std::string kStoredCode(48, 'c');

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Turns the app lock on for `instance` as an earlier run would have left it: the switch in its
// settings and a code in its keyring context.
void lock_left_on(Instance& instance) {
  auto keys = instance.keys();
  ASSERT_TRUE(keys.set(keys.context, kEntryLockCode, kStoredCode));
  ASSERT_TRUE(service::settings_change(instance.layout().root(), [](service::Settings& s) {
    s.lock_on = true;
    return true;
  }));
}

TEST(InstanceRig, ASettingWrittenByOneInstanceStaysInItsDataFolder) {
  Rig rig;
  Instance& a = rig.add("a");
  Instance& b = rig.add("b");
  ASSERT_NE(a.layout().root(), b.layout().root());
  ASSERT_NE(a.key_context(), b.key_context());

  const Outcome set = a.call("settings_set", R"({"readReceipts": true})");
  ASSERT_TRUE(set.ok()) << set.body;

  EXPECT_TRUE(service::settings_load(a.layout().root()).read_receipts);
  EXPECT_FALSE(std::filesystem::exists(b.layout().settings()));
  const Outcome a_got = a.call("settings_get");
  const Outcome b_got = b.call("settings_get");
  ASSERT_TRUE(a_got.ok() && b_got.ok()) << a_got.body << " / " << b_got.body;
  EXPECT_EQ(a_got.value()["read_receipts"], true);
  EXPECT_EQ(b_got.value()["read_receipts"], false);
}

TEST(InstanceRig, AKeyringEntryOfOneContextIsNotSeenByAnotherAndGoesWithItsInstance) {
  Rig rig;
  Instance& a = rig.add("a");
  Instance& b = rig.add("b");
  auto a_keys = a.keys();
  auto b_keys = b.keys();
  ASSERT_TRUE(a_keys.set(a_keys.context, kEntryLockCode, kStoredCode));

  // Read back from the desktop's keyring itself, not through the instance.
  auto in_a = secret_get(a.key_context(), kEntryLockCode);
  auto in_b = secret_get(b.key_context(), kEntryLockCode);
  ASSERT_TRUE(in_a && in_b);
  EXPECT_EQ(*in_a, std::optional<std::string>(kStoredCode));
  EXPECT_EQ(*in_b, std::nullopt);

  const std::string context = a.key_context();
  ASSERT_TRUE(a_keys.set(context, "entry-no-list-names", "x"));
  rig.remove(a);
  for (const char* entry : {kEntryLockCode, "entry-no-list-names"}) {
    auto left = secret_get(context, entry);
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, std::nullopt) << entry;
  }
}

TEST(InstanceRig, TheLockedGateRefusesOnlyInTheLockedInstance) {
  Rig rig;
  Instance& a = rig.add("a");
  Instance& b = rig.add("b");
  lock_left_on(a);
  // The lock is read at start, from the instance's own settings and keyring context.
  a.restart();

  const Outcome view = a.call("lock_view");
  ASSERT_TRUE(view.ok()) << view.body;
  EXPECT_EQ(view.value()["locked"], true);
  EXPECT_EQ(view.value()["code_set"], true);
  // An at-once command and a task command, both refused at the gate.
  EXPECT_EQ(a.call("settings_get").error(), "locked");
  EXPECT_EQ(a.call("session_check").error(), "locked");

  const Outcome b_view = b.call("lock_view");
  ASSERT_TRUE(b_view.ok()) << b_view.body;
  EXPECT_EQ(b_view.value()["locked"], false);
  EXPECT_TRUE(b.call("settings_get").ok());
  // A task command runs on B's runtime and answers from its own (empty) keyring context.
  const Outcome check = b.call("session_check");
  ASSERT_TRUE(check.answered);
  EXPECT_NE(check.error(), "locked");
}

TEST(InstanceRig, AnUnknownCommandIsRefusedByName) {
  Rig rig;
  Instance& a = rig.add("a");
  const Outcome out = a.call("no_such_command");
  ASSERT_TRUE(out.answered);
  EXPECT_FALSE(out.ok());
  EXPECT_NE(out.error().find("no_such_command"), std::string::npos) << out.body;
}

TEST(InstanceRig, TheRigEndsWithoutLeavingThreads) {
  // The keyring's bus connection and its worker are the process's for good: made first.
  ASSERT_TRUE(secret_get(std::string(kAppIdentifier) + ".rig.warm-up", kEntrySession));
  const std::size_t before = thread_count();
  std::future<Outcome> waiting;
  {
    Rig rig;
    Instance& a = rig.add("a");
    Instance& b = rig.add("b");
    EXPECT_TRUE(a.call("settings_set", R"({"notice": "name"})").ok());
    EXPECT_TRUE(b.call("session_check").answered);
    EXPECT_TRUE(a.call("keystore_ready").ok());
    // A long wait still open when the rig ends.
    const auto version = a.call("lock_view").value()["version"].get<std::uint64_t>();
    waiting = a.send("lock_wait", R"({"seen": )" + std::to_string(version) + "}");
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  }
  // The wait still open is answered, not left behind.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), "no reply");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (thread_count() > before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace melvok_desktop::testing
