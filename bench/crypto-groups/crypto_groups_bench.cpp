// crypto_groups_bench [--benchmark_...]: figures for the conversations' groups, each a whole
// public operation of the crypto library (lock, group, engine, durable save).
//
//   BM_Message/N        message_encrypt of 1 KiB on one device plus message_process of it
//                       on another, in a group of N devices; the counters give each half.
//   BM_AddOneDevice/N   one more device: group_commit on the admin's device, then
//                       group_merge_pending, then group_join on the new device; the counters
//                       give each step.
//   BM_SaveNothing/N    state_save with nothing changed on the admin's device, which knows
//                       the pins and devices of all N members: the part of every
//                       operation's cost that grows with the people this device knows.
//
// Every device has its own store in $TMPDIR (or /tmp); saves are durable (synchronous FULL,
// WAL), so the figures include the fsyncs of that disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/store/store.hpp"

namespace {

using namespace melvok_crypto;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kChat = "bench-chat";

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "melvok-groups-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

template <class T>
T must(CryptoResult<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + crypto_error_text(r.error()));
  return std::move(*r);
}
void must(CryptoStatus s, const char* what) {
  if (!s) throw std::runtime_error(std::string(what) + ": " + crypto_error_text(s.error()));
}

struct Device {
  std::string user;
  std::string id;
  std::filesystem::path dir;
  CryptoHandle handle;

  Device(std::string u, std::string d) : user(std::move(u)), id(std::move(d)), dir(make_temp_dir()) {
    StoreOpenOptions account;
    account.user_id = user;
    account.device_id = id;
    handle = must(crypto_store_open(dir, Bytes(32, 7), account), "open");
  }
  ~Device() {
    handle.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Bytes key_package() { return must(key_packages_make(handle, 1, false), "key package").at(0); }
};

std::string user_name(std::size_t i) { return "user-" + std::to_string(100000 + i); }

// A group of n devices: the admin, one reader, and n - 2 devices whose stores are gone once
// their key packages are in (their leaves stay in the tree).
struct World {
  std::unique_ptr<Device> admin;
  std::unique_ptr<Device> reader;
  std::size_t next = 0;

  explicit World(std::size_t n) {
    admin = std::make_unique<Device>(user_name(0), "device-0");
    reader = std::make_unique<Device>(user_name(1), "device-1");
    GroupState rules;
    rules.admins = {admin->user};
    must(group_create(admin->handle, kChat, rules), "create");
    std::vector<Bytes> packages = {reader->key_package()};
    std::vector<std::string> chosen = {reader->user};
    for (next = 2; next < n; ++next) {
      Device filler(user_name(next), "device-" + std::to_string(next));
      packages.push_back(filler.key_package());
      chosen.push_back(filler.user);
    }
    CommitOut out = must(group_add_members(admin->handle, kChat, packages, chosen), "add");
    must(group_merge_pending(admin->handle, kChat), "merge");
    must(group_join(reader->handle, *out.welcome), "join");
  }
};

World& world(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<World>> worlds;
  auto& w = worlds[n];
  if (!w) w = std::make_unique<World>(n);
  return *w;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_Message(benchmark::State& state) {
  World& w = world(static_cast<std::size_t>(state.range(0)));
  const Bytes content(1024, 'x');
  double encrypt_us = 0;
  double process_us = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Bytes message = must(message_encrypt(w.admin->handle, kChat, content), "encrypt");
    const auto t1 = Clock::now();
    auto result = must(message_process(w.reader->handle, message), "process");
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(result);
    encrypt_us += micros(t1 - t0);
    process_us += micros(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["encrypt_us"] = encrypt_us / n;
  state.counters["process_us"] = process_us / n;
}
BENCHMARK(BM_Message)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AddOneDevice(benchmark::State& state) {
  World& w = world(static_cast<std::size_t>(state.range(0)));
  double commit_ms = 0;
  double merge_ms = 0;
  double join_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t i = w.next++;
    auto joiner = std::make_unique<Device>(user_name(i), "device-" + std::to_string(i));
    const std::vector<Bytes> packages = {joiner->key_package()};
    const std::vector<std::string> chosen = {joiner->user};
    const std::vector<std::string> added = {joiner->id};
    state.ResumeTiming();
    const auto t0 = Clock::now();
    CommitOut out = must(group_commit(w.admin->handle, kChat, packages, chosen, added), "commit");
    const auto t1 = Clock::now();
    must(group_merge_pending(w.admin->handle, kChat), "merge");
    const auto t2 = Clock::now();
    must(group_join(joiner->handle, *out.welcome), "join");
    const auto t3 = Clock::now();
    state.PauseTiming();
    commit_ms += micros(t1 - t0) / 1000;
    merge_ms += micros(t2 - t1) / 1000;
    join_ms += micros(t3 - t2) / 1000;
    // The reader follows, so later rounds and messages stay in step.
    must(message_process(w.reader->handle, out.commit), "reader");
    joiner.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["commit_ms"] = commit_ms / n;
  state.counters["merge_ms"] = merge_ms / n;
  state.counters["join_ms"] = join_ms / n;
}
BENCHMARK(BM_AddOneDevice)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SaveNothing(benchmark::State& state) {
  World& w = world(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto guard = state_lock(w.admin->handle);
    must(state_save(guard), "save");
  }
}
BENCHMARK(BM_SaveNothing)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
