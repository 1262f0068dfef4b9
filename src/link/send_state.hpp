#pragma once
// The history hand-over to a newly linked device of the account (one at a time).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace melvok_desktop::link {

struct SendState {
  std::mutex mutex;
  std::uint64_t serial = 0;  // raised by every hand-over started
  std::string request_id;
  std::string stage = "idle";  // "idle", "proving", "packing", "sending", "done", "failed" or "cancelled"
  std::uint64_t done = 0;      // bytes sent
  std::uint64_t total = 0;     // bytes to send
  std::optional<std::string> code;  // the six digits once sealed
  std::string why;
  // The hand-over of the current serial stops at its next step when this is raised.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace melvok_desktop::link
