// people_bench: figures for the contact list.
//
//   contacts  `contacts` through the gate and the dispatcher over a History of 5,000 people
//             (all contacts) and 1,000 chats of two: the History as the program keeps it
//             between loads, and read anew from its file. Goal: at most 20 ms median.
//   people    `people` through the dispatcher over the same History.
//   refresh   `contacts_refresh` of 5,000 contact rows from the development service on
//             loopback: the list unchanged and everyone named, and the list changed (saved).
//   identity  one person's safety sheet (the 60 digits and the QR rows of the safety code)
//             over the same History, and the QR rows of the code alone.
//
// Medians of the runs. Run from the build tree: it starts `devservice/melvok-devservice`.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/secrets.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/own_device.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "people/discovery.hpp"
#include "people/identity.hpp"
#include "people/qr/qr.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "support/command_harness.hpp"

using namespace posting_test;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kPeople = 5000;
constexpr int kChats = 1000;
const int kRuns = std::getenv("PEOPLE_BENCH_RUNS") ? std::atoi(std::getenv("PEOPLE_BENCH_RUNS")) : 30;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_of(const std::function<void()>& f) {
  const auto start = steady::now();
  f();
  return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

std::string uuid_n(unsigned n, unsigned kind) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-%04x-4000-8000-000000000000", n, kind);
  return id;
}

// The real clock whose monotonic time jumps a minute on each ask of `next`, so every refresh
// passes its once-a-minute gate.
class SteppedClock final : public md::Clock {
 public:
  std::int64_t wall_ms() const override { return real_.wall_ms(); }
  std::int64_t steady_ms() const override { return real_.steady_ms() + shift_.load(); }
  void next() { shift_ += 61'000; }

 private:
  std::atomic<std::int64_t> shift_{0};
  md::SystemClock real_;
};

md::chat::History people_history(const std::string& own) {
  json users = json::array();
  json contacts = json::array();
  json chats = json::array();
  for (int i = 0; i < kPeople; ++i) {
    const std::string id = uuid_n(i, 2);
    users.push_back({{"id", id}, {"displayName", "Person " + std::to_string((i * 7919) % kPeople)}, {"username", "p" + std::to_string(i)},
                     {"nameTone", 1 + i % 7}});
    contacts.push_back(id);
    if (i < kChats) {
      chats.push_back({{"id", uuid_n(i, 1)}, {"kind", "direct"}, {"peerUserId", id}, {"lastText", "hello"},
                       {"lastAt", 1'700'000'000'000 + i}, {"unread", 0}});
    }
  }
  users.push_back({{"id", own}, {"displayName", "Me"}});
  std::sort(contacts.begin(), contacts.end());
  return {{"users", users}, {"contacts", contacts}, {"conversations", chats}};
}

}  // namespace

int main() {
  // The dispatcher's two commands over a stored History.
  md::testing::TempData data;
  md::testing::Harness harness(true, 4);
  melvok_test::FakeKeyStore store;
  const std::string own = uuid_n(99999, 9);
  store.put(md::kEntryStorageKey, std::string(64, 'c'));
  store.put(md::kEntrySession, md::service::session_to_json({own, uuid_n(1, 8), "a", "r"}));
  harness.services.keys = store.keys();
  const md::DataLayout layout(data.dir());
  std::filesystem::create_directories(layout.root());
  auto messenger = harness.state<md::messages::Messenger>();
  if (!md::messages::history_save(layout, harness.services.keys, people_history(own), messenger->history)) return 1;

  std::vector<double> kept, cold, people;
  for (int i = 0; i < kRuns + 1; ++i) {
    md::testing::Outcome got;
    const double ms = ms_of([&] { got = harness.call("contacts"); });
    if (!got.ok() || got.value().size() != kPeople) {
      std::fprintf(stderr, "contacts: %s\n", got.body.substr(0, 200).c_str());
      return 1;
    }
    if (i > 0) kept.push_back(ms);
  }
  for (int i = 0; i < kRuns; ++i) {
    messenger->history.forget();
    cold.push_back(ms_of([&] { (void)harness.call("contacts"); }));
  }
  for (int i = 0; i < kRuns; ++i) people.push_back(ms_of([&] { (void)harness.call("people"); }));

  // The refresh of 5,000 rows from the service.
  Service service;
  auto clock = std::make_shared<SteppedClock>();
  md::set_clock(clock);
  const json account = service.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
  OwnDevice sam(service, account);
  std::vector<std::string> ids;
  for (int i = 0; i < kPeople; ++i) ids.push_back(uuid_n(i, 2));
  md::chat::History h = people_history(sam.session().user_id);
  sam.save(h);
  service.control("POST", "/_test/people/contacts", {{"userId", sam.session().user_id}, {"contactIds", ids}});
  std::vector<double> same, changed;
  for (int i = 0; i < kRuns; ++i) {
    clock->next();
    md::Result<bool> done = false;
    same.push_back(ms_of([&] { done = md::people::contacts_refresh(sam.messenger(), sam.layout(), sam.keys()); }));
    if (!done || *done) {
      std::fprintf(stderr, "refresh: %s\n", done ? "saved an unchanged list" : done.error().c_str());
      return 1;
    }
  }
  for (int i = 0; i < kRuns; ++i) {
    // One named person more or less each run, so the list changes and the History is saved.
    std::vector<std::string> list = ids;
    if (i % 2 == 0) list.pop_back();
    service.control("POST", "/_test/people/contacts", {{"userId", sam.session().user_id}, {"contactIds", list}});
    clock->next();
    md::Result<bool> done = false;
    changed.push_back(ms_of([&] { done = md::people::contacts_refresh(sam.messenger(), sam.layout(), sam.keys()); }));
    if (!done || !*done) {
      std::fprintf(stderr, "refresh: %s\n", done ? "did not save a changed list" : done.error().c_str());
      return 1;
    }
  }
  md::set_clock(std::make_shared<md::SystemClock>());

  // The safety sheet of one person whose identity key is pinned.
  const std::string peer = uuid_n(7, 2);
  if (!mc::pin_key_report(sam.crypto(), peer, mc::Bytes(32, 0x5a))) return 1;
  std::vector<double> sheet, rows_only;
  for (int i = 0; i < kRuns; ++i) {
    md::Result<nlohmann::ordered_json> got = nlohmann::ordered_json();
    sheet.push_back(ms_of([&] { got = md::people::identity(sam.messenger(), sam.layout(), sam.keys(), peer); }));
    if (!got || !(*got)["number"].is_string() || !(*got)["rows"].is_array()) {
      std::fprintf(stderr, "identity: %s\n", got ? got->dump().c_str() : got.error().c_str());
      return 1;
    }
  }
  const std::string code = md::people::safety_code_text(sam.session().user_id, peer, std::string(60, '7'));
  for (int i = 0; i < kRuns; ++i) rows_only.push_back(ms_of([&] { (void)md::people::qr_rows(code); }));

  std::printf("the contact list: %d people (all contacts), %d chats of two\n", kPeople, kChats);
  std::printf("  contacts        %8.2f ms median of %d (dispatcher, History as kept; goal <= 20 ms)\n", median(kept), kRuns);
  std::printf("  contacts cold   %8.2f ms median of %d (dispatcher, History read from its file)\n", median(cold), kRuns);
  std::printf("  people          %8.2f ms median of %d (dispatcher, History as kept)\n", median(people), kRuns);
  std::printf("  refresh same    %8.2f ms median of %d (%d rows from the service, nothing to save)\n", median(same), kRuns,
              kPeople);
  std::printf("  refresh changed %8.2f ms median of %d (%d rows from the service, History saved)\n", median(changed), kRuns,
              kPeople);
  std::printf("  identity        %8.3f ms median of %d (safety number and QR rows, History as kept)\n", median(sheet),
              kRuns);
  std::printf("  identity rows   %8.3f ms median of %d (the QR rows of the safety code alone)\n", median(rows_only),
              kRuns);
  return 0;
}
