// A writer killed at any moment of a save leaves `history.sealed` whole: it opens as the
// document before the save or the one after, and what the writer left behind never stops a
// later save.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "base/atomic_write.hpp"
#include "messages/history_file.hpp"
#include "service/fake_key_store.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace md = melvok_desktop;
using namespace md::messages;

namespace {

const std::string kKeyText = "a41f4e0a9d2b7c3e5f6a8b9c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0";

pid_t writer_start(const std::filesystem::path& dir, long first) {
  const std::string program = MELVOK_HISTORY_SAVE_LOOP;
  const std::string folder = dir.string();
  const std::string from = std::to_string(first);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()),
                  const_cast<char*>(kKeyText.c_str()), const_cast<char*>(from.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// Whether a loaded document is one the writer made whole.
bool whole(const nlohmann::json& h, long& n) {
  if (!h.contains("n")) return false;
  n = h["n"].get<long>();
  const std::string& filler = h["filler"].get_ref<const std::string&>();
  return h["check"].get<long>() == n * 7 + 3 &&
         filler.size() == static_cast<std::size_t>(20'000 + (n % 13) * 7'919) &&
         filler.find_first_not_of(static_cast<char>('a' + n % 26)) == std::string::npos;
}

TEST(HistoryCrash, AKilledWriterLeavesTheOldOrTheNewDocument) {
  melvok_test::TempDir dir;
  const md::DataLayout layout{dir.path()};
  melvok_test::FakeKeyStore store;
  store.put("storage-key", kKeyText);
  const auto keys = store.keys();

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause_us(0, 10'000);
  long last = -1;   // the n of the document on disk after the last kill
  long next = 0;    // where the next writer starts
  int moved = 0;    // kills after which a newer document was found
  constexpr int kKills = 200;
  for (int round = 0; round < kKills; ++round) {
    const auto before = history_file_id(layout.history());
    const pid_t pid = writer_start(dir.path(), next);
    ASSERT_GT(pid, 0);
    // Once the writer has saved (it is in its loop), kill it at a random moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (history_file_id(layout.history()) == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

    auto loaded = history_load(layout, keys);
    ASSERT_TRUE(loaded) << "after kill " << round << ": " << loaded.error();
    long n = -1;
    ASSERT_TRUE(whole(*loaded, n)) << "after kill " << round;
    ASSERT_GE(n, last) << "after kill " << round << ": an older document came back";
    ASSERT_GE(n, next - 1) << "after kill " << round;
    if (n > last) ++moved;
    last = n;
    next = n + 1;

    // What the killed writer left never stops the next save.
    if (round % 10 == 9) {
      nlohmann::json h = *loaded;
      ASSERT_TRUE(history_save(layout, keys, h)) << "after kill " << round;
    }
  }
  EXPECT_EQ(moved, kKills) << "each writer saved before it was killed";
  std::printf("kills: %d, documents moved on: %d, temporary files left: %zu\n", kKills, moved,
              melvok_test::part_files(dir.path()).size());

  // The start-up sweep removes what writers killed midway left behind.
  md::atomic_write_sweep(dir.path());
  EXPECT_TRUE(melvok_test::part_files(dir.path()).empty());
  auto loaded = history_load(layout, keys);
  ASSERT_TRUE(loaded);
  long n = -1;
  EXPECT_TRUE(whole(*loaded, n));
  EXPECT_EQ(n, last);
}

}  // namespace
