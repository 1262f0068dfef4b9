#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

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
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      saver(dir.path(), pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    const int let_through = static_cast<int>(random() % 60);
    int seen = 0;
    std::uint64_t n = 0;
    bool child_died = false;
    while (seen < let_through) {
      const ssize_t got = ::read(pipe_fds[0], &n, sizeof n);
      if (got != static_cast<ssize_t>(sizeof n)) {
        child_died = true;
        break;
      }
      ++seen;
      confirmed = n;
    }
    ASSERT_FALSE(child_died) << "the saving child stopped on its own";
    // Land somewhere inside the next save (or the one after).
    const auto spin = std::chrono::microseconds(random() % 3000);
    const auto until = std::chrono::steady_clock::now() + spin;
    while (std::chrono::steady_clock::now() < until) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (::read(pipe_fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
      ++seen;
      confirmed = n;
    }
    ::close(pipe_fds[0]);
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

}  // namespace
