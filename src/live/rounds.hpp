#pragma once
// The round loop: one sync round at a time on a blocking thread, its outcome merged into the
// page's news, the after-round upkeep (`round_after`), then a wait for the live line's
// `sync_wake` or an interval (30 s with the line up, 2 s without).
//
// The round itself and the upkeep's steps belong to the message sync and to the linking code;
// they reach the loop through the function values and the interface below.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/states.hpp"
#include "base/result.hpp"
#include "live/live.hpp"
#include "live/task.hpp"

namespace melvok_desktop {
class Runtime;
}

namespace melvok_desktop::live {

inline constexpr std::chrono::milliseconds kRoundWaitUp{30'000};
inline constexpr std::chrono::milliseconds kRoundWaitDown{2'000};
inline constexpr std::int64_t kOwnMissingQuietMs = 600'000;
inline constexpr std::int64_t kSnapshotGapMs = 30'000;
inline constexpr std::string_view kRoundDidNotEnd = "the round did not end";

// What one sync round gives the loop.
struct RoundOutcome {
  std::vector<Arrived> arrived;
  std::vector<std::string> joined;
  std::vector<std::string> faces;  // a user id, or "g:" and a group id, whose picture to fetch again
  bool changed = false;            // something in the chats changed
  bool again = false;              // another round is wanted at once
  bool lists = false;              // the own lists were changed on another device
};

// One pass of the message sync; blocking (the loop runs it on the blocking pool).
using SyncRound = std::function<Result<RoundOutcome>()>;

// The steps of the after-round upkeep that other parts of the program own. One object serves
// one run of `round_after` (it may keep the opened crypto handle and the loaded history).
class RoundAfterSteps {
 public:
  virtual ~RoundAfterSteps() = default;
  virtual Result<std::filesystem::path> data_dir() = 0;
  // The Messenger's mutex; held from the crypto store's opening to the end of the run.
  virtual std::mutex& messenger_mutex() = 0;
  // Opens the crypto store (once per process); gives the account's user id.
  virtual Result<std::string> crypto_open(const std::filesystem::path& dir) = 0;
  virtual bool rejoin_ask_due(const std::string& user_id) = 0;
  virtual void rejoin_ask_mark(const std::string& user_id, bool on) = 0;
  virtual std::uint8_t rejoin_ask(const std::filesystem::path& dir, const std::string& conversation) = 0;
  virtual Status history_load(const std::filesystem::path& dir) = 0;
  // Whether the loaded history has the account's own conversation (kind "self").
  virtual bool own_conversation_found() = 0;
  virtual void snapshot_run(const std::filesystem::path& dir, std::uint8_t rejoin_outcome) = 0;
  virtual void snapshot_due(const std::string& user_id) = 0;
};
using RoundAfterMaker = std::function<std::unique_ptr<RoundAfterSteps>()>;

// The round and the upkeep that the program installs once their owners exist. Without a
// round the loop's rounds fail with "not_available"; without upkeep steps nothing follows.
void sync_round_install(SyncRound round);
void round_after_install(RoundAfterMaker maker);
SyncRound sync_round_installed();
RoundAfterMaker round_after_installed();

// Process-wide tables of the upkeep, each under its own mutex.
struct RejoinTarget {
  std::string user_id;
  std::string conversation_id;
};
std::optional<RejoinTarget> rejoin_target();
void rejoin_target_set(std::optional<RejoinTarget> target);

// Monotonic ms (the process clock's steady reading) at which no own conversation was found.
std::optional<std::int64_t> own_missing_at(const std::string& user_id);
void own_missing_set(const std::string& user_id, std::int64_t steady_ms);
void own_missing_forget(const std::string& user_id);

struct SnapshotGate {
  std::optional<std::int64_t> last_attempt;  // steady ms
  std::optional<std::int64_t> not_before;    // steady ms
  bool done = false;
};
// Runs `fn` on the account's entry (made empty when missing) under the table's mutex.
void snapshot_gate_with(const std::string& user_id, const std::function<void(SnapshotGate&)>& fn);

namespace test_hooks {
void round_tables_reset();
}  // namespace test_hooks

// Merges a round's outcome into the news under the News lock and the lock of
// `last_round_error`; wakes one `news_wait` when the page is to hear of it. Gives whether it woke.
bool round_merge(News& news, const Result<RoundOutcome>& outcome);

// The upkeep after a round, on a blocking thread; ends silently on every failure.
void round_after(RoundAfterSteps& steps, bool again);

// What the loop tells an observer (tests, benchmarks).
struct RoundEvent {
  enum class Kind { round, merged, after, wait } kind;
  bool flag = false;                   // merged: the page was woken; wait: ended by a wake
  std::chrono::milliseconds wait{0};   // wait: the interval chosen (before scaling)
};

struct RoundLoopConfig {
  std::shared_ptr<Live> live;
  std::shared_ptr<News> news;
  Runtime* runtime = nullptr;        // the process runtime when none
  SyncRound sync;                    // the installed round when none
  RoundAfterMaker after;             // the installed upkeep when none
  std::function<void(const RoundEvent&)> observe;
};

// Starts the round loop on its own strand; it runs until the handle's `stop`.
std::shared_ptr<TaskHandle> round_loop_start(RoundLoopConfig config);

}  // namespace melvok_desktop::live
