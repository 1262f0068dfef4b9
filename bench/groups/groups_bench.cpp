// groups_bench: figures for new groups against the development service on loopback, with
// real MLS.
//
//   make   `group_make` of 99 people with a group name, each with one simulated phone whose
//          key packages wait at the service: the whole command (the service's conversation,
//          the state read, the claim, the group and its Commit with the Welcome, the notices,
//          the History's save). Goal: at most 100 ms median.
//   add    `group_add` of one person (a simulated phone with key packages waiting) to that
//          group of 100: the service's add, the repair's claim and Commit with the Welcome, the
//          "add" notice and the save.
//   info   `group_info` of that group: the service's record, the unnamed members' records
//          (30 at most), the reply.
//   home   `home` over a History of 1,000 chats (the maker of bench/home), read anew from its
//          file each time.
//
// Beside each of make and add, the CPU time this process (the client; the service runs in a
// process of its own) spent in the command: the rest of the wall time is the service's
// handling and the waits on it.
//
// Medians of the runs. Run from the build tree: it starts `devservice/melvok-devservice`.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "conversations/chat_list.hpp"
#include "conversations/group_add.hpp"
#include "conversations/group_info.hpp"
#include "conversations/group_start.hpp"
#include "home/home_history.hpp"
#include "messages/own_device.hpp"

using namespace posting_test;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kPeople = 99;
constexpr int kMakes = 15;
constexpr int kHomes = 30;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The wall time of `f`, and in `cpu` the CPU time this process spent meanwhile.
double ms_of(const std::function<void()>& f, double* cpu = nullptr) {
  const double cpu_start = cpu_ms();
  const auto start = steady::now();
  f();
  const double wall = std::chrono::duration<double, std::milli>(steady::now() - start).count();
  if (cpu) *cpu = cpu_ms() - cpu_start;
  return wall;
}

}  // namespace

int main() {
  Service service;
  const json account = service.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
  OwnDevice computer(service, account);
  computer.save(md::chat::History{{"conversations", {{{"id", account["selfConversationId"]}, {"kind", "self"}}}}});

  // Each run makes a group of 99 people new to each other; every phone has fresh key packages.
  std::vector<double> makes, adds, infos, make_cpus, add_cpus;
  for (int run = 0; run < kMakes + 1; ++run) {
    std::vector<std::string> users;
    for (int i = 0; i < kPeople; ++i) {
      users.push_back(service.control("POST", "/_test/sim/accounts", {{"displayName", "P" + std::to_string(i)}})["userId"]);
    }
    double make_cpu = 0;
    double add_cpu = 0;
    bool ok_made = true;
    std::string made_id;
    const double ms = ms_of([&] {
      auto made = md::conversations::group_make(computer.messenger(), computer.layout(), computer.keys(), users,
                                                std::string("Crew ") + std::to_string(run));
      ok_made = made && (*made)["left_out"].empty();
      if (made) made_id = (*made)["id"].get<std::string>();
      if (!made) std::fprintf(stderr, "group_make: %s\n", made.error().c_str());
    }, &make_cpu);
    if (!ok_made) return 1;
    if (run > 0) {  // the first one opens the crypto store
      makes.push_back(ms);
      make_cpus.push_back(make_cpu);
    }

    const std::string id = made_id;
    const std::vector<std::string> one{
        service.control("POST", "/_test/sim/accounts", {{"displayName", "Q" + std::to_string(run)}})["userId"]};
    md::conversations::GroupCtx g{computer.messenger(), computer.layout(), computer.keys(), {}};
    bool ok_added = true;
    const double add_ms = ms_of([&] {
      auto added = md::conversations::group_add(g, id, one);
      ok_added = static_cast<bool>(added);
      if (!added) std::fprintf(stderr, "group_add: %s\n", added.error().c_str());
    }, &add_cpu);
    if (!ok_added) return 1;
    bool ok_info = true;
    const double info_ms = ms_of([&] {
      auto info = md::conversations::group_info(computer.messenger(), computer.layout(), computer.keys(), id);
      ok_info = info && (*info)["members"].size() == kPeople + 2;
      if (!info) std::fprintf(stderr, "group_info: %s\n", info.error().c_str());
    });
    if (!ok_info) return 1;
    if (run > 0) {
      adds.push_back(add_ms);
      add_cpus.push_back(add_cpu);
      infos.push_back(info_ms);
    }
  }

  // `home` over 1,000 chats.
  melvok_test::TempDir dir;
  const md::DataLayout layout(dir.path());
  melvok_test::FakeKeyStore store;
  const std::string own = home_bench::uuid_n(9999, 9);
  store.put(md::kEntryStorageKey, std::string(64, 'c'));
  store.put(md::kEntrySession, md::service::session_to_json({own, home_bench::uuid_n(1, 8), "a", "r"}));
  const md::service::KeyStore keys = store.keys();
  std::filesystem::create_directories(layout.core());
  if (std::FILE* db = std::fopen((layout.core() / "melvok-crypto.db").c_str(), "w")) std::fclose(db);
  if (!md::messages::history_save(layout, keys, home_bench::history_make(own))) return 1;
  std::vector<double> homes;
  for (int i = 0; i < kHomes; ++i) {
    homes.push_back(ms_of([&] {
      md::messages::HistoryMemo memo;
      (void)md::conversations::home(layout, keys, memo);
    }));
  }

  std::printf("new groups against the development service on loopback\n");
  std::printf("  make   %8.2f ms median of %d (group_make of %d people with a name; goal <= 100 ms)\n", median(makes),
              kMakes, kPeople);
  std::printf("         %8.2f ms median CPU of the client\n", median(make_cpus));
  std::printf("  add    %8.2f ms median of %d (group_add of 1 person to a group of %d)\n", median(adds), kMakes,
              kPeople + 1);
  std::printf("         %8.2f ms median CPU of the client\n", median(add_cpus));
  std::printf("  info   %8.2f ms median of %d (group_info of a group of %d)\n", median(infos), kMakes, kPeople + 2);
  std::printf("  home   %8.2f ms median of %d (%d chats, history read from its file)\n", median(homes), kHomes,
              home_bench::kChats);
  return 0;
}
