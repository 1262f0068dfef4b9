// What the gate and the dispatcher cost per at-once command, from the request as the shell
// hands it over to the reply's sink (the bridge itself is not part of it).
#include <benchmark/benchmark.h>

#include <memory>

#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "live/news.hpp"
#include "base/runtime.hpp"
#include "files/picks.hpp"
#include "files/transfers.hpp"
#include "lock/lock.hpp"
#include "shell/states.hpp"

namespace {

using namespace melvok_desktop;

// Holds the states, runtime and services that gate_dispatch needs, and sends it requests whose
// reply only raises a counter. The benchmarks below share one instance, built on first use, so
// state left by one command is there for the next. services keeps pointers to members of the same
// object, and each reply captures this, so the instance must stay at one address; the static in
// bench() sees to that.
struct Bench {
  shell::StateRegistry states;
  Runtime runtime{2};
  commands::Services services;
  std::size_t answered = 0;
  Bench() {
    states.manage(std::make_shared<lock::Lock>());
    states.manage(std::make_shared<files::Transfers>());
    states.manage(std::make_shared<files::Picks>());
    services.states = &states;
    services.runtime = &runtime;
  }
  void send(const char* name, const char* body) {
    shell::CommandRequest request;
    request.name = name;
    request.body = body;
    app::gate_dispatch(services, std::move(request),
                       shell::Reply([this](int, std::string, std::vector<std::uint8_t>) { ++answered; }));
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void command(benchmark::State& state, const char* name, const char* body) {
  auto& b = bench();
  for (auto _ : state) b.send(name, body);
  state.SetItemsProcessed(state.iterations());
}

void lookup(benchmark::State& state) {
  // The result is otherwise unused, so DoNotOptimize keeps the compiler from dropping the lookup.
  for (auto _ : state) benchmark::DoNotOptimize(app::command_find("transfer_state"));
}

}  // namespace

BENCHMARK(lookup);
BENCHMARK_CAPTURE(command, clock_no_arguments, "clock", "{}");
BENCHMARK_CAPTURE(command, lock_view_state, "lock_view", "{}");
BENCHMARK_CAPTURE(command, transfer_state_state_and_text, "transfer_state", R"({"key":"m1/0"})");
BENCHMARK_CAPTURE(command, pick_drop_state, "pick_drop", "{}");
// Here key is a number where the earlier transfer_state case passes a string.
BENCHMARK_CAPTURE(command, argument_error, "transfer_state", R"({"key":5})");
BENCHMARK_CAPTURE(command, unknown_name, "no_such_command", "{}");
BENCHMARK_MAIN();
