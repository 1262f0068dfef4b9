#pragma once
// The live line's state as the shell sees it at start; the live line fills the rest.
#include <atomic>
#include <mutex>
#include <string>

#include "base/notifier.hpp"

namespace melvok_desktop::live {

struct Live {
  std::atomic<bool> active{false};   // the person is at the program (focused, not locked)
  std::atomic<bool> started{false};  // the live line was started in this process
  Notifier announce_wake;            // send the state announcement again
  Notifier sync_wake;                // run a sync round
  std::mutex mutex;
  std::string end_word;              // "unlinked" once the service dropped this device
};

}  // namespace melvok_desktop::live
