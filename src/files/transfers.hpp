#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace melvok_desktop::files {

struct TransferProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> cancel{false};
};

// Attachment transfers in progress, by transfer key; empty at start.
struct Transfers {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<TransferProgress>> running;
};

}  // namespace melvok_desktop::files
