#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "melvok-crypto/lib/store/state_file.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "melvok-crypto/lib/support.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::bytes_of;
using melvok_test::TempDir;

Bytes number_bytes(std::uint64_t n) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return b;
}

std::uint64_t number_of(const SecretBytes& b) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < b.size() && i < 8; ++i) n |= std::uint64_t{b[i]} << (8 * i);
  return n;
}

// A child process running work(report): the child reports its progress on the pipe whose
// write end it is given, the parent reads it from report_fd.
struct Child {
  pid_t pid = -1;
  int report_fd = -1;
};

template <class Work>
Child start_child(Work work) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(fds[0]);
    work(fds[1]);
    _exit(5);
  }
  ::close(fds[1]);
  return Child{pid, fds[0]};
}

// Busy-waits (a sleep would land on the scheduler's ticks only).
void spin_for(std::chrono::steady_clock::duration time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// The child: saves forever, each save changing three rows (a counter, one of 20 items and
// AppState), and reports every save that returned success on the pipe.
[[noreturn]] void saver(const std::filesystem::path& dir, int report) {
  auto h = crypto_store_open(dir, crypto_test::storage_key(), crypto_test::account());
  if (!h) _exit(2);
  std::uint64_t n;
  {
    auto g = state_lock(*h);
    auto counter = g.storage().get(bytes_of("counter"));
    n = counter ? number_of(*counter) : 0;
  }
  while (true) {
    ++n;
    auto g = state_lock(*h);
    g.storage().put(bytes_of("counter"), number_bytes(n));
    g.storage().put(bytes_of("item/" + std::to_string(n % 20)), Bytes(100 + n % 300, static_cast<std::uint8_t>(n)));
    g.app().strict = (n % 2) == 1;
    g.app().conversations.assign(1, "c" + std::to_string(n));
    if (!state_save(g)) _exit(3);
    if (::write(report, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(4);
  }
}

TEST(CryptoLibStoreCrash, KillDuringSavesNeverLosesASavedChange) {
  TempDir dir;
  { crypto_test::open_store(dir.path()); }
  std::mt19937 random(20240607);
  std::uint64_t confirmed = 0;  // the last save a child reported as done
  int saves = 0;
  int rounds = 0;
  while (saves < 1000) {
    ++rounds;
    const auto [pid, report] = start_child([&](int write_end) { saver(dir.path(), write_end); });
    const int let_through = static_cast<int>(random() % 60);
    int seen = 0;
    std::uint64_t n = 0;
    bool child_died = false;
    while (seen < let_through) {
      const ssize_t got = ::read(report, &n, sizeof n);
      if (got != static_cast<ssize_t>(sizeof n)) {
        child_died = true;
        break;
      }
      ++seen;
      confirmed = n;
    }
    ASSERT_FALSE(child_died) << "the saving child stopped on its own";
    // Land somewhere inside the next save (or the one after).
    spin_for(std::chrono::microseconds(random() % 3000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (::read(report, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
      ++seen;
      confirmed = n;
    }
    ::close(report);
    saves += seen;

    auto h = crypto_store_open(dir.path(), crypto_test::storage_key(), crypto_test::account());
    ASSERT_TRUE(h) << "round " << rounds << ": " << crypto_error_text(h.error());
    auto g = state_lock(*h);
    auto counter = g.storage().get(bytes_of("counter"));
    const std::uint64_t stored = counter ? number_of(*counter) : 0;
    // Every reported save is there; at most the one in flight went through unreported.
    ASSERT_GE(stored, confirmed) << "round " << rounds;
    ASSERT_LE(stored, confirmed + 1) << "round " << rounds;
    if (stored > 0) {
      // The rows of one save went in together.
      auto item = g.storage().get(bytes_of("item/" + std::to_string(stored % 20)));
      ASSERT_TRUE(item);
      EXPECT_EQ(item->size(), 100 + stored % 300);
      EXPECT_EQ((*item)[0], static_cast<std::uint8_t>(stored));
      EXPECT_EQ(g.app().strict, (stored % 2) == 1);
      EXPECT_EQ(g.app().conversations, std::vector<std::string>{"c" + std::to_string(stored)});
    }
    confirmed = stored;
  }
  EXPECT_GE(saves, 1000);
  RecordProperty("rounds", rounds);
}

// The AppState a state-file writer of one round hands on: 1,500 pins whose keys carry the
// round, so that the file is large enough for a kill to land inside its write.
AppState state_file_version(const AppState& base, int round) {
  AppState app = base;
  app.strict = true;
  for (int i = 0; i < 1500; ++i) {
    Bytes key(32, static_cast<std::uint8_t>(round));
    key[0] = static_cast<std::uint8_t>(i);
    app.pins["peer-" + std::to_string(i)] = Pin{std::move(key), PinState::Verified, {}};
  }
  app.pins["round"] = Pin{number_bytes(static_cast<std::uint64_t>(round)), PinState::Unverified, {}};
  return app;
}

// The child: takes the round's AppState in memory and writes the state file over and over,
// reporting every write that returned success on the pipe.
[[noreturn]] void state_file_writer(const CryptoHandle& h, const AppState& version, int report) {
  state_lock(h).app() = version;
  for (std::uint64_t n = 1;; ++n) {
    if (!state_file_write(h)) _exit(3);
    if (::write(report, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(4);
  }
}

TEST(CryptoLibStoreCrash, KilledStateFileWriterLeavesTheOldFileOrTheNew) {
  TempDir dir;
  const auto store = dir.path() / "core";
  CryptoHandle h = crypto_test::open_store(store);
  const AppState base = state_lock(h).app();

  // Round 0, written here, also gives how long one write takes.
  state_lock(h).app() = state_file_version(base, 0);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(state_file_write(h));
  const auto write_time = std::max<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - started,
                                                                        std::chrono::microseconds(200));
  AppState on_disk = state_file_version(base, 0);
  // What writers of older builds or killed writers left: the sweep's first round finds them.
  crypto_test::write_file(store / "melvok-crypto.state.part", bytes_of("old fixed name"));
  crypto_test::write_file(store / "melvok-crypto.1f2e-3d4c-0.part", bytes_of("killed writer"));

  std::mt19937 random(20250114);
  int rounds_with_leftovers = 0;
  int new_files = 0;
  for (int round = 1; round <= 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const AppState version = state_file_version(base, round);
    const auto [pid, report] = start_child([&](int write_end) { state_file_writer(h, version, write_end); });
    // Let none, one or two writes finish, then land somewhere inside one of the next two.
    const unsigned let_through = random() % 3;
    std::uint64_t n = 0;
    for (unsigned seen = 0; seen < let_through; ++seen) {
      ASSERT_EQ(::read(report, &n, sizeof n), static_cast<ssize_t>(sizeof n)) << "the writer stopped on its own";
    }
    spin_for(write_time * (random() % 2000) / 1000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(report);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with status " << WEXITSTATUS(status);

    auto read = state_file::read(store, crypto_test::storage_key());
    ASSERT_TRUE(read) << crypto_error_text(read.error());
    ASSERT_TRUE(*read) << "the state file is gone";
    if (**read == version) {
      on_disk = version;
      ++new_files;
    } else {
      ASSERT_EQ(**read, on_disk) << "the state file is neither the old one nor the new one";
    }

    const std::size_t leftovers = crypto_test::part_files(store).size();
    if (leftovers > 0) ++rounds_with_leftovers;
    EXPECT_EQ(store_sweep_partials(store), leftovers);
    EXPECT_TRUE(crypto_test::part_files(store).empty());
  }
  EXPECT_GT(new_files, 0);
  RecordProperty("new_files", new_files);
  RecordProperty("rounds_with_leftovers", rounds_with_leftovers);

  // The sweep took nothing else: the store opens and takes the last whole state file in.
  h.reset();
  CryptoHandle reopened = crypto_test::open_store(store);
  const AppState taken = state_lock(reopened).app();
  EXPECT_EQ(taken.pins, on_disk.pins);
  EXPECT_TRUE(taken.strict);
  EXPECT_FALSE(std::filesystem::exists(store / "melvok-crypto.state"));
}

}  // namespace
