#pragma once
// The upkeep after each sync round: whether this round opens the own-snapshot gate, asks to
// rejoin a conversation, or stays quiet while the account's own conversation is missing;
// then the loaded history and either the snapshot or the note that it is due.
//
// The steps themselves (the crypto store, the history, the rejoin ask, the snapshot) belong
// to the message sync and the linking code and come in through `RoundAfterSteps`; the tables
// the policy keeps between rounds live in a `RoundMemory` that the builder of the program's
// parts owns, one per program. `round_upkeep` joins both into the round loop's
// `Ports::after`.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "live/ports.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::messages {

// After no own conversation was found, the upkeep stays quiet this long (steady ms) unless a
// rejoin target is set.
inline constexpr std::int64_t kOwnMissingQuietMs = 600'000;
// The snapshot gate opens at most once in this many steady ms.
inline constexpr std::int64_t kSnapshotGapMs = 30'000;

// The steps of the upkeep that other parts of the program own. One object serves one run of
// `round_after` (it may keep the opened crypto handle and the loaded history).
class RoundAfterSteps {
 public:
  virtual ~RoundAfterSteps() = default;
  virtual Result<std::filesystem::path> data_dir() = 0;
  // The Messenger whose history lock is held from the crypto store's opening to the end of
  // the run.
  virtual Messenger& messenger() = 0;
  // Opens the crypto store (once per process) with the Messenger's history lock, which the run
  // holds; gives the account's user id.
  virtual Result<std::string> crypto_open(MessengerLock& held, const std::filesystem::path& dir) = 0;
  virtual bool rejoin_ask_due(const std::string& user_id) = 0;
  virtual void rejoin_ask_mark(const std::string& user_id, bool on) = 0;
  virtual std::uint8_t rejoin_ask(const std::filesystem::path& dir, const std::string& conversation) = 0;
  virtual Status history_load(const std::filesystem::path& dir) = 0;
  // Whether the loaded history has the account's own conversation (kind "self").
  virtual bool own_conversation_found() = 0;
  virtual void snapshot_run(const std::filesystem::path& dir, std::uint8_t rejoin_outcome) = 0;
  virtual void snapshot_due(const std::string& user_id) = 0;
};
// Makes the steps of one run; none skips the run.
using RoundAfterMaker = std::function<std::unique_ptr<RoundAfterSteps>()>;

struct RejoinTarget {
  std::string user_id;
  std::string conversation_id;
};

struct SnapshotGate {
  std::optional<std::int64_t> last_attempt;  // steady ms
  std::optional<std::int64_t> not_before;    // steady ms
  bool done = false;
};

// The tables the upkeep keeps between rounds, per account, each under its own mutex. One
// object per program: two programs in one process keep theirs apart.
class RoundMemory {
 public:
  std::optional<RejoinTarget> rejoin_target() const;
  void rejoin_target_set(std::optional<RejoinTarget> target);

  // Monotonic ms (the process clock's steady reading) at which no own conversation was found.
  std::optional<std::int64_t> own_missing_at(const std::string& user_id) const;
  void own_missing_set(const std::string& user_id, std::int64_t steady_ms);
  void own_missing_forget(const std::string& user_id);

  // Runs `fn` on the account's entry (made empty when missing) under the table's mutex.
  void snapshot_gate_with(const std::string& user_id, const std::function<void(SnapshotGate&)>& fn);

 private:
  mutable std::mutex target_mutex_;
  std::optional<RejoinTarget> target_;
  mutable std::mutex missing_mutex_;
  std::map<std::string, std::int64_t> missing_;
  std::mutex gate_mutex_;
  std::map<std::string, SnapshotGate> gates_;
};

// The upkeep after a round, on a blocking thread; ends silently on every failure.
void round_after(RoundMemory& memory, RoundAfterSteps& steps, bool again);

// The round loop's upkeep (`Ports::after`): each run makes its steps with `maker` and runs
// `round_after` over `memory`, which the returned function keeps alive.
live::RoundAfter round_upkeep(std::shared_ptr<RoundMemory> memory, RoundAfterMaker maker);

}  // namespace melvok_desktop::messages
