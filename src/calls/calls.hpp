#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace melvok_desktop::calls {

struct Call;        // the running call

// The latest picture of one remote video tile: a whole BMP file, shared so that the media
// scheme can keep sending an older picture while a newer one replaces it. Never changed after
// it is stored.
struct CallPicture {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::uint64_t n = 0;  // 1 for the first picture stored under its key, then one more each time
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

struct CallSlot {
  std::mutex mutex;
  std::shared_ptr<Call> current;  // no call at start
  // By picture key (the user part of the identity, "/screen" after it for a shared screen).
  std::map<std::string, CallPicture> pictures;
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
