#pragma once
// The steps of the upkeep after each sync round over one program's parts (its data folder,
// key store, Messenger and upkeep tables): the rejoin asks for the account's own chat and the
// account snapshot. `after_port` makes the round loop's `Ports::after` of them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/data_layout.hpp"
#include "chat/history.hpp"
#include "live/ports.hpp"
#include "messages/messenger.hpp"
#include "messages/posting.hpp"
#include "messages/round_upkeep.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

// A rejoin ask for a key is due again this long (steady ms) after the last one.
inline constexpr std::int64_t kRejoinAskGapMs = 90'000;
// After the service refused to bring this device back into the own chat, the snapshot gate
// stays closed this long (steady ms).
inline constexpr std::int64_t kRejoinRefusedQuietMs = 3'600'000;

// The outcome bytes of `rejoin_ask`.
inline constexpr std::uint8_t kRejoinAsked = 0;
inline constexpr std::uint8_t kRejoinRefused = 1;
inline constexpr std::uint8_t kRejoinRetry = 2;
inline constexpr std::uint8_t kRejoinKnown = 3;
inline constexpr std::uint8_t kRejoinNoAsk = 255;

// The times (steady ms) of the last rejoin ask per key, under its own mutex.
class RejoinAsks {
 public:
  // Due when the key has no time, or 90 s or more have passed since it (a time in the future
  // is not due).
  bool due(const std::string& key) const;
  // With `on`, records now for the key.
  void mark(const std::string& key, bool on);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> asked_;
};

// What the steps work on; one set per program, shared by every run.
struct AfterParts {
  DataLayout layout;
  service::KeyStore keys;
  std::shared_ptr<Messenger> messenger;
  std::shared_ptr<RoundMemory> memory = std::make_shared<RoundMemory>();
  std::shared_ptr<RejoinAsks> asks = std::make_shared<RejoinAsks>();
};

// The steps of one run of `round_after`. The run holds the Messenger's history lock from
// `crypto_open` on, and these use the crypto handle and History they opened and loaded.
class ProgramAfterSteps final : public RoundAfterSteps {
 public:
  explicit ProgramAfterSteps(AfterParts parts) : parts_(std::move(parts)) {}

  Result<std::filesystem::path> data_dir() override;
  Messenger& messenger() override { return *parts_.messenger; }
  Result<std::string> crypto_open(MessengerLock& held, const std::filesystem::path& dir) override;
  bool rejoin_ask_due(const std::string& user_id) override;
  void rejoin_ask_mark(const std::string& user_id, bool on) override;
  // 3: this device is in the conversation's group, nothing to ask (a rejoin target naming it
  // is cleared); else `rejoin_request` with "General": 0 asked, 1 refused, 2 to be tried
  // again (no verdict, or the service could not be reached: logged as "rejoin_failed").
  std::uint8_t rejoin_ask(const std::filesystem::path& dir, const std::string& conversation) override;
  Status history_load(const std::filesystem::path& dir) override;
  bool own_conversation_found() override;
  void snapshot_run(const std::filesystem::path& dir, std::uint8_t rejoin_outcome) override;
  void snapshot_due(const std::string& user_id) override;

 private:
  ApiCtx ctx() const { return {parts_.layout.root(), parts_.keys}; }
  bool save();

  AfterParts parts_;
  std::optional<CryptoOpened> opened_;
  std::optional<chat::History> history_;
};

// The round loop's upkeep over these parts.
live::RoundAfter after_port(AfterParts parts);

}  // namespace melvok_desktop::messages
