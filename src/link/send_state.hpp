#pragma once
#include <memory>
#include <mutex>

namespace melvok_desktop::link {

struct HandOver;  // a history hand-over under way

// The history hand-over to a newly linked device; none under way at start.
struct SendState {
  std::mutex mutex;
  std::shared_ptr<HandOver> running;
};

}  // namespace melvok_desktop::link
