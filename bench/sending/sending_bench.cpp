// sending_bench: figures for the send path against the development service on loopback, with
// real MLS.
//
// The computer is Sam's only device; it holds the self chat and a chat of two with Ada, and a
// History of 10,000 messages in 50 chats (saved before the timing). Timed:
//  - `chat_send` of a text replying to one of Ada's messages, 50 times (after one send not
//    timed, which does the chat's MLS upkeep): p50 and p95, with the split of where a send's
//    time went (history load, builder, franking and encryption, post, apply, history save),
//    and the total less the post's round trip ("other" is the rest: the crypto store's
//    opening, the chat's checks, the security notices, the body's final fields). Goal: at
//    most 30 ms without the network.
//  - `chat_seen` of the chat of two with 250 unseen messages from Ada (the History saved anew
//    before each call): the read item into the self chat and three receipt batches, four
//    posts. Goal: at most 30 ms plus its four posts.
//
// Run from the build tree: it starts `devservice/melvok-devservice` of that tree.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chat/classify.hpp"
#include "messages/own_device.hpp"
#include "messages/sending/message_send.hpp"
#include "messages/sending/seen.hpp"
#include "messages/sending/text_send.hpp"
#include "service/settings.hpp"
#include "../sample_text.hpp"

using namespace posting_test;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kChats = 50;
constexpr int kMessages = 10'000;
constexpr int kUnseen = 250;
constexpr int kSends = 50;
constexpr int kSeens = 20;
constexpr std::int64_t kT0 = 1'700'000'000'000;

using bench_sample::text_n;
using bench_sample::uuid_n;

double ms_since(steady::time_point t) { return std::chrono::duration<double, std::milli>(steady::now() - t).count(); }

// The value at fraction `q` of the sorted values.
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

struct Chats {
  std::string self, direct;
  std::string me, my_device, ada, ada_device;
};

// 10,000 messages in 50 chats, a third of them sent by this account; the self chat and the
// chat of two with Ada are the first two, the others chats of two with people who are not
// part of the run. The last 250 messages are Ada's in the chat of two, newer than its
// `deskSeenAt`: the unseen ones.
md::chat::History history_make(const Chats& chats) {
  constexpr int kOlder = kMessages - kUnseen;
  const std::int64_t seen_at = kT0 + std::int64_t{kOlder} * 1000;
  json conversations = json::array();
  for (unsigned c = 0; c < kChats; ++c) {
    json chat{{"lastText", text_n(c)}, {"lastAt", kT0 + c}, {"unread", 0}, {"deskSeenAt", kT0}};
    if (c == 0) {
      chat["id"] = chats.self;
      chat["kind"] = "self";
    } else if (c == 1) {
      chat["id"] = chats.direct;
      chat["kind"] = "direct";
      chat["peerUserId"] = chats.ada;
      chat["deskSeenAt"] = seen_at;
    } else {
      chat["id"] = uuid_n(1000 + c, 0xc);
      chat["kind"] = "direct";
      chat["peerUserId"] = uuid_n(100 + c, 0xa);
    }
    conversations.push_back(std::move(chat));
  }
  json messages = json::array();
  for (unsigned m = 0; m < static_cast<unsigned>(kMessages); ++m) {
    const bool unseen = m >= static_cast<unsigned>(kOlder);
    const unsigned c = unseen ? 1 : m % kChats;
    const bool mine = !unseen && (c == 0 || m % 3 == 0);
    const std::string peer = c == 1 ? chats.ada : uuid_n(100 + c, 0xa);
    const std::string device = mine ? chats.my_device : (c == 1 ? chats.ada_device : uuid_n(500 + c, 0xd));
    const std::string text = text_n(m);
    const std::int64_t at = kT0 + std::int64_t{m} * 1000;
    messages.push_back({{"id", md::chat::message_key(device, at, text)},
                        {"conversationId", conversations[c]["id"]},
                        {"senderUserId", mine ? chats.me : peer},
                        {"senderDeviceId", device},
                        {"text", text},
                        {"createdAt", at},
                        {"outgoing", mine},
                        {"status", mine ? "read" : "received"}});
  }
  return {{"conversations", conversations}, {"messages", messages}, {"reactions", json::array()}};
}

class Scene {
 public:
  Scene() {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
    computer_ = std::make_unique<OwnDevice>(service_, account);
    // Read receipts on, so chat_seen sends them.
    md::service::Settings settings = md::service::settings_load(computer_->layout().root());
    settings.read_receipts = true;
    if (!md::service::settings_save(computer_->layout().root(), settings)) throw std::runtime_error("settings_save");
    chats_.self = account["selfConversationId"];
    chats_.me = computer_->session().user_id;
    chats_.my_device = computer_->session().device_id;
    chats_.ada = ada_.user();
    chats_.ada_device = ada_.device();
    ada_.upload_key_packages(4);
    chats_.direct = make_chat(service_, "direct", {chats_.me, chats_.ada}, {{chats_.me, "admin"}, {chats_.ada, "admin"}});
    mc::GroupState rules = admin_rules(chats_.me);
    rules.direct = true;
    rules.admins = {chats_.me, chats_.ada};
    ok(mc::group_create(computer_->crypto(), chats_.direct, rules), "create the chat of two");
    ok(mc::group_create(computer_->crypto(), chats_.self, admin_rules(chats_.me)), "create the self chat");
    const md::chat::History start{{"conversations",
                                   {{{"id", chats_.self}, {"kind", "self"}},
                                    {{"id", chats_.direct}, {"kind", "direct"}, {"peerUserId", chats_.ada}}}}};
    computer_->save(start);
    if (!mm::mls_send(computer_->ctx(), computer_->crypto(), computer_->session(), start, chats_.direct)) {
      throw std::runtime_error("the computer could not bring Ada into the chat of two");
    }
    for (const json& e : ada_.envelopes()) {
      if (e["kind"] == "welcome") ok(mc::group_join(ada_.crypto(), unb64(e["payload"])), "ada joins");
    }
    history_ = history_make(chats_);
    computer_->save(history_);
    // The message replied to: one of Ada's in the chat of two.
    for (const json& m : history_["messages"]) {
      if (m["conversationId"] == chats_.direct && !m["outgoing"].get<bool>()) reply_ = m["id"];
    }
  }

  md::Status send(int n, mm::SendTimes* times) {
    return mm::chat_send(computer_->messenger(), computer_->layout(), computer_->keys(), chats_.direct,
                         "reply " + std::to_string(n), reply_, std::nullopt, std::nullopt, std::nullopt, times);
  }

  // chat_seen of the chat of two, over the History as made (250 unseen); the time, and the
  // number of posts it made.
  std::pair<double, std::size_t> seen() {
    computer_->save(history_);
    const std::uint64_t since = service_.control("GET", "/_test/requests?since=" + std::to_string(UINT64_MAX))["next"];
    const auto start = steady::now();
    auto done = mm::chat_seen(computer_->messenger(), computer_->layout(), computer_->keys(), chats_.direct);
    const double ms = ms_since(start);
    if (!done) throw std::runtime_error("chat_seen: " + done.error());
    return {ms, message_posts(since)};
  }

  // The sends the service was asked for since request `since` (chat_seen's read item into
  // the self chat and its receipt batches).
  std::size_t message_posts(std::uint64_t since) const {
    std::size_t n = 0;
    const json log = service_.control("GET", "/_test/requests?since=" + std::to_string(since));
    for (const json& r : log["requests"]) {
      const std::string method = r["method"].get<std::string>();
      const std::string path = r["path"].get<std::string>();
      if (method == "POST" && path.ends_with("/mls/message")) ++n;
    }
    return n;
  }

 private:

  Service service_;
  Chats chats_;
  std::unique_ptr<OwnDevice> computer_;
  Device ada_{service_, "Ada"};
  md::chat::History history_;
  std::string reply_;
};

}  // namespace

int main() {
#ifndef __OPTIMIZE__
  std::printf("note: built without optimisation; the figures of an optimised build are the ones that count\n");
#endif
  try {
    Scene scene;
    if (auto first = scene.send(0, nullptr); !first) throw std::runtime_error("chat_send: " + first.error());
    std::vector<double> totals, local, load, builder, seal, post, apply, save, other;
    for (int i = 1; i <= kSends; ++i) {
      mm::SendTimes t;
      const auto start = steady::now();
      auto sent = scene.send(i, &t);
      const double total = ms_since(start);
      if (!sent) throw std::runtime_error("chat_send: " + sent.error());
      totals.push_back(total);
      local.push_back(total - t.post);
      load.push_back(t.history_load);
      builder.push_back(t.builder);
      seal.push_back(t.seal);
      post.push_back(t.post);
      apply.push_back(t.apply);
      save.push_back(t.history_save);
      other.push_back(total - t.history_load - t.builder - t.seal - t.post - t.apply - t.history_save);
    }
    std::printf("chat_send replying, History of %d messages, %d sends:\n", kMessages, kSends);
    std::printf("  total            p50 %7.2f ms  p95 %7.2f ms\n", quantile(totals, 0.5), quantile(totals, 0.95));
    std::printf("  without the post p50 %7.2f ms  p95 %7.2f ms (goal <= 30)\n", quantile(local, 0.5),
                quantile(local, 0.95));
    const auto row = [](const char* name, const std::vector<double>& v) {
      std::printf("    %-22s p50 %7.2f ms  p95 %7.2f ms\n", name, quantile(v, 0.5), quantile(v, 0.95));
    };
    row("history load", load);
    row("builder", builder);
    row("franking + encryption", seal);
    row("post", post);
    row("apply", apply);
    row("history save", save);
    row("other", other);

    std::vector<double> seens;
    std::size_t posts = 0;
    for (int i = 0; i < kSeens; ++i) {
      auto [ms, n] = scene.seen();
      seens.push_back(ms);
      posts = n;
    }
    std::printf("chat_seen with %d unseen, %d calls (%zu posts in the last):\n", kUnseen, kSeens,
                posts);
    std::printf("  total            p50 %7.2f ms  p95 %7.2f ms (goal <= 30 plus four posts)\n", quantile(seens, 0.5),
                quantile(seens, 0.95));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sending_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
