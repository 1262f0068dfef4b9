// The app lock's costs. Goals: one derivation at most 100 ms on one core; an attempt with
// both codes at most two derivations and 5 ms; the proof at most one derivation and 5 ms.
// The gate is timed per refused command and per command it lets through.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/dispatch.hpp"
#include "base/runtime.hpp"
#include "base/secrets.hpp"
#include "chat/chat_list.hpp"
#include "lock/lock.hpp"
#include "lock/lock_attempt.hpp"
#include "lock/lock_codes.hpp"
#include "shell/states.hpp"

namespace {

using namespace melvok_desktop;

// The codes in memory, so the figures are the lock's own and not the desktop key store's.
service::KeyStore memory_store() {
  auto entries = std::make_shared<std::map<std::string, std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  service::KeyStore k;
  k.context = "bench";
  k.get_bytes = [entries, mutex](const std::string&, const std::string& entry) -> Result<std::optional<std::string>> {
    std::lock_guard guard(*mutex);
    auto it = entries->find(entry);
    if (it == entries->end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  };
  k.set_bytes = [entries, mutex](const std::string&, const std::string& entry, const std::string& bytes) -> Status {
    std::lock_guard guard(*mutex);
    (*entries)[entry] = bytes;
    return {};
  };
  k.get = k.get_bytes;
  k.set = k.set_bytes;
  return k;
}

constexpr const char* kCode = "2580";
constexpr const char* kDuress = "1470";

struct Codes {
  service::KeyStore keys = memory_store();
  Codes() {
    (void)lock::lock_code_store(keys, kEntryLockCode, kCode);
    (void)lock::lock_code_store(keys, kEntryLockDuress, kDuress);
  }
};

Codes& codes() {
  static Codes c;
  return c;
}

void derivation(benchmark::State& state) {
  std::array<std::uint8_t, lock::kCodeSaltSize> salt{};
  for (auto _ : state) benchmark::DoNotOptimize(lock::lock_code_derive(kCode, salt));
}

void locked(lock::Lock& lock) {
  std::lock_guard guard(lock.mutex);
  lock.fields.on = lock.fields.code_set = lock.fields.locked = true;
}

// The lock screen's attempt: the duress code first, then the lock code.
void lock_try(benchmark::State& state, const char* code) {
  auto& c = codes();
  lock::Lock lock;
  const std::string entries[] = {kEntryLockDuress, kEntryLockCode};
  for (auto _ : state) {
    locked(lock);
    auto tried = lock::lock_attempt(lock, c.keys, code, entries, [](const std::string& entry) {
      if (entry == kEntryLockDuress) chat::duress_enter({});
      else chat::duress_leave();
    });
    if (!tried || !*tried) state.SkipWithError("the code did not open the lock");
  }
  chat::duress_leave();
}

void lock_prove(benchmark::State& state) {
  auto& c = codes();
  lock::Lock lock;
  {
    std::lock_guard guard(lock.mutex);
    lock.fields.on = lock.fields.code_set = true;
  }
  for (auto _ : state) {
    if (!lock::lock_prove(lock, c.keys, kCode, "unlock Melvok")) state.SkipWithError("the proof failed");
  }
}

struct Gate {
  shell::StateRegistry states;
  Runtime runtime{2};
  commands::Services services;
  std::size_t answered = 0;
  Gate() {
    auto lock = std::make_shared<lock::Lock>();
    locked(*lock);
    states.manage(lock);
    services.states = &states;
    services.runtime = &runtime;
  }
  void send(const char* name) {
    shell::CommandRequest request;
    request.name = name;
    request.body = "{}";
    app::gate_dispatch(services, std::move(request),
                       shell::Reply([this](int, std::string, std::vector<std::uint8_t>) { ++answered; }));
  }
};

void gate_locked(benchmark::State& state, const char* name) {
  static Gate g;
  for (auto _ : state) g.send(name);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(derivation)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lock_try, lock_code, kCode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lock_try, duress_code, kDuress)->Unit(benchmark::kMillisecond);
BENCHMARK(lock_prove)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gate_locked, refused, "news_wait");
BENCHMARK_CAPTURE(gate_locked, let_through, "lock_view");
BENCHMARK_MAIN();
