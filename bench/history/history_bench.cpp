// history_bench: figures for the history file.
//
//   load   history_load of a History of 10,000 messages in 50 chats with reactions and users
//          (about 3 MB of JSON), read anew each time; split into read, open, inflate, parse.
//          Goal: at most 25 ms.
//   save   history_save of the same History; split into serialise, deflate, seal, write
//          (the atomic write with its flushes). Goal: at most 35 ms.
//   kept   history_load handing out the copy kept by the last save of this process (the file
//          unchanged), the path that sending and opening a chat take after a save.
//
// Medians of 40 runs. The data folder is a fresh folder under TMPDIR (else /tmp), so the
// write figure includes that disk's flushes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/atomic_write.hpp"
#include "messages/history_file.hpp"
#include "messages/sealed_store.hpp"
#include "service/fake_key_store.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using namespace md::messages;
using nlohmann::json;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 40;
constexpr int kChats = 50;
constexpr int kMessages = 10'000;
constexpr int kUsers = 120;

// Ids depend on n and kind alone, so records can name each other without a lookup. The odd
// multiplier turns different n into different first groups, and kind fills the second: uuid_n(1,
// 0xa) gives 9e3779b1-000a-4001-8007-000000009e37, 36 characters that fit the buffer with their
// terminator.
std::string uuid_n(unsigned n, unsigned kind) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012x", n * 2654435761u, kind, n % 4096, (n * 7) % 4096,
                n * 40503u);
  return text;
}

// Words of a plausible chat, mixed deterministically.
std::string text_n(unsigned n) {
  static const char* const words[] = {"ok",      "see",     "you",  "tomorrow", "at",     "the",    "station",
                                      "thanks!", "meeting", "moved", "to",      "friday", "lunch?", "sounds",
                                      "good",    "I'll",    "bring", "photos",  "🙂",     "café",   "later"};
  std::string out;
  // Unsigned arithmetic wraps, so each n has one fixed text of 1 to 7 words; n = 0 starts at
  // 3266489917, remainder 5, hence 6 words.
  unsigned x = n * 2246822519u + 3266489917u;
  const unsigned count = 1 + x % 7;
  for (unsigned i = 0; i < count; ++i) {
    x = x * 1664525u + 1013904223u;
    if (i) out.push_back(' ');
    // The low bits of such a generator repeat quickly (the lowest merely alternates), so the word
    // is picked by the upper 16.
    out += words[(x >> 16) % (sizeof words / sizeof *words)];
  }
  return out;
}

// Users are made first because chats, messages, reactions and sync stamps take ids from that array
// by index. Nothing here comes from a clock or a random source, so two builds are timed over the
// same data.
json history_make() {
  const std::string me = uuid_n(1, 0xa);
  const std::string my_device = uuid_n(2, 0xd);
  json users = json::array();
  for (unsigned u = 0; u < kUsers; ++u) {
    users.push_back({{"id", uuid_n(100 + u, 0xa)},
                     {"username", "person" + std::to_string(u)},
                     {"displayName", "Person " + std::to_string(u)},
                     {"contactName", u % 3 ? json("Friend " + std::to_string(u)) : json(nullptr)},
                     {"keyVersion", 1 + u % 4},
                     {"profileKey", std::string(43, static_cast<char>('A' + u % 26)) + "="}});
  }
  json conversations = json::array();
  const std::int64_t t0 = 1'700'000'000'000;
  for (unsigned c = 0; c < kChats; ++c) {
    json chat = {{"id", uuid_n(1000 + c, 0xc)},
                 {"kind", c == 0 ? "self" : (c % 4 == 0 ? "group" : "direct")},
                 {"lastText", text_n(c)},
                 {"lastAt", t0 + c * 1000},
                 {"unread", c % 5},
                 {"deskSeenAt", t0 + c * 900},
                 {"mutedUntil", 0},
                 {"timerSec", c % 7 == 0 ? 86'400 : 0}};
    if (c % 4 == 0) {
      chat["title"] = "Group " + std::to_string(c);
      chat["groupDescription"] = text_n(c * 31);
    } else {
      chat["peerUserId"] = users[c % kUsers]["id"];
    }
    conversations.push_back(std::move(chat));
  }
  json messages = json::array();
  json reactions = json::array();
  for (unsigned m = 0; m < kMessages; ++m) {
    const unsigned c = m % kChats;
    const bool outgoing = m % 3 == 0;
    const std::string sender = outgoing ? me : users[(m * 7) % kUsers]["id"].get<std::string>();
    // The index must stay the one used for the sender above, so that a user keeps one device id
    // throughout.
    const std::string device = outgoing ? my_device : uuid_n(5000 + (m * 7) % kUsers, 0xd);
    const std::int64_t at = t0 + static_cast<std::int64_t>(m) * 61'000;
    const std::string text = text_n(m);
    // The last part is a wrapped 32-bit product printed as signed, so it can be negative: m = 1
    // gives -1640531535. The time differs for each message, which alone keeps the ids unique.
    json rec = {{"id", device + ":" + std::to_string(at) + ":" + std::to_string(static_cast<int>(m * 2654435761u))},
                {"conversationId", conversations[c]["id"]},
                {"senderUserId", sender},
                {"senderDeviceId", device},
                {"text", text},
                {"createdAt", at},
                {"outgoing", outgoing},
                {"status", outgoing ? "read" : "received"}};
    // A multiple of 6 is also one of 3, so this falls on outgoing messages only, every second one.
    if (m % 6 == 0) rec["by"] = {{users[c % kUsers]["id"].get<std::string>(), {{"d", at + 800}, {"r", at + 5000}}}};
    // The reply is JSON text held in a string, so its quotes are escaped when the History is
    // serialised. At m = 0 the argument wraps to 4294967295, which text_n takes like any other
    // number.
    if (m % 20 == 0) rec["replyTo"] = json{{"id", "earlier"}, {"preview", text_n(m - 1)}}.dump();
    if (m % 25 == 0) rec["editedAt"] = at + 30'000;
    messages.push_back(std::move(rec));
    if (m % 8 == 0) {
      // rec was moved from just above, so the id is read back from the stored message.
      reactions.push_back({{"messageId", messages.back()["id"]},
                           {"userId", users[(m * 3) % kUsers]["id"]},
                           {"conversationId", conversations[c]["id"]},
                           {"emoji", m % 8 ? "👍" : "❤️"},
                           {"at", at + 10'000}});
    }
  }
  json sync = json::object();
  for (unsigned u = 0; u < kUsers; ++u) sync["name:" + users[u]["id"].get<std::string>()] = t0 + u;
  json h = json::object();
  // The arrays are moved in to spare a copy, which has to wait until the loops that index users
  // and conversations are done.
  h["conversations"] = std::move(conversations);
  h["messages"] = std::move(messages);
  h["reactions"] = std::move(reactions);
  h["users"] = std::move(users);
  h["syncStamps"] = std::move(sync);
  h["own"] = {{"folders", json::array()}, {"quick", json::array({"On my way", "Call you later"})}};
  return h;
}

double ms_since(steady::time_point t) { return std::chrono::duration<double, std::milli>(steady::now() - t).count(); }

// The median of `kRuns` timings of `step` (milliseconds).
double median_ms(const std::function<void()>& step) {
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) {
    const auto t = steady::now();
    step();
    runs.push_back(ms_since(t));
  }
  std::sort(runs.begin(), runs.end());
  // For 40 runs this is index 20, the 21st smallest: the upper of the two middle values, not their
  // mean. One slow run with cold caches hardly shifts it.
  return runs[runs.size() / 2];
}

// The empty asm takes the value's address and claims to touch memory, so the optimiser cannot drop
// work whose result is otherwise unused. A temporary passed in is destroyed before the timed step
// returns, so its release counts too.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

}  // namespace

int main() {
  melvok_test::TempDir dir;
  const md::DataLayout layout{dir.path()};
  melvok_test::FakeKeyStore store;
  const std::string key_text = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
  store.put("storage-key", key_text);
  const auto keys = store.keys();
  const auto key = storage_key_parse(key_text).value();

  const json history = history_make();
  // Each stage's output is prepared once, outside the timing, and fed to the step that follows it,
  // so a single step's figure does not include the stages before it.
  const std::string text = history_text(history);
  const std::string packed = history_deflate(text);
  const std::string sealed = store_seal(key, kLabelHistory, packed).value();
  // The timed loads and reads need this file on disk, so it is saved before them.
  if (!history_save(layout, keys, history)) return 1;
#ifndef __OPTIMIZE__
  std::printf("note: built without optimisation; the figures of an optimised build are the ones that count\n");
#endif
  std::printf("history: %d messages in %d chats, %zu reactions, %d users\n", kMessages, kChats,
              history["reactions"].size(), kUsers);
  std::printf("sizes: JSON %.2f MB, deflated %.2f MB, sealed %.2f MB (%zu bytes)\n", text.size() / 1e6,
              packed.size() / 1e6, sealed.size() / 1e6, sealed.size());

  // Load and its steps.
  const double load = median_ms([&] { keep(history_load(layout, keys).value()); });
  const double read = median_ms([&] { keep(melvok_test::file_read(layout.history())); });
  const double open = median_ms([&] { keep(store_open(key, kLabelHistory, sealed).value()); });
  const double inflate = median_ms([&] { keep(history_inflate(packed).value()); });
  const double parse = median_ms([&] { keep(history_parse(text).value()); });
  std::printf("history_load  %7.2f ms  (goal 25)  read %.2f, open %.2f, inflate %.2f, parse %.2f\n", load, read, open,
              inflate, parse);

  // Save and its steps.
  const double save = median_ms([&] {
    // A failed save would leave a meaningless time, and the lambda cannot return from main, so the
    // process stops.
    if (!history_save(layout, keys, history)) std::abort();
  });
  const double serialise = median_ms([&] { keep(history_text(history)); });
  const double deflate = median_ms([&] { keep(history_deflate(text)); });
  const double seal = median_ms([&] { keep(store_seal(key, kLabelHistory, packed).value()); });
  const auto scratch = dir.path() / "scratch.sealed";
  const double write = median_ms([&] {
    // The test is the other way round from history_save: a true result here means failure.
    if (md::atomic_write(scratch, sealed)) std::abort();
  });
  std::printf("history_save  %7.2f ms  (goal 35)  serialise %.2f, deflate %.2f, seal %.2f, write %.2f\n", save,
              serialise, deflate, seal, write);

  // The kept copy: a save through the memo, then loads of the unchanged file.
  HistoryMemo memo;
  // The memo lives outside the lambda, so what the last save leaves in it is there for the loads
  // below; the two measurements must keep this order.
  const double save_kept = median_ms([&] {
    if (!history_save(layout, keys, history, memo)) std::abort();
  });
  const double load_kept = median_ms([&] { keep(history_load(layout, keys, memo).value()); });
  // Parentheses, not braces: json{history} can build a one-element array around the value instead
  // of a plain copy.
  const double copy = median_ms([&] { keep(json(history)); });
  std::printf("kept copy     load %.2f ms (of which the copy %.2f), save keeping it %.2f ms\n", load_kept, copy,
              save_kept);
  return 0;
}
