// Held saves with real groups: a batch of incoming messages reaches the store only when the
// scope is released, a store opened in between (as after a crash) still decrypts the batch,
// and nothing that seals gets out while saves are held.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "melvok-crypto/lib/groups/harness.hpp"
#include "melvok-crypto/lib/store/state_file.hpp"

namespace groups_test {
namespace {

constexpr std::string_view kChat = "chat-held-1";
constexpr const char* kHeldText = "saves are held";

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::vector<Bytes> sent(Device& from, int count, std::string_view prefix) {
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(ok(message_encrypt(from.h(), kChat, bytes_of(std::string(prefix) + std::to_string(i))), "encrypt"));
  }
  return out;
}

// Every message decrypts on the handle to the text it was sent with.
void expect_reads(const CryptoHandle& h, const std::vector<Bytes>& messages, std::string_view prefix) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    auto result = ok(message_process(h, messages[i]), "process");
    auto* app = std::get_if<ProcessedApplication>(&result);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(text_of(app->content), std::string(prefix) + std::to_string(i));
  }
}

void expect_no_read(const CryptoHandle& h, const std::vector<Bytes>& messages) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(message_process(h, messages[i]));
  }
}

SavesHeld hold(const CryptoHandle& h) {
  auto held = saves_hold(h);
  if (!held) throw std::runtime_error("saves_hold: " + crypto_error_text(held.error()));
  return std::move(*held);
}

// Counts the transactions the store of the handle begins from now on.
class TransactionCount {
 public:
  explicit TransactionCount(const CryptoHandle& h) : h_(h) {
    auto g = state_lock(h_);
    store_trace_set(g, [this](std::string_view sql) {
      if (sql.starts_with("BEGIN")) ++begun_;
    });
  }
  ~TransactionCount() {
    auto g = state_lock(h_);
    store_trace_set(g, nullptr);
  }
  int begun() const { return begun_; }

 private:
  CryptoHandle h_;
  int begun_ = 0;
};

struct Pair {
  World world;
  Device& alice = world.add("user-alice", "dev-alice");
  Device& bob = world.add("user-bob", "dev-bob");
  Pair() { start_group(alice, kChat, rules_of(false, {"user-alice"}), {&bob}, {"user-bob"}); }
};

TEST(HeldSaves, ABatchReachesTheStoreOnlyAtReleaseInOneTransaction) {
  Pair p;
  const auto batch = sent(p.alice, 5, "batch ");

  SavesHeld held = hold(p.bob.h());
  expect_reads(p.bob.h(), batch, "batch ");

  // A crash now: the store still holds the keys of the whole batch, so it decrypts again.
  {
    CryptoHandle after_crash = p.bob.open_again();
    SavesHeld nothing_written = hold(after_crash);  // this look must not consume them either
    expect_reads(after_crash, batch, "batch ");
  }

  {
    TransactionCount count(p.bob.h());
    ASSERT_TRUE(held.release());
    EXPECT_EQ(count.begun(), 1);
  }
  EXPECT_FALSE(held.holding());

  // Released: a store opened now has consumed the batch ("filed already") and reads on.
  CryptoHandle after_release = p.bob.open_again();
  expect_no_read(after_release, batch);
  const auto next = sent(p.alice, 2, "next ");
  expect_reads(after_release, next, "next ");
}

TEST(HeldSaves, SealingIsRefusedWhileHeldAndAllowedAfter) {
  Pair p;
  Device& carol = p.world.add("user-carol", "dev-carol");
  const Bytes carol_package = carol.key_package();
  const std::vector<Bytes> packages{carol_package};
  const std::vector<std::string> chosen{"user-carol"};
  const std::vector<std::string> devices{"dev-alice"};
  const GroupState rules = rules_of(false, {"user-bob"});

  SavesHeld held = hold(p.bob.h());
  const CryptoHandle& h = p.bob.h();
  struct Case {
    const char* name;
    std::function<std::string()> attempt;
  };
  const Case cases[] = {
      {"message_encrypt", [&] { return fails(message_encrypt(h, kChat, bytes_of("hi"))); }},
      {"key_packages_make", [&] { return fails(key_packages_make(h, 2, true)); }},
      {"group_create", [&] { return fails(group_create(h, "chat-new", rules)); }},
      {"group_add_members", [&] { return fails(group_add_members(h, kChat, packages, chosen)); }},
      {"group_commit", [&] { return fails(group_commit(h, kChat, packages, chosen, {})); }},
      {"group_devices_remove", [&] { return fails(group_devices_remove(h, kChat, devices)); }},
      {"group_devices_readd", [&] { return fails(group_devices_readd(h, kChat, packages, devices)); }},
      {"group_rules_set", [&] { return fails(group_rules_set(h, kChat, rules)); }},
      {"group_self_remove", [&] { return fails(group_self_remove(h, kChat)); }},
      {"state_file_write", [&] { return fails(state_file_write(h)); }},
      {"saves_hold again", [&] { return fails(saves_hold(h)); }},
  };
  {
    TransactionCount count(h);
    for (const auto& c : cases) EXPECT_EQ(c.attempt(), kHeldText) << c.name;
    EXPECT_EQ(count.begun(), 0);
  }
  // Reading works meanwhile.
  EXPECT_TRUE(conversation_known(h, kChat));
  EXPECT_EQ(member_devices(p.bob, kChat), (std::vector<std::string>{"dev-alice", "dev-bob"}));
  EXPECT_TRUE(group_rules_get(h, kChat));
  EXPECT_TRUE(group_epoch(h, kChat));
  EXPECT_TRUE(group_export_secret(h, kChat, bytes_of("melvok call v1"), {}, 32));

  ASSERT_TRUE(held.release());
  const Bytes message = ok(message_encrypt(h, kChat, bytes_of("after the round")), "encrypt after release");
  auto result = process_ok(p.alice, message);
  ASSERT_TRUE(std::holds_alternative<ProcessedApplication>(result));
  EXPECT_EQ(text_of(std::get<ProcessedApplication>(result).content), "after the round");
  EXPECT_EQ(ok(key_packages_make(h, 1, false), "key packages after release").size(), 1u);
}

TEST(HeldSaves, AScopeDroppedWithoutReleaseGoesBackToWhereTheHoldBegan) {
  Pair p;
  const auto batch = sent(p.alice, 3, "dropped ");
  {
    SavesHeld held = hold(p.bob.h());
    expect_reads(p.bob.h(), batch, "dropped ");
  }
  // Nothing of the batch was kept: the same handle and a reopened store both read it again,
  // and sealing is allowed once more.
  {
    CryptoHandle reopened = p.bob.open_again();
    SavesHeld look = hold(reopened);
    expect_reads(reopened, batch, "dropped ");
  }
  expect_reads(p.bob.h(), batch, "dropped ");
  const Bytes reply = ok(message_encrypt(p.bob.h(), kChat, bytes_of("reply")), "encrypt after the drop");
  EXPECT_TRUE(std::holds_alternative<ProcessedApplication>(process_ok(p.alice, reply)));
}

TEST(HeldSaves, AFaultWhileHeldRestoresTheStateBeforeTheHoldAndKeepsHolding) {
  Pair p;
  const auto first = sent(p.alice, 2, "first ");
  const auto second = sent(p.alice, 2, "second ");

  SavesHeld held = hold(p.bob.h());
  expect_reads(p.bob.h(), first, "first ");
  EXPECT_THROW(
      {
        auto g = state_lock(p.bob.h());
        throw std::runtime_error("fault in the middle of an operation");
      },
      std::runtime_error);
  // The restore brought back the keys of the first messages; the hold is still on.
  expect_reads(p.bob.h(), first, "first ");
  EXPECT_EQ(fails(message_encrypt(p.bob.h(), kChat, bytes_of("x"))), kHeldText);
  expect_reads(p.bob.h(), second, "second ");
  ASSERT_TRUE(held.release());

  CryptoHandle reopened = p.bob.open_again();
  expect_no_read(reopened, first);
  expect_no_read(reopened, second);
}

TEST(HeldSaves, JoinAndCommitsWhileHeldAreKeptUntilRelease) {
  Pair p;
  Device& carol = p.world.add("user-carol", "dev-carol");
  const std::vector<Bytes> packages{carol.key_package()};
  const std::vector<std::string> chosen{"user-carol"};
  CommitOut added = ok(group_add_members(p.alice.h(), kChat, packages, chosen), "add carol");
  ok(group_merge_pending(p.alice.h(), kChat), "merge");
  ASSERT_TRUE(added.welcome);
  const auto hello = sent(p.alice, 1, "hello ");

  SavesHeld bob_held = hold(p.bob.h());
  SavesHeld carol_held = hold(carol.h());
  EXPECT_TRUE(std::holds_alternative<ProcessedCommit>(process_ok(p.bob, added.commit)));
  expect_reads(p.bob.h(), hello, "hello ");
  EXPECT_EQ(ok(group_join(carol.h(), *added.welcome), "join"), kChat);
  expect_reads(carol.h(), hello, "hello ");

  // Before release the stores know nothing of it: the Welcome and the Commit apply again.
  {
    CryptoHandle bob_again = p.bob.open_again();
    SavesHeld look = hold(bob_again);
    EXPECT_EQ(ok(group_epoch(bob_again, kChat), "epoch"), added.epoch);
    EXPECT_TRUE(std::holds_alternative<ProcessedCommit>(ok(message_process(bob_again, added.commit), "commit again")));
  }
  {
    CryptoHandle carol_again = carol.open_again();
    SavesHeld look = hold(carol_again);
    EXPECT_FALSE(conversation_known(carol_again, kChat));
    EXPECT_EQ(ok(group_join(carol_again, *added.welcome), "join again"), kChat);
  }

  ASSERT_TRUE(bob_held.release());
  ASSERT_TRUE(carol_held.release());
  p.bob.reload();
  carol.reload();
  EXPECT_EQ(fails(group_join(carol.h(), *added.welcome)), "malformed message: this Welcome was used already");
  expect_no_read(carol.h(), hello);
  expect_in_step(kChat, {&p.alice, &p.bob, &carol});
}

}  // namespace
}  // namespace groups_test
