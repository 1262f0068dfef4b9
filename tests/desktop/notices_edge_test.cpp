// The notices worker against a small notification service of the tests' own on a private bus
// daemon: the list of shown notices, the service's signals and a bus that goes away. Each
// test runs in a process of its own under ctest (the worker and its hooks are process-wide).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/notices.hpp"
#include "desktop/notification_server.hpp"

namespace md = melvok_desktop;
namespace fs = std::filesystem;
using md::desktop::Notice;
using md::desktop::notice_post;
using md::testing::NotificationCall;
using md::testing::NotificationServer;
using namespace std::chrono_literals;

namespace {

int notices_threads() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "notices") ++n;
  }
  return n;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The clicks the worker reported, with their tokens.
struct Clicks {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<std::string>> tokens;

  bool wait(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return tokens.size() >= n; });
  }
  std::vector<std::optional<std::string>> got() {
    std::lock_guard lock(mutex);
    return tokens;
  }
};

Clicks& clicks() {
  static Clicks* const c = new Clicks;
  return *c;
}

void hooks_set() {
  md::desktop::notices_hooks_set(md::desktop::NoticeHooks{
      [] { return std::string("{0} öffnen"); },
      [](std::optional<std::string> token) {
        std::lock_guard lock(clicks().mutex);
        clicks().tokens.push_back(std::move(token));
        clicks().changed.notify_all();
      }});
}

void show(const std::string& summary) { notice_post(Notice{summary, "body of " + summary}); }

void close_all() {
  md::Ports ports;
  md::desktop::notices_ports_fill(ports);
  ports.seen.notices_withdraw();
}

bool notified(NotificationServer& server, std::size_t n) {
  return server.wait_for([n](const std::vector<NotificationCall>& calls) {
    std::size_t got = 0;
    for (const auto& c : calls) got += c.member == "Notify" ? 1 : 0;
    return got >= n;
  });
}

// Shows one more notice and waits for it: every request and signal before it has been handled.
void settle(NotificationServer& server, const std::string& summary) {
  const std::size_t before = server.notifies();
  show(summary);
  ASSERT_TRUE(notified(server, before + 1));
}

class NoticesEdge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(notices_threads(), 0) << "needs a process of its own";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", server_.address().c_str(), 1);
    hooks_set();
  }
  NotificationServer server_{NotificationServer::Bus::own};
};

}  // namespace

TEST_F(NoticesEdge, SixtyFiveShowsKeepTheNewest64) {
  for (int i = 1; i <= 65; ++i) show("n" + std::to_string(i));
  ASSERT_TRUE(notified(server_, 65));
  const auto calls = server_.calls();
  EXPECT_EQ(calls.front().actions, (std::vector<std::string>{"default", "Melvok öffnen"}));

  // The first was pushed out: a click on it does nothing; the second is still known.
  server_.emit("ActionInvoked", g_variant_new("(us)", 1u, "default"));
  server_.emit("ActionInvoked", g_variant_new("(us)", 2u, "default"));
  ASSERT_TRUE(clicks().wait(1));
  settle(server_, "after the clicks");
  EXPECT_EQ(clicks().got().size(), 1u);

  close_all();
  settle(server_, "after the closing");
  std::vector<std::uint32_t> expected;
  for (std::uint32_t id = 3; id <= 66; ++id) expected.push_back(id);  // 66: "after the clicks"
  EXPECT_EQ(server_.closed(), expected);
}

TEST_F(NoticesEdge, AReusedIdGivesOneEntryAtTheEnd) {
  server_.ids_next({7, 8, 7});
  show("a");
  show("b");
  show("c");
  ASSERT_TRUE(notified(server_, 3));
  close_all();
  settle(server_, "after");
  EXPECT_EQ(server_.closed(), (std::vector<std::uint32_t>{8, 7}));
}

TEST_F(NoticesEdge, SignalsAreMatchedToTheNoticesShown) {
  for (int i = 1; i <= 4; ++i) show("s" + std::to_string(i));
  ASSERT_TRUE(notified(server_, 4));
  const struct {
    const char* member;
    GVariant* args;
  } signals[] = {
      {"ActivationToken", g_variant_new("(us)", 1u, "first token")},
      {"ActivationToken", g_variant_new("(us)", 1u, "token-1")},      // replaces the first
      {"ActionInvoked", g_variant_new("(us)", 1u, "reply")},           // not the default action: kept
      {"ActionInvoked", g_variant_new("(us)", 99u, "default")},        // another program's notice
      {"ActivationToken", g_variant_new("(us)", 98u, "dropped")},      // no such notice
      {"NotificationClosed", g_variant_new("(uu)", 2u, 2u)},
      {"ActionInvoked", g_variant_new("(us)", 2u, "default")},         // closed already
      {"ActionInvoked", g_variant_new("(ss)", "4", "default")},        // wrong types
      {"NotificationClosed", g_variant_new("(su)", "4", 1u)},          // wrong types
      {"ActivationToken", g_variant_new("(ui)", 4u, 5)},               // wrong types
      {"ActivationToken", g_variant_new("(us)", 3u, "")},
      {"ActionInvoked", g_variant_new("(us)", 1u, "default")},
      {"ActionInvoked", g_variant_new("(us)", 3u, "default")},
      {"ActionInvoked", g_variant_new("(us)", 4u, "default")},
      {"ActionInvoked", g_variant_new("(us)", 4u, "default")},         // taken by the click before
  };
  for (const auto& s : signals) server_.emit(s.member, s.args);
  ASSERT_TRUE(clicks().wait(3));
  settle(server_, "after the signals");
  EXPECT_EQ(clicks().got(), (std::vector<std::optional<std::string>>{"token-1", "", std::nullopt}));

  // Every notice but the last one shown left the list through a click or its closing.
  close_all();
  settle(server_, "after the closing");
  EXPECT_EQ(server_.closed(), (std::vector<std::uint32_t>{5}));
}

TEST_F(NoticesEdge, ALostBusEndsTheWorkerAndTheNextShowStartsAnother) {
  show("first");
  ASSERT_TRUE(notified(server_, 1));
  EXPECT_EQ(notices_threads(), 1);
  server_.bus_stop();
  ASSERT_TRUE(wait_until([] { return notices_threads() == 0; })) << "the worker outlived its bus";

  // With no bus at all the notice is lost and its worker ends at once.
  show("lost");
  ASSERT_TRUE(wait_until([] { return notices_threads() == 0; }));

  NotificationServer next{NotificationServer::Bus::own};
  ::setenv("DBUS_SESSION_BUS_ADDRESS", next.address().c_str(), 1);
  show("again");
  ASSERT_TRUE(notified(next, 1));
  EXPECT_EQ(next.calls().front().summary, "again");
  EXPECT_EQ(notices_threads(), 1);
  // The notices of the ended worker are forgotten: closing everything closes only the new one.
  close_all();
  settle(next, "after");
  EXPECT_EQ(next.closed(), (std::vector<std::uint32_t>{1}));
}
