// The notices worker against a notification service of the test's own on the test desktop's
// session bus. Each test runs in a process of its own under ctest; the tests that need a
// process in which no worker was started yet skip themselves when run after others.
#include "desktop/notices.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/notification_server.hpp"

namespace md = melvok_desktop;
namespace fs = std::filesystem;
using md::desktop::Notice;
using md::desktop::notice_post;
using md::testing::NotificationCall;
using md::testing::NotificationServer;
using namespace std::chrono_literals;

namespace {

std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename().string());
  return ids;
}

int notices_threads() {
  int n = 0;
  for (const auto& id : thread_ids()) {
    std::ifstream comm("/proc/self/task/" + id + "/comm");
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

bool has_notify(const std::vector<NotificationCall>& calls, const std::string& summary) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const NotificationCall& c) { return c.member == "Notify" && c.summary == summary; });
}

const NotificationCall* find_notify(const std::vector<NotificationCall>& calls, const std::string& summary) {
  for (const auto& c : calls) {
    if (c.member == "Notify" && c.summary == summary) return &c;
  }
  return nullptr;
}

// The ids a withdrawal must close: those answered since the last withdrawal, newest 64, in
// the order they were shown.
std::vector<std::uint32_t> kept_ids(const std::vector<NotificationCall>& calls) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].member == "CloseNotification") from = i + 1;
  }
  std::vector<std::uint32_t> ids;
  for (std::size_t i = from; i < calls.size(); ++i) ids.push_back(calls[i].id);
  if (ids.size() > 64) ids.erase(ids.begin(), ids.end() - 64);
  return ids;
}

std::vector<std::uint32_t> closed_after(const std::vector<NotificationCall>& calls, std::size_t from) {
  std::vector<std::uint32_t> ids;
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].member == "CloseNotification") ids.push_back(calls[i].id);
  }
  return ids;
}

void withdraw_through_seen() {
  md::Ports ports;
  md::desktop::notices_ports_fill(ports);
  ASSERT_TRUE(ports.seen.notices_withdraw);
  ports.seen.notices_withdraw();
}

// A session bus of this test's own, for a worker to lose.
struct OwnBus {
  std::string address;
  pid_t pid = 0;

  OwnBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    if (out == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr) address = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out) != nullptr) pid = static_cast<pid_t>(std::atol(line));
    ::pclose(out);
  }
  void end() {
    if (pid > 0) ::kill(pid, SIGTERM);
    pid = 0;
  }
  ~OwnBus() { end(); }
};

}  // namespace

TEST(Notices, WithdrawalWithNoWorkerRunningIsDroppedAndStartsNone) {
  if (notices_threads() != 0) GTEST_SKIP() << "a worker runs already; this needs a process of its own";
  const auto before = thread_ids();
  notice_post(std::nullopt);
  withdraw_through_seen();
  // A worker would have been made before the post returned.
  EXPECT_EQ(thread_ids(), before);
  EXPECT_EQ(notices_threads(), 0);
}

TEST(Notices, AnEndedWorkerIsReplacedByTheNextNoticeAndLaterOnesReuseIt) {
  if (notices_threads() != 0) GTEST_SKIP() << "a worker runs already; this needs a process of its own";
  const std::string desktop_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  ASSERT_FALSE(desktop_bus.empty()) << "run inside scripts/desktop-env";

  // The first worker connects to a bus of the test's own, which then goes away.
  OwnBus own;
  ASSERT_FALSE(own.address.empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", own.address.c_str(), 1);
  notice_post(Notice{"lost", "nobody shows this"});
  ASSERT_TRUE(wait_until([] { return notices_threads() == 1; }));
  own.end();
  ASSERT_TRUE(wait_until([] { return notices_threads() == 0; })) << "the worker outlived its bus";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop_bus.c_str(), 1);

  NotificationServer& server = NotificationServer::get();
  notice_post(Notice{"after", "the restart"});
  ASSERT_TRUE(server.wait_for([](const auto& calls) { return has_notify(calls, "after"); }));
  EXPECT_EQ(notices_threads(), 1);

  const auto before = thread_ids();
  notice_post(Notice{"again 1", ""});
  notice_post(Notice{"again 2", ""});
  ASSERT_TRUE(server.wait_for([](const auto& calls) { return has_notify(calls, "again 2"); }));
  EXPECT_TRUE(has_notify(server.calls(), "again 1"));
  EXPECT_FALSE(has_notify(server.calls(), "lost"));
  // No thread of any kind was made for the later notices.
  EXPECT_EQ(thread_ids(), before);
}

TEST(Notices, ANoticeReachesNotifyAsMelvokWithItsBodyEscaped) {
  NotificationServer& server = NotificationServer::get();
  md::desktop::html_escape("Ann & <Bob>", "1 < 2 && 3 > 2 <b>bold</b>");
  ASSERT_TRUE(server.wait_for([](const auto& calls) { return has_notify(calls, "Ann & <Bob>"); }));
  const auto calls = server.calls();
  const NotificationCall* call = find_notify(calls, "Ann & <Bob>");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->app, "Melvok");
  EXPECT_EQ(call->body, "1 &lt; 2 &amp;&amp; 3 &gt; 2 &lt;b&gt;bold&lt;/b&gt;");  // the summary stays as given
  EXPECT_EQ(call->replaces, 0u);
  EXPECT_EQ(call->expire, -1);

  // Texts the bus cannot carry (not UTF-8, a NUL byte) reach it with U+FFFD in their place,
  // and the worker goes on.
  notice_post(Notice{std::string("bad \xff"), std::string("a\0b", 3)});
  notice_post(Notice{"next", "fine"});
  ASSERT_TRUE(server.wait_for([](const auto& calls) { return has_notify(calls, "next"); }));
  const auto later = server.calls();
  const NotificationCall* bad = find_notify(later, "bad \xef\xbf\xbd");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->body, "a\xef\xbf\xbd" "b");
}

TEST(Notices, ANoticeTakesThePlaceOfTheLastOneOfItsTag) {
  NotificationServer& server = NotificationServer::get();
  md::desktop::html_escape("chat a, first", "x", "chat-a");
  md::desktop::html_escape("chat b", "x", "chat-b");
  md::desktop::html_escape("chat a, second", "x", "chat-a");
  md::desktop::html_escape("untagged", "x");
  ASSERT_TRUE(server.wait_for([](const auto& calls) { return has_notify(calls, "untagged"); }));
  const auto calls = server.calls();
  const NotificationCall* first = find_notify(calls, "chat a, first");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(find_notify(calls, "chat b")->replaces, 0u);
  EXPECT_EQ(find_notify(calls, "chat a, second")->replaces, first->id);
  EXPECT_EQ(find_notify(calls, "untagged")->replaces, 0u);
}

TEST(Notices, AWithdrawalClosesEachKeptIdOnce) {
  NotificationServer& server = NotificationServer::get();
  notice_post(Notice{"one", "1"});
  notice_post(Notice{"refuse", "the service refuses this one; nothing is kept"});
  notice_post(Notice{"two", "2"});
  notice_post(Notice{"three", "3"});
  ASSERT_TRUE(server.wait_for([](const auto& calls) { return has_notify(calls, "three"); }));
  const auto shown = server.calls();
  const auto expected = kept_ids(shown);
  ASSERT_GE(expected.size(), 3u);
  EXPECT_EQ(std::vector<std::uint32_t>(expected.end() - 3, expected.end()),
            (std::vector<std::uint32_t>{find_notify(shown, "one")->id, find_notify(shown, "two")->id,
                                        find_notify(shown, "three")->id}));

  withdraw_through_seen();
  ASSERT_TRUE(server.wait_for([&](const auto& calls) { return closed_after(calls, shown.size()).size() >= expected.size(); }));
  EXPECT_EQ(closed_after(server.calls(), shown.size()), expected);

  // The list is empty now: a second withdrawal closes nothing. The notice after it proves
  // the worker has handled the withdrawal.
  const std::size_t after_first = server.calls().size();
  withdraw_through_seen();
  notice_post(Notice{"four", "4"});
  ASSERT_TRUE(server.wait_for([](const auto& calls) { return has_notify(calls, "four"); }));
  EXPECT_TRUE(closed_after(server.calls(), after_first).empty());
}

TEST(Notices, AWithdrawalClosesAtMostTheNewest64) {
  NotificationServer& server = NotificationServer::get();
  for (int i = 0; i < 70; ++i) notice_post(Notice{"many " + std::to_string(i), ""});
  ASSERT_TRUE(server.wait_for([](const auto& calls) { return has_notify(calls, "many 69"); }));
  const auto shown = server.calls();
  const auto expected = kept_ids(shown);
  ASSERT_EQ(expected.size(), 64u);
  EXPECT_EQ(expected.front(), find_notify(shown, "many 6")->id);
  withdraw_through_seen();
  ASSERT_TRUE(server.wait_for([&](const auto& calls) { return closed_after(calls, shown.size()).size() >= 64; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(closed_after(server.calls(), shown.size()), expected);
}

TEST(Notices, MarkupEscapeTable) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain words", "plain words"},
      {"&", "&amp;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"&lt;", "&amp;lt;"},         // an escape already in the text is shown as typed
      {"<&>", "&lt;&amp;&gt;"},     // what the "<" and ">" bring in is not escaped again
      {"a && b", "a &amp;&amp; b"},
      {"\"quoted\" 'single'", "\"quoted\" 'single'"},
      {"Grüße → ≤ 🙂", "Grüße → ≤ 🙂"},
  };
  for (const auto& c : cases) EXPECT_EQ(md::desktop::notice_markup_escape(c.in), c.out) << c.in;
}
