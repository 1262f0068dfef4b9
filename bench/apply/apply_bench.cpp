// apply_bench: figures for filing received bodies into the history.
//
//   scan     message_apply of 1,000 text bodies (from 20 chats, 50 each) into a History of
//            10,000 messages in 50 chats, every lookup by id scanning `messages`.
//   indexed  the same with one MessageIndex kept across the 1,000 calls (built on the first).
//
//   snapshot sync_item_apply of one account "snapshot" of 2,000 items (pin, archive and
//            unread of the 50 chats, the two own lists, names and address-book names of 924
//            people) from another own device into the same History.
//
// Goals: at most 50 ms for the 1,000 bodies, at most 20 ms for the snapshot. Medians of 20
// runs, each on a fresh copy of the History (the copy is not timed).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "chat/apply.hpp"
#include "chat/classify.hpp"
#include "chat/own_sync/sync_apply.hpp"
#include "chat/own_sync/sync_join.hpp"
#include "../sample_text.hpp"

namespace chat = melvok_desktop::chat;
using chat::Json;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 20;
constexpr int kChats = 50;
constexpr int kMessages = 10'000;
constexpr int kBodies = 1'000;
constexpr int kBodyChats = 20;
constexpr std::int64_t kT0 = 1'700'000'000'000;

using bench_sample::text_n;
using bench_sample::uuid_n;

const std::string kMe = uuid_n(1, 0xa);
const std::string kMyDevice = uuid_n(2, 0xd);

Json history_make() {
  Json conversations = Json::array();
  for (unsigned c = 0; c < kChats; ++c) {
    conversations.push_back({{"id", uuid_n(1000 + c, 0xc)},
                             {"kind", c == 0 ? "self" : "direct"},
                             {"peerUserId", uuid_n(100 + c, 0xa)},
                             {"lastText", text_n(c)},
                             {"lastAt", kT0 + c},
                             {"unread", 0},
                             {"deskSeenAt", kT0}});
  }
  Json messages = Json::array();
  for (unsigned m = 0; m < kMessages; ++m) {
    const unsigned c = m % kChats;
    const bool mine = m % 3 == 0;
    const std::string device = mine ? kMyDevice : uuid_n(500 + c, 0xd);
    const std::string text = text_n(m);
    const std::int64_t at = kT0 + m * 1000;
    messages.push_back({{"id", chat::message_key(device, at, text)},
                        {"conversationId", uuid_n(1000 + c, 0xc)},
                        {"senderUserId", mine ? kMe : uuid_n(100 + c, 0xa)},
                        {"senderDeviceId", device},
                        {"text", text},
                        {"createdAt", at},
                        {"outgoing", mine},
                        {"status", mine ? "read" : "received"}});
  }
  return {{"conversations", conversations}, {"messages", messages}, {"reactions", Json::array()}};
}

std::vector<chat::AppliedMessage> bodies_make() {
  std::vector<chat::AppliedMessage> out;
  const std::int64_t t = kT0 + std::int64_t{kMessages} * 1000;
  for (unsigned i = 0; i < kBodies; ++i) {
    const unsigned c = 1 + i % kBodyChats;
    const std::int64_t at = t + i * 10;
    out.push_back({uuid_n(1000 + c, 0xc), uuid_n(100 + c, 0xa), uuid_n(500 + c, 0xd), kMe, kMyDevice,
                   Json{{"v", 1}, {"type", "text"}, {"sentAt", at}, {"text", text_n(20'000 + i)}}, at});
  }
  return out;
}

double run_once(const Json& base, const std::vector<chat::AppliedMessage>& bodies, bool indexed, int& filed) {
  Json h = base;
  chat::MessageIndex index;
  const chat::ApplyContext context{{}, indexed ? &index : nullptr};
  filed = 0;
  const auto start = steady::now();
  for (const chat::AppliedMessage& m : bodies) {
    if (chat::message_apply(h, m, m.envelope_time, context).kind == chat::ApplyOutcome::Kind::new_message) ++filed;
  }
  return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

// The account snapshot one own device sends another: the stamped pin, archive and unread
// items of every chat, the folders and quick replies, and name and address-book items for
// 924 people, 2,000 items in all; every stamp is newer than anything stored.
Json snapshot_make() {
  Json items = Json::array();
  const std::int64_t t = kT0 + std::int64_t{kMessages} * 1000;
  for (unsigned c = 0; c < kChats; ++c) {
    const std::string id = uuid_n(1000 + c, 0xc);
    items.push_back({{"op", "pin"}, {"id", id}, {"t", t + c}, {"at", c % 5 == 0 ? Json(t + c) : Json(nullptr)}});
    items.push_back({{"op", "archive"}, {"id", id}, {"t", t + c}, {"at", c % 7 == 0 ? Json(t + c) : Json(nullptr)}});
    Json unread{{"op", "unread"}, {"id", id}, {"t", t + c}};
    if (c % 3 == 0) unread["at"] = t + c;
    items.push_back(unread);
  }
  items.push_back({{"op", "folders"}, {"t", t}, {"folders", Json::array({{{"id", "w"}, {"name", "Work"}, {"chats", Json::array({uuid_n(1001, 0xc)})}}})}});
  items.push_back({{"op", "quick"}, {"t", t}, {"list", Json::array({"On my way", "Later"})}});
  for (unsigned n = 0; items.size() < 2000; ++n) {
    const std::string id = uuid_n(30'000 + n / 2, 0xa);
    items.push_back({{"op", n % 2 ? "book" : "name"}, {"id", id}, {"t", t + n}, {"name", text_n(n)}});
  }
  return {{"op", "snapshot"}, {"items", items}};
}

double snapshot_once(const Json& base, const Json& snapshot, const chat::SyncRules& rules, bool& changed) {
  Json h = base;
  const chat::SyncMessage message{uuid_n(1000, 0xc), kMe, uuid_n(3, 0xd), kMe, kMyDevice, kT0};
  const auto start = steady::now();
  changed = chat::sync_item_apply(h, snapshot, message, rules) == chat::SyncOutcome::changed;
  return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const Json base = history_make();
  const auto bodies = bodies_make();
  for (const bool indexed : {false, true}) {
    std::vector<double> times;
    int filed = 0;
    for (int r = 0; r < kRuns; ++r) times.push_back(run_once(base, bodies, indexed, filed));
    std::printf("%-8s %d bodies into %d messages: median %.2f ms (min %.2f, max %.2f), %d filed; goal <= 50 ms\n",
                indexed ? "indexed" : "scan", kBodies, kMessages, median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()), filed);
  }
  const Json snapshot = snapshot_make();
  const chat::SyncRules rules = chat::sync_rules_standard();
  std::vector<double> times;
  bool changed = false;
  for (int r = 0; r < kRuns; ++r) times.push_back(snapshot_once(base, snapshot, rules, changed));
  std::printf("snapshot %zu items into %d messages: median %.2f ms (min %.2f, max %.2f), %s; goal <= 20 ms\n",
              snapshot["items"].size(), kMessages, median(times), *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), changed ? "changed" : "UNCHANGED");
  return 0;
}
