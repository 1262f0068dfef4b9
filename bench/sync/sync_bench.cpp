// sync_bench: figures for the message sync round against the development service on loopback,
// with real MLS.
//
// The computer is the second device of Sam's account and holds a History of 10,000 messages
// in 50 chats (saved before the timing). Sam's phone and Ada's device bring it into the self
// chat, a chat of two and a group; it takes its Welcomes (one round, not timed); then the
// phone (in the self chat) and Ada (in the other two) queue 1,000 envelopes for it (not
// timed). Timed: `sync_round` again and again until the service holds nothing more (`again`
// false), with the split of where the rounds' time went (fetch, decrypt, apply, history
// save, crypto save, ack; "other" is the rest: the history's load in the round, the name
// and role lookups, the delivery receipts posted after the batch).
// Goal: at most 2 s for the 1,000 envelopes; aim at most 0.5 s.
//
// Also the history file alone: history_load (read anew) and history_save of the 10,000
// messages (goals 25 ms and 35 ms), medians of 5 calls.
//
// The whole measurement runs 3 times, each with a fresh service and fresh devices; the
// figures printed are the medians. Run from the build tree: it starts
// `devservice/melvok-devservice` of that tree.
//
// For a profile of the timed rounds alone, run it under
//   perf record -D -1 --control fifo:ctl,ack -g -- ./sync_bench
// with MELVOK_PERF_CTL=ctl and MELVOK_PERF_ACK=ack in its environment: the program switches
// the recording on for the rounds and off after them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "chat/classify.hpp"
#include "live/live.hpp"
#include "messages/own_device.hpp"
#include "messages/sync_round.hpp"
#include "../sample_text.hpp"

using namespace posting_test;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kRepeats = 3;
constexpr int kChats = 50;
constexpr int kMessages = 10'000;
constexpr int kEnvelopes = 1'000;
constexpr int kFileRuns = 5;
constexpr int kRoundsMax = 50;
constexpr std::int64_t kT0 = 1'700'000'000'000;

using bench_sample::text_n;
using bench_sample::uuid_n;

// Sends one command ("enable", "disable") to a perf record run given its control FIFOs, and
// waits for its acknowledgement; nothing when none is named.
void perf_control(const char* command) {
  const char* ctl = std::getenv("MELVOK_PERF_CTL");
  if (ctl == nullptr || *ctl == '\0') return;
  const int out = ::open(ctl, O_WRONLY);
  if (out < 0) return;
  const std::string line = std::string(command) + "\n";
  const bool sent = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(out);
  const char* ack = std::getenv("MELVOK_PERF_ACK");
  if (!sent || ack == nullptr || *ack == '\0') return;
  const int in = ::open(ack, O_RDONLY);
  if (in < 0) return;
  char reply[8];
  if (::read(in, reply, sizeof reply) < 0) reply[0] = 0;
  ::close(in);
}

double ms_since(steady::time_point t) { return std::chrono::duration<double, std::milli>(steady::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The chats the service knows, as the computer's history names them.
struct Chats {
  std::string self, direct, group;
  std::string me, my_device, ada;
};

// 10,000 messages in 50 chats, a third of them sent by this account: the self chat, the chat
// of two with Ada and the group are the first three, the others chats of two with people
// who are not part of the run.
md::chat::History history_make(const Chats& chats) {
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
    } else if (c == 2) {
      chat["id"] = chats.group;
      chat["kind"] = "group";
      chat["title"] = "Test group";
    } else {
      chat["id"] = uuid_n(1000 + c, 0xc);
      chat["kind"] = "direct";
      chat["peerUserId"] = uuid_n(100 + c, 0xa);
    }
    conversations.push_back(std::move(chat));
  }
  json messages = json::array();
  for (unsigned m = 0; m < kMessages; ++m) {
    const unsigned c = m % kChats;
    const bool mine = c == 0 || m % 3 == 0;
    const std::string peer = c == 1 || c == 2 ? chats.ada : uuid_n(100 + c, 0xa);
    const std::string device = mine ? chats.my_device : uuid_n(500 + c, 0xd);
    const std::string text = text_n(m);
    const std::int64_t at = kT0 + m * 1000;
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

// The figures of one measurement.
struct Figures {
  double total = 0;
  double other = 0;  // the total less the split
  int rounds = 0;
  mm::RoundTimes times;
  double load = 0;
  double save = 0;
};

// Sam's phone and Ada's device made against a service of its own, and the computer brought
// into their three chats, holding the History of 10,000 messages.
class Scene {
 public:
  Scene() {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Phone"}}}});
    chats_.self = account["selfConversationId"];
    json laptop = service_.control("POST", "/_test/devices", {{"userId", account["userId"]}, {"name", "Laptop"}});
    laptop["userId"] = account["userId"];
    phone_ = std::make_unique<OwnDevice>(service_, account);
    computer_ = std::make_unique<OwnDevice>(service_, laptop);
    chats_.me = phone_->session().user_id;
    chats_.my_device = computer_->session().device_id;
    chats_.ada = ada_.user();

    ok(mc::identity_import(computer_->crypto(), ok(mc::identity_export(phone_->crypto()), "export")), "import");
    auto packages = ok(mc::key_packages_make(computer_->crypto(), 4, false), "packages");
    json list = json::array();
    for (const auto& p : packages) list.push_back(b64(p));
    json upload{{"keyPackages", list}, {"lastResort", nullptr}};
    auto uploaded = md::service::api_call(computer_->ctx().data_dir, computer_->ctx().keys, "POST", "/mls/key-packages", &upload);
    if (!uploaded || uploaded->status != 200) throw std::runtime_error("the computer's key packages were not taken");
    ada_.upload_key_packages(4);

    chats_.direct = make_chat(service_, "direct", {chats_.me, chats_.ada}, {{chats_.me, "admin"}, {chats_.ada, "admin"}});
    chats_.group = make_chat(service_, "group", {chats_.me, chats_.ada}, {{chats_.me, "admin"}});
    md::chat::History phone_history{{"conversations",
                                     {{{"id", chats_.self}, {"kind", "self"}},
                                      {{"id", chats_.direct}, {"kind", "direct"}, {"peerUserId", chats_.ada}},
                                      {{"id", chats_.group}, {"kind", "group"}, {"title", "Test group"}}}}};
    phone_->save(phone_history);
    for (const std::string& chat : {chats_.self, chats_.direct, chats_.group}) {
      mc::GroupState rules = admin_rules(chats_.me);
      if (chat == chats_.direct) {
        rules.direct = true;
        rules.admins = {chats_.me, chats_.ada};
      }
      ok(mc::group_create(phone_->crypto(), chat, rules), "create");
      std::vector<std::string> must;
      if (chat == chats_.group) must = {chats_.ada};
      if (!mm::mls_send(phone_->ctx(), phone_->crypto(), phone_->session(), phone_history, chat, must)) {
        throw std::runtime_error("the phone could not bring the computer into " + chat);
      }
    }
    for (const json& e : ada_.envelopes()) {
      if (e["kind"] == "welcome") ok(mc::group_join(ada_.crypto(), unb64(e["payload"])), "ada joins");
    }
    history_ = history_make(chats_);
    computer_->save(history_);
    parts_ = {computer_->layout(), computer_->keys(), computer_->messenger_ptr()};
    parts_.live = live_;
  }

  // history_load (read anew, not from the kept copy) and history_save of the 10,000
  // messages; medians in milliseconds.
  std::pair<double, double> file_times() {
    std::vector<double> loads, saves;
    for (int i = 0; i < kFileRuns; ++i) {
      auto t = steady::now();
      auto loaded = mm::history_load(computer_->layout(), computer_->keys());
      loads.push_back(ms_since(t));
      if (!loaded || (*loaded)["messages"].size() != static_cast<std::size_t>(kMessages)) {
        throw std::runtime_error("the history did not load whole");
      }
      t = steady::now();
      auto saved = mm::history_save(computer_->layout(), computer_->keys(), history_);
      saves.push_back(ms_since(t));
      if (!saved) throw std::runtime_error("history_save: " + saved.error());
    }
    return {median(loads), median(saves)};
  }

  // The first round after the phone brought the computer in: the three Welcomes.
  void join_all() {
    auto joined = mm::sync_round(parts_);
    if (!joined) throw std::runtime_error("the Welcomes round failed: " + joined.error());
    if (std::set<std::string>(joined->joined.begin(), joined->joined.end()) !=
        std::set<std::string>{chats_.self, chats_.direct, chats_.group}) {
      throw std::runtime_error("the computer did not join the three chats");
    }
  }

  // The phone writes every third message in the self chat, Ada the others in the chat of two
  // and the group.
  void queue_envelopes() {
    for (int i = 0; i < kEnvelopes; ++i) {
      const json body{{"v", 1}, {"type", "text"}, {"text", "m" + std::to_string(i)}};
      const bool own = i % 3 == 0;
      const std::string& chat = own ? chats_.self : (i % 3 == 1 ? chats_.direct : chats_.group);
      auto posted = own ? mm::message_post(phone_->ctx(), phone_->crypto(), chat, body, "msg")
                        : mm::message_post(ada_.ctx(), ada_.crypto(), chat, body, "msg");
      if (!posted) throw std::runtime_error("post: " + posted.error());
    }
    if (queue_size() != static_cast<std::size_t>(kEnvelopes)) throw std::runtime_error("not all envelopes were queued");
  }

  // Rounds until the service holds nothing more for the computer.
  void rounds(Figures& figures) {
    parts_.times = &figures.times;
    std::size_t arrived = 0;
    perf_control("enable");
    const auto start = steady::now();
    bool again = true;
    while (again) {
      if (++figures.rounds > kRoundsMax) throw std::runtime_error("the rounds did not empty the queue");
      auto outcome = mm::sync_round(parts_);
      if (!outcome) throw std::runtime_error("round: " + outcome.error());
      arrived += outcome->arrived.size();
      again = outcome->again;
    }
    figures.total = ms_since(start);
    perf_control("disable");
    parts_.times = nullptr;
    if (arrived != static_cast<std::size_t>(kEnvelopes)) {
      throw std::runtime_error("arrived " + std::to_string(arrived) + " messages, not " + std::to_string(kEnvelopes));
    }
    if (queue_size() != 0) throw std::runtime_error("the queue is not empty after the rounds");
    if (computer_->history()["messages"].size() != static_cast<std::size_t>(kMessages + kEnvelopes)) {
      throw std::runtime_error("the history does not hold every message");
    }
  }

 private:
  std::size_t queue_size() const {
    return service_.control("GET", "/_test/envelopes?deviceId=" + computer_->session().device_id)["envelopes"].size();
  }

  Service service_;
  Chats chats_;
  std::unique_ptr<OwnDevice> phone_;
  std::unique_ptr<OwnDevice> computer_;
  Device ada_{service_, "Ada"};
  std::shared_ptr<md::live::Live> live_ = std::make_shared<md::live::Live>();
  md::chat::History history_;
  mm::RoundParts parts_;
};

double split_sum(const mm::RoundTimes& t) { return t.fetch + t.decrypt + t.apply + t.history_save + t.crypto_save + t.ack; }

Figures measure() {
  Figures figures;
  Scene scene;
  std::tie(figures.load, figures.save) = scene.file_times();
  scene.join_all();
  scene.queue_envelopes();
  scene.rounds(figures);
  figures.other = figures.total - split_sum(figures.times);
  return figures;
}

void print(const char* name, const Figures& f) {
  const auto& t = f.times;
  std::printf("%-7s total %7.1f ms in %d rounds (goal <= 2000, aim <= 500): fetch %.1f, decrypt %.1f, apply %.1f, "
              "history save %.1f, crypto save %.1f, ack %.1f, other %.1f | history_load %.2f ms (goal 25), "
              "history_save %.2f ms (goal 35)\n",
              name, f.total, f.rounds, t.fetch, t.decrypt, t.apply, t.history_save, t.crypto_save, t.ack,
              f.other, f.load, f.save);
}

}  // namespace

int main() {
#ifndef __OPTIMIZE__
  std::printf("note: built without optimisation; the figures of an optimised build are the ones that count\n");
#endif
  std::printf("%d envelopes (self chat, chat of two, group) into a History of %d messages in %d chats\n", kEnvelopes,
              kMessages, kChats);
  std::vector<Figures> runs;
  try {
    for (int r = 0; r < kRepeats; ++r) {
      runs.push_back(measure());
      print(("run " + std::to_string(r + 1)).c_str(), runs.back());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync_bench: %s\n", e.what());
    return 1;
  }
  const auto pick = [&](const std::function<double(const Figures&)>& field) {
    std::vector<double> v;
    for (const auto& f : runs) v.push_back(field(f));
    return median(v);
  };
  Figures m;
  m.total = pick([](const Figures& f) { return f.total; });
  m.other = pick([](const Figures& f) { return f.other; });
  m.rounds = static_cast<int>(pick([](const Figures& f) { return f.rounds; }));
  m.times.fetch = pick([](const Figures& f) { return f.times.fetch; });
  m.times.decrypt = pick([](const Figures& f) { return f.times.decrypt; });
  m.times.apply = pick([](const Figures& f) { return f.times.apply; });
  m.times.history_save = pick([](const Figures& f) { return f.times.history_save; });
  m.times.crypto_save = pick([](const Figures& f) { return f.times.crypto_save; });
  m.times.ack = pick([](const Figures& f) { return f.times.ack; });
  m.load = pick([](const Figures& f) { return f.load; });
  m.save = pick([](const Figures& f) { return f.save; });
  print("median", m);
  return 0;
}
