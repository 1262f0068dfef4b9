// Test-only definitions of what the walkie-talkie's tests need of the other halves of the
// calls code and the room layer while those are built elsewhere: the end of a channel, the
// room's people, the microphone switch, the warm connection, the process's connector and a key
// ring that keeps the raw key bytes. Removed when the halves are joined.
#include <algorithm>
#include <mutex>
#include <thread>

#include "calls/call_end.hpp"
#include "calls/radio_slot.hpp"
#include "calls/room_pass_ops.hpp"
#include "calls/session.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc {

KeyProvider::KeyProvider(KeyProviderOptions options)
    : options_(std::move(options)), ring_(static_cast<std::size_t>(std::max(options_.key_ring_size, 1))) {}
KeyProvider::~KeyProvider() = default;
void KeyProvider::set_shared_key(int index, std::span<const std::uint8_t> key) {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= ring_.size()) return;
  ring_[static_cast<std::size_t>(index)] = std::vector<std::uint8_t>(key.begin(), key.end());
  current_ = index;
  ++generation_;
}
void KeyProvider::set_shared_key(int index, std::string_view key) {
  set_shared_key(index, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}
std::optional<std::vector<std::uint8_t>> KeyProvider::frame_key(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= ring_.size()) return std::nullopt;
  return ring_[static_cast<std::size_t>(index)];
}
int KeyProvider::current_index() const {
  std::lock_guard lock(mutex_);
  return current_;
}
std::uint64_t KeyProvider::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

namespace {
std::mutex connector_mutex;
std::shared_ptr<Connector> installed;
class Unset final : public Connector {
 public:
  Result<std::shared_ptr<Room>> connect(std::string_view, std::string_view, RoomOptions) override {
    return fail("the room client is not set up");
  }
  Result<std::shared_ptr<void>> warm() override { return fail("the room client is not set up"); }
};
}  // namespace

Connector& connector() {
  std::lock_guard lock(connector_mutex);
  if (!installed) installed = std::make_shared<Unset>();
  return *installed;
}
void connector_install(std::shared_ptr<Connector> c) {
  std::lock_guard lock(connector_mutex);
  installed = std::move(c);
}

}  // namespace melvok_desktop::rtc

namespace melvok_desktop::calls {

void radio_end(const Calls& calls) {
  std::shared_ptr<RadioSlot> gone;
  {
    std::lock_guard lock(calls.shared->mutex);
    gone = std::exchange(calls.shared->radio, nullptr);
  }
  if (!gone || !gone->open) return;
  std::thread([media = std::move(*gone->open)]() mutable { media.room->room->close(); }).detach();
}

std::vector<std::string> room_people(const rtc::Room& room, std::string_view own_id) {
  std::vector<std::string> people;
  for (const auto& p : room.remote_participants()) {
    const std::string user(rtc::identity_user(p.identity));
    if (!user.empty() && user != own_id) people.push_back(user);
  }
  std::sort(people.begin(), people.end());
  people.erase(std::unique(people.begin(), people.end()), people.end());
  return people;
}

void track_set_muted(rtc::LocalAudioTrack& track, bool muted) { track.set_muted(muted); }

bool warm_connection_ensure(const Calls& calls) {
  {
    std::lock_guard lock(calls.shared->mutex);
    if (calls.shared->warm_connection) return true;
  }
  auto warm = rtc::connector().warm();
  if (!warm) return false;
  std::lock_guard lock(calls.shared->mutex);
  if (!calls.shared->warm_connection) calls.shared->warm_connection = WarmConnection{std::move(*warm)};
  return true;
}

// The Messenger's operations are not reached by these tests (joining runs on steps of its own).
Result<RoomPass> room_pass_request(messages::Messenger&, const DataLayout&, const service::KeyStore&, std::string_view,
                                   std::string_view, std::string_view) {
  return fail("the room pass is not part of these tests");
}
bool chat_group_check(messages::Messenger&, const DataLayout&, const service::KeyStore&, std::string_view) {
  return false;
}
Status call_signal_send(messages::Messenger&, const DataLayout&, const service::KeyStore&, std::string_view,
                        std::string_view, std::string_view, bool) {
  return fail("call signals are not part of these tests");
}

}  // namespace melvok_desktop::calls
