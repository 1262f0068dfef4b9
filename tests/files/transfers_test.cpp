/*
 * Checks the registry of running transfers and the byte counting on its entries. A claim puts a
 * key into the shared registry and hands back a guard, and the guard's destruction takes that key
 * out again, so the tests end guards through inner scopes and assignments and then look at what
 * the registry still holds. The step tests need no registry: they work on a bare entry, first from
 * one thread and then from four.
 */
#include "files/transfers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace melvok_desktop::files {
namespace {

TEST(TransferClaim, ASecondClaimIsBusyUntilTheFirstGuardIsDropped) {
  auto transfers = std::make_shared<Transfers>();
  auto first = transfer_claim(transfers, "m1/0");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->entry().done.load(), 0u);
  EXPECT_EQ(first->entry().total.load(), 0u);

  auto second = transfer_claim(transfers, "m1/0");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "busy");
  EXPECT_TRUE(transfer_claim(transfers, "m1/1")) << "another key is free";

  // The flag marks the old entry, so the claim further down can tell a fresh entry from a reused
  // one.
  first->entry().cancelled = true;
  { auto gone = std::move(*first); }
  EXPECT_TRUE(transfers->running.empty());
  auto again = transfer_claim(transfers, "m1/0");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->entry().cancelled.load()) << "a new claim gets a new entry";
}

TEST(TransferClaim, AMovedGuardReleasesOnceAndOnlyItsOwnEntry) {
  auto transfers = std::make_shared<Transfers>();
  auto claimed = transfer_claim(transfers, "send/c1");
  ASSERT_TRUE(claimed);
  TransferGuard moved = std::move(*claimed);
  claimed = fail("dropped");  // the moved-from guard goes without touching the registry
  EXPECT_EQ(transfers->running.size(), 1u);

  // A guard whose key was taken out from under it must not remove its successor's entry.
  transfers->running.clear();
  // The old guard and the successor share a key, so a release that went by key alone would free
  // the successor's claim while it is still running.
  auto successor = transfer_claim(transfers, "send/c1");
  ASSERT_TRUE(successor);
  { auto old = std::move(moved); }
  EXPECT_EQ(transfers->running.count("send/c1"), 1u);
}

TEST(TransferStep, CountsUntilCancelled) {
  TransferEntry entry;
  EXPECT_TRUE(transfer_step(entry, 1000));
  EXPECT_TRUE(transfer_step(entry, 0));
  EXPECT_TRUE(transfer_step(entry, 24));
  EXPECT_EQ(entry.done.load(), 1024u);

  entry.cancelled = true;
  const auto stopped = transfer_step(entry, 500);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "cancelled");
  EXPECT_EQ(entry.done.load(), 1024u) << "a cancelled chunk is not counted";
}

TEST(TransferStep, StepsFromSeveralThreadsAllCount) {
  TransferEntry entry;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&entry] {
      for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(transfer_step(entry, 3));
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads of 10'000 steps of 3 bytes make 120'000; an update lost between threads would leave
  // the sum lower.
  EXPECT_EQ(entry.done.load(), 4u * 10'000u * 3u);
}

}  // namespace
}  // namespace melvok_desktop::files
