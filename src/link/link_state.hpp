#pragma once
#include <memory>
#include <mutex>

namespace melvok_desktop::link {

struct LinkRequest;  // a pending link request of this computer (linking builds it)

// The pending link request of this computer; none at start.
struct LinkState {
  std::mutex mutex;
  std::shared_ptr<LinkRequest> pending;
};

}  // namespace melvok_desktop::link
