// The long waits: at once on something new, else on a writer's wake-up, else at the bound;
// no wait holds a thread while it waits.
#include <gtest/gtest.h>

#include <thread>

#include "live/news.hpp"
#include "support/command_harness.hpp"
#include "files/files_commands.hpp"
#include "link/link_commands.hpp"
#include "lock/lock_commands.hpp"
#include "commands/waits.hpp"
#include "live/live.hpp"
#include "lock/lock.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::testing {
namespace {

using namespace melvok_desktop::files;
using namespace melvok_desktop::link;

using namespace std::chrono_literals;

void file_link(OpenedLinks& links, const std::string& link) {
  {
    std::lock_guard guard(links.mutex);
    ++links.id;
    links.pending = OpenedItem{OpenedItem::Kind::contact, link};
  }
  links.notifier.notify_all();
}

void queue_drop(Drops& drops, DropNews event) {
  {
    std::lock_guard guard(drops.mutex);
    drops.queue.push_back(std::move(event));
  }
  drops.notifier.notify_one();
}

void set_lock(lock::Lock& lock, bool on, bool locked) {
  std::lock_guard guard(lock.mutex);
  lock.fields.on = on;
  lock.fields.locked = locked;
  lock.bump_locked_held();
}

// Waits until `n` waiters sleep on the notifier, and a little more so each is in its timer.
void until_waiting(Notifier& n, std::size_t count) {
  for (int i = 0; i < 2000 && n.waiting() < count; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(n.waiting(), count);
  std::this_thread::sleep_for(20ms);
}

TEST(OpenedWait, AnswersAPendingLinkAtOnceAndNullAtTheBound) {
  FastClock fast;
  Harness h;
  auto links = h.state<OpenedLinks>();
  file_link(*links, "https://melvok.app/c#abc");
  auto out = h.call("opened_wait", R"({"seen":0})");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.body, R"({"id":1,"kind":"contact","link":"https://melvok.app/c#abc"})");
  // The link stays pending; with its id as seen the wait runs its 25 passes and answers null.
  EXPECT_EQ(h.call("opened_wait", R"({"seen":1})").body, "null");
  EXPECT_TRUE(links->pending.has_value());
}

TEST(OpenedWait, TwoLinksBeforeTheAskGiveOnlyTheLater) {
  FastClock fast;
  Harness h;
  auto links = h.state<OpenedLinks>();
  file_link(*links, "https://melvok.app/c#one");
  {
    std::lock_guard guard(links->mutex);
    ++links->id;
    links->pending = OpenedItem{OpenedItem::Kind::join, ""};
  }
  EXPECT_EQ(h.call("opened_wait", R"({"seen":0})").body, R"({"id":2,"kind":"join","link":null})");
  // Taking the older id keeps the newer link, which a wait with the older id then answers.
  EXPECT_EQ(h.call("opened_taken", R"({"id":1})").body, "null");
  EXPECT_TRUE(links->pending.has_value());
  EXPECT_EQ(h.call("opened_wait", R"({"seen":1})").value()["id"], 2);
  EXPECT_EQ(h.call("opened_taken", R"({"id":2})").body, "null");
  EXPECT_FALSE(links->pending.has_value());
  EXPECT_EQ(links->id, 2u);
}

TEST(OpenedWait, ALinkFiledDuringASleepIsAnsweredOnTheWakeUp) {
  Harness h;  // real passes of one second
  auto links = h.state<OpenedLinks>();
  auto wait = h.send("opened_wait", R"({"seen":0})");
  until_waiting(links->notifier, 1);
  const auto filed = std::chrono::steady_clock::now();
  file_link(*links, "https://melvok.app/c#x");
  ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - filed, 700ms);
  EXPECT_EQ(wait.get().value()["id"], 1);
}

TEST(OpenedWait, HoldsALinkBackWhileLockedAndAnswersItAfterTheUnlock) {
  Harness h;  // real passes of one second
  auto links = h.state<OpenedLinks>();
  auto lock = h.state<lock::Lock>();
  auto wait = h.send("opened_wait", R"({"seen":0})");
  until_waiting(links->notifier, 1);
  // The program locks while the wait is open; a link filed now is held back.
  set_lock(*lock, true, true);
  file_link(*links, "https://melvok.app/c#held");
  EXPECT_EQ(wait.wait_for(1500ms), std::future_status::timeout);
  // A new wait is refused by the gate meanwhile.
  EXPECT_EQ(h.call("opened_wait", R"({"seen":0})").error(), "locked");
  set_lock(*lock, true, false);
  ASSERT_EQ(wait.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(wait.get().value()["link"], "https://melvok.app/c#held");
}

TEST(DropWait, AnswersQueuedEventsOldestFirstWithoutWaiting) {
  Harness h;
  auto drops = h.state<Drops>();
  queue_drop(*drops, DropNews{"over", {}, 0, {}});
  queue_drop(*drops, DropNews{"drop", Picked{"t1", "a.png", 12, true}, 2, {}});
  queue_drop(*drops, DropNews{"drop", {}, 0, "not_a_file"});
  EXPECT_EQ(h.call("drop_wait").body, R"({"kind":"over","picked":null,"more":0,"why":null})");
  EXPECT_EQ(h.call("drop_wait").body,
            R"({"kind":"drop","picked":{"token":"t1","name":"a.png","size":12,"picture":true},"more":2,"why":null})");
  EXPECT_EQ(h.call("drop_wait").body, R"({"kind":"drop","picked":null,"more":0,"why":"not_a_file"})");
}

TEST(DropWait, WaitsWithoutBoundAndSharesEventsOut) {
  FastClock fast(1'000'000);  // even a bound of an hour would pass in milliseconds
  Harness h;
  auto drops = h.state<Drops>();
  auto first = h.send("drop_wait");
  auto second = h.send("drop_wait");
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
  queue_drop(*drops, DropNews{"over", {}, 0, {}});
  queue_drop(*drops, DropNews{"left", {}, 0, {}});
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  std::multiset<std::string> kinds{first.get().value()["kind"], second.get().value()["kind"]};
  EXPECT_EQ(kinds, (std::multiset<std::string>{"over", "left"}));
  EXPECT_TRUE(drops->queue.empty());
}

TEST(LockWait, AnswersAtOnceOnAnotherVersionElseOnChangeElseAtTheBound) {
  Harness h;
  auto lock = h.state<lock::Lock>();
  const auto at_once = h.call("lock_wait", R"({"seen":0})");
  EXPECT_EQ(at_once.body, R"({"on":false,"locked":false,"after":0,"code_set":false,"wait":0,"version":1})");

  {
    std::lock_guard guard(lock->mutex);
    lock->fields.on = true;
    lock->fields.code_set = true;
  }
  auto waiting = h.send("lock_wait", R"({"seen":1})");
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(h.call("lock_now").body, "true");
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  const auto view = waiting.get().value();
  EXPECT_EQ(view["version"], 2);
  EXPECT_EQ(view["locked"], true);
  EXPECT_FALSE(lock::lock_now(*lock));  // already locked: nothing changes
  EXPECT_EQ(lock->fields.version, 2u);

  FastClock fast;
  EXPECT_EQ(h.call("lock_wait", R"({"seen":2})").value()["version"], 2);
}

TEST(SignsWait, AnswersAtOnceOnAnotherVersionElseOnChangeElseAtTheBound) {
  TempData data;
  Harness h;
  auto live = h.state<live::Live>();
  {
    std::lock_guard guard(live->signs_lock);
    live->requests = 4;
    live::signs_bump(*live);
  }
  EXPECT_EQ(h.call("signs_wait", R"({"seen":0})").body,
            R"({"version":1,"typing":[],"presence":[],"requests":4,"vault":0,"vault_quiet":0,"writes":0})");
  auto waiting = h.send("signs_wait", R"({"seen":1})");
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  {
    std::lock_guard guard(live->signs_lock);
    live->presence["u1"] = live::Presence{true, std::nullopt};
    live::signs_bump(*live);
  }
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().body,
            R"({"version":2,"typing":[],"presence":[{"user":"u1","online":true,"last_seen":null}],)"
            R"("requests":4,"vault":0,"vault_quiet":0,"writes":0})");

  FastClock fast;
  EXPECT_EQ(h.call("signs_wait", R"({"seen":2})").value()["version"], 2);
}

// The news and signs feeds are the live line's; the dispatcher hands them their states.
TEST(NewsWait, CommandReportsTheLinesState) {
  FastClock fast;
  Harness h;
  auto news = h.state<News>();
  {
    std::lock_guard guard(news->mutex);
    news->changed = true;
  }
  h.state<live::Live>()->line_up = true;
  const auto v = h.call("news_wait").value();
  EXPECT_EQ(v["changed"], true);
  EXPECT_EQ(v["line_up"], true);
  EXPECT_EQ(h.call("news_wait").value()["changed"], false);  // taken by the first answer
}

// 200 waits open at once on a runtime of four workers: none holds a thread, other commands
// keep running, and every wait answers when its state moves.
TEST(Waits, TwoHundredOpenWaitsHoldNoThreadAndAllAnswer) {
  Harness h(true, 4);
  auto links = h.state<OpenedLinks>();
  auto drops = h.state<Drops>();
  auto lock = h.state<lock::Lock>();
  {
    std::lock_guard guard(lock->mutex);
    lock->fields.on = true;
    lock->fields.code_set = true;
  }
  std::vector<std::future<Outcome>> waits;
  for (int i = 0; i < 100; ++i) waits.push_back(h.send("lock_wait", R"({"seen":1})"));
  for (int i = 0; i < 50; ++i) waits.push_back(h.send("opened_wait", R"({"seen":0})"));
  for (int i = 0; i < 50; ++i) waits.push_back(h.send("drop_wait"));
  until_waiting(lock->notifier, 100);
  until_waiting(links->notifier, 50);
  until_waiting(drops->notifier, 50);
  EXPECT_EQ(h.services.runtime->blocking().threads(), 0u);

  // The four workers are free: a task command answers at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h.call("app_build").body, "1167");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);

  // A change of the lock that leaves it open (the opened waits answer only while open).
  {
    std::lock_guard guard(lock->mutex);
    lock->fields.after = 60;
    lock->bump_locked_held();
  }
  file_link(*links, "https://melvok.app/c#all");
  for (int i = 0; i < 50; ++i) queue_drop(*drops, DropNews{"over", {}, 0, {}});
  int answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (auto& w : waits) {
    if (w.wait_until(deadline) != std::future_status::ready) continue;
    const auto out = w.get();
    // Each answers what moved, none its bound's null.
    if (out.ok() && out.body != "null") ++answered;
  }
  EXPECT_EQ(answered, 200);
  EXPECT_EQ(h.services.runtime->blocking().threads(), 0u);
}

}  // namespace
}  // namespace melvok_desktop::testing
