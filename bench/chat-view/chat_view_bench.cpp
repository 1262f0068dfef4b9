// chat_view_bench: figures for the chat pane's view of one large chat.
//
// The computer is Sam's only device and holds a chat of two with Ada (its MLS group made
// against the development service). The History holds 12,000 messages: 10,000 in the chat of
// two (a third of them Sam's, 500 of them with a file, 10 pinned) with 2,000 reactions, and
// 2,000 in 20 other chats. Timed, 40 times after one run not timed: the view as chat_open
// builds it and hands it to the reply (compact JSON text): p50 and p95, with the split of its
// time: the history's load (the kept History copied out), the rows' build (typed values), the
// JSON writing (the rows' text and the answer's hand-over), and the rest. Goal: at most 50 ms
// in all, the rows' build at most 15 ms.
//
// Run from the build tree: it starts `devservice/melvok-devservice` of that tree.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "chat/classify.hpp"
#include "commands/reply.hpp"
#include "messages/history_file.hpp"
#include "messages/own_device.hpp"
#include "messages/sending/chat_view.hpp"
#include "messages/sending/rows.hpp"
#include "../sample_text.hpp"

using namespace posting_test;
using steady = std::chrono::steady_clock;

namespace {

constexpr unsigned kOtherChats = 20;
constexpr unsigned kChatMessages = 10'000;
constexpr unsigned kOtherMessages = 2'000;
constexpr unsigned kReactions = 2'000;
constexpr unsigned kFileEvery = kChatMessages / 500;
constexpr unsigned kPins = 10;
constexpr int kRuns = 40;
constexpr std::int64_t kT0 = 1'700'000'000'000;

using bench_sample::text_n;
using bench_sample::uuid_n;

double ms_since(steady::time_point t) { return std::chrono::duration<double, std::milli>(steady::now() - t).count(); }

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

md::chat::History history_make(const std::string& direct, const std::string& me, const std::string& my_device,
                               const std::string& ada, const std::string& ada_device) {
  json conversations = json::array();
  json pins;
  conversations.push_back(
      {{"id", direct}, {"kind", "direct"}, {"peerUserId", ada}, {"deskSeenAt", kT0 + std::int64_t{kChatMessages - 50} * 1000}});
  for (unsigned c = 0; c < kOtherChats; ++c) {
    conversations.push_back({{"id", uuid_n(1000 + c, 0xc)}, {"kind", "direct"}, {"peerUserId", uuid_n(100 + c, 0xa)}});
  }
  json messages = json::array();
  json reactions = json::array();
  std::string pinned;
  const char* const emoji[] = {"👍", "❤️", "😂", "🎉"};
  for (unsigned m = 0; m < kChatMessages + kOtherMessages; ++m) {
    const bool in_direct = m < kChatMessages;
    const bool mine = m % 3 == 0;
    const std::string chat = in_direct ? direct : conversations[1 + m % kOtherChats]["id"].get<std::string>();
    const std::string peer = in_direct ? ada : uuid_n(100 + m % kOtherChats, 0xa);
    const std::string device = mine ? my_device : (in_direct ? ada_device : uuid_n(500 + m % kOtherChats, 0xd));
    const std::string text = text_n(m);
    const std::int64_t at = kT0 + std::int64_t{m} * 1000;
    const std::string id = md::chat::message_key(device, at, text);
    json record{{"id", id},         {"conversationId", chat}, {"senderUserId", mine ? me : peer},
                {"senderDeviceId", device}, {"text", text},          {"createdAt", at},
                {"outgoing", mine}, {"status", mine ? "read" : "received"}};
    if (in_direct && m % kFileEvery == 7) {
      record["text"] = "";
      record["attachment"] = json{{"id", "att-" + std::to_string(m)}, {"key", "k"}, {"name", "photo-" + std::to_string(m) + ".jpg"},
                                  {"mime", "image/jpeg"}, {"size", 40'000 + m}, {"w", 1200}, {"h", 800}}
                                 .dump();
    }
    if (in_direct && m % 5 == 1 && reactions.size() < kReactions) {
      reactions.push_back({{"messageId", id}, {"userId", mine ? ada : me}, {"conversationId", chat},
                           {"emoji", emoji[m % 4]}, {"at", at + 500}});
    }
    if (in_direct && m % (kChatMessages / kPins) == 3) pinned += (pinned.empty() ? "" : "\n") + id;
    messages.push_back(std::move(record));
  }
  conversations[0]["pinnedIds"] = pinned;
  return {{"conversations", conversations},
          {"messages", messages},
          {"reactions", reactions},
          {"users", {{{"id", ada}, {"displayName", "Ada"}}}}};
}

}  // namespace

int main() {
#ifndef __OPTIMIZE__
  std::printf("note: built without optimisation; the figures of an optimised build are the ones that count\n");
#endif
  try {
    Service service;
    const json account = service.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
    OwnDevice computer(service, account);
    Device ada(service, "Ada");
    const std::string me = computer.session().user_id;
    ada.upload_key_packages(2);
    const std::string direct = make_chat(service, "direct", {me, ada.user()}, {{me, "admin"}, {ada.user(), "admin"}});
    mc::GroupState rules = admin_rules(me);
    rules.direct = true;
    rules.admins = {me, ada.user()};
    ok(mc::group_create(computer.crypto(), direct, rules), "create the chat of two");
    const md::chat::History history = history_make(direct, me, computer.session().device_id, ada.user(), ada.device());
    computer.save(history);

    std::size_t rows_n = 0, bytes = 0;
    std::vector<double> totals, load, rows, write, rest;
    for (int i = 0; i <= kRuns; ++i) {
      // What chat_open does: the view written as text, handed to the reply as a prepared answer.
      const auto start = steady::now();
      auto view = mm::chat_view_text(computer.messenger(), computer.layout(), computer.keys(), direct, true);
      if (!view) throw std::runtime_error("chat_view_text: " + view.error());
      const auto handed_at = steady::now();
      std::vector<std::uint8_t> body;
      {
        md::shell::Reply reply([&body](int, std::string, std::vector<std::uint8_t> sent) { body = std::move(sent); });
        md::commands::value_reply(reply, md::commands::prepared_json(view->text));
      }
      const double hand_ms = ms_since(handed_at);
      const double total = ms_since(start);
      if (std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) != view->text) {
        throw std::runtime_error("the reply differs from the view's text");
      }
      bytes = body.size();

      // The same steps one by one, for the split.
      auto t = steady::now();
      auto loaded = mm::history_load(computer.layout(), computer.keys(), computer.messenger().history);
      if (!loaded) throw std::runtime_error("history_load: " + loaded.error());
      const double load_ms = ms_since(t);
      t = steady::now();
      const mm::ChatRows built(*loaded, direct, md::clock().wall_ms(), me);
      const double rows_ms = ms_since(t);
      t = steady::now();
      std::string lines;
      mm::rows_text_append(lines, built.rows);
      const double write_ms = ms_since(t) + hand_ms;
      rows_n = built.rows.size();
      if (i == 0) {
        // Once, not timed: the rows' text is the dump of the rows built as JSON values, and the
        // view's first key holds it.
        mm::Row listed = mm::Row::array();
        for (mm::Row& row : mm::chat_rows_build(*loaded, direct, md::clock().wall_ms(), me)) {
          listed.push_back(std::move(row));
        }
        if (listed.dump() != lines) throw std::runtime_error("the rows' text differs from their JSON values' dump");
        if (view->text.compare(0, 9 + lines.size(), "{\"lines\":" + lines) != 0) {
          throw std::runtime_error("the view's lines differ from the rows' text");
        }
        continue;
      }
      totals.push_back(total);
      load.push_back(load_ms);
      rows.push_back(rows_ms);
      write.push_back(write_ms);
      rest.push_back(std::max(0.0, total - load_ms - rows_ms - write_ms));
    }
    std::printf("chat_open of %zu rows (%zu bytes of JSON), %d runs\n", rows_n, bytes, kRuns);
    std::printf("  total        p50 %7.2f ms  p95 %7.2f ms  (goal <= 50 ms)\n", quantile(totals, 0.5), quantile(totals, 0.95));
    std::printf("  history load p50 %7.2f ms  p95 %7.2f ms\n", quantile(load, 0.5), quantile(load, 0.95));
    std::printf("  rows build   p50 %7.2f ms  p95 %7.2f ms  (goal <= 15 ms)\n", quantile(rows, 0.5), quantile(rows, 0.95));
    std::printf("  JSON write   p50 %7.2f ms  p95 %7.2f ms\n", quantile(write, 0.5), quantile(write, 0.95));
    std::printf("  the rest     p50 %7.2f ms  p95 %7.2f ms  (crypto store, refusal, identity, unread, pins)\n",
                quantile(rest, 0.5), quantile(rest, 0.95));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chat_view_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
