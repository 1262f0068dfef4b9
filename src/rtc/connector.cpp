// The process's connector: one slot under a lock. Callers always reach it through one
// forwarding connector, so a connector replaced while a call is using it stays alive until
// that call returns.
#include <utility>

#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc {

namespace {

constexpr const char* not_set_up = "the room client is not set up";

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Connector>& slot() {
  static std::shared_ptr<Connector> installed;
  return installed;
}

std::shared_ptr<Connector> installed_connector() {
  std::lock_guard lock(slot_mutex());
  return slot();
}

class ForwardingConnector final : public Connector {
 public:
  Result<std::shared_ptr<Room>> connect(std::string_view url, std::string_view token, RoomOptions options) override {
    const auto target = installed_connector();
    if (!target) return fail(not_set_up);
    return target->connect(url, token, std::move(options));
  }
  Result<std::shared_ptr<void>> warm() override {
    const auto target = installed_connector();
    if (!target) return fail(not_set_up);
    return target->warm();
  }
};

}  // namespace

Connector& connector() {
  static ForwardingConnector forwarding;
  return forwarding;
}

void connector_install(std::shared_ptr<Connector> c) {
  std::shared_ptr<Connector> old;
  {
    std::lock_guard lock(slot_mutex());
    old = std::exchange(slot(), std::move(c));
  }
  // `old` goes here, outside the lock: its destructor may take locks of its own.
}

}  // namespace melvok_desktop::rtc
