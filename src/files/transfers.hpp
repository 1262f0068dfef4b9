#pragma once
// The one registry of attachment transfers in flight. A transfer claims its key before it
// starts and gives it back when it ends: a second claim while the first runs is refused with
// "busy", so one attachment is never fetched twice at once and one chat never sends two
// batches at once. The page reads the progress and raises the stop flag by the same key; the
// transfer counts its bytes and looks at the flag after every chunk.
//
// Keys: "<message id>/<index>" fetches one attachment, "send/<conversation id>" sends into a
// chat, "<message id>/<index>/text" turns a voice message into text.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/result.hpp"

namespace melvok_desktop::files {

// The progress of one transfer: shared by the registry and the transfer's guard. The counters
// are written by the transfer without the registry's lock and read by the page's commands.
struct TransferEntry {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> cancelled{false};
};

// Transfers in progress, by key; empty at start. The lock is held only to look up, insert or
// remove one key.
struct Transfers {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<TransferEntry>> running;
};

// A claimed key: dropping the guard removes the key from the registry. From then on the page
// sees no entry under the key; the entry itself lives as long as someone holds it.
class TransferGuard {
 public:
  TransferGuard(std::shared_ptr<Transfers> transfers, std::string key, std::shared_ptr<TransferEntry> entry)
      : transfers_(std::move(transfers)), key_(std::move(key)), entry_(std::move(entry)) {}
  TransferGuard(TransferGuard&& other) noexcept
      : transfers_(std::move(other.transfers_)), key_(std::move(other.key_)), entry_(std::move(other.entry_)) {}
  TransferGuard& operator=(TransferGuard&& other) noexcept {
    if (this != &other) {
      release();
      transfers_ = std::move(other.transfers_);
      key_ = std::move(other.key_);
      entry_ = std::move(other.entry_);
    }
    return *this;
  }
  TransferGuard(const TransferGuard&) = delete;
  TransferGuard& operator=(const TransferGuard&) = delete;
  ~TransferGuard() { release(); }

  const std::string& key() const { return key_; }
  TransferEntry& entry() const { return *entry_; }
  const std::shared_ptr<TransferEntry>& shared_entry() const { return entry_; }

 private:
  void release() {
    if (!transfers_) return;
    {
      std::lock_guard guard(transfers_->mutex);
      auto it = transfers_->running.find(key_);
      // Only our own entry: a key already released and claimed again belongs to its new owner.
      if (it != transfers_->running.end() && it->second == entry_) transfers_->running.erase(it);
    }
    transfers_.reset();
  }

  std::shared_ptr<Transfers> transfers_;
  std::string key_;
  std::shared_ptr<TransferEntry> entry_;
};

// Claims `key` with a new entry (0, 0, not cancelled); "busy" while another transfer holds it.
inline Result<TransferGuard> transfer_claim(const std::shared_ptr<Transfers>& transfers, std::string key) {
  auto entry = std::make_shared<TransferEntry>();
  {
    std::lock_guard guard(transfers->mutex);
    if (!transfers->running.try_emplace(key, entry).second) return fail("busy");
  }
  return TransferGuard(transfers, std::move(key), std::move(entry));
}

// The step every transfer loop takes after each chunk: "cancelled" (the chunk not counted)
// once the page raised the stop flag, else the chunk's length is added to the done count.
inline Status transfer_step(TransferEntry& entry, std::uint64_t length) {
  if (entry.cancelled.load()) return fail("cancelled");
  entry.done.fetch_add(length);
  return {};
}

}  // namespace melvok_desktop::files
