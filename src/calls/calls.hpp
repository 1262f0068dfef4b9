#pragma once
#include <memory>
#include <mutex>

namespace melvok_desktop::calls {

struct Call;        // the running call
struct MediaTables; // call frames and other media the media scheme serves

struct CallSlot {
  std::mutex mutex;
  std::shared_ptr<Call> current;  // no call at start
  std::shared_ptr<MediaTables> media;
};

// The managed call state: a reference-counted handle to one lock over the call slot.
struct Calls {
  std::shared_ptr<CallSlot> slot = std::make_shared<CallSlot>();

  bool call_current() const {
    std::lock_guard lock(slot->mutex);
    return slot->current != nullptr;
  }
};

}  // namespace melvok_desktop::calls
