// Test-only definitions of what the session, pictures and sharing use from code not merged into
// this branch yet: the key provider, the process's connector, the end of a call, the room's
// people and the helper stop. Each keeps to the behaviour its declaration states, without the
// real work (the key provider keeps the bytes it was given instead of stretching them).
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "calls/call_end.hpp"
#include "calls/helper_stop.hpp"
#include "rtc/rtc.hpp"

namespace {
// Guards the pointer below, which tests replace while session threads may be asking for the
// connector.
std::mutex g_mutex;
std::shared_ptr<melvok_desktop::rtc::Connector> g_connector;
}  // namespace

namespace melvok_desktop::rtc {

KeyProvider::KeyProvider(KeyProviderOptions options) : options_(std::move(options)) {
  // The ring has at least one place: a size of 0 or -1 gives 1, so index 0 can be used with any
  // options.
  ring_.resize(static_cast<std::size_t>(std::max(1, options_.key_ring_size)));
}
KeyProvider::~KeyProvider() = default;
void KeyProvider::set_shared_key(int index, std::span<const std::uint8_t> key) {
  std::lock_guard lock(mutex_);
  // An index outside the ring changes nothing, neither the current index nor the generation.
  if (index < 0 || static_cast<std::size_t>(index) >= ring_.size()) return;
  ring_[static_cast<std::size_t>(index)] = std::vector<std::uint8_t>(key.begin(), key.end());
  current_ = index;
  // Counts accepted keys, even when the bytes are the same as before.
  ++generation_;
}
// Passes the text's bytes on as they are, without decoding. It takes no lock itself, since the
// other overload locks the mutex.
void KeyProvider::set_shared_key(int index, std::string_view key) {
  set_shared_key(index, std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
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
class NoConnector final : public Connector {
 public:
  Result<std::shared_ptr<Room>> connect(std::string_view, std::string_view, RoomOptions) override {
    return fail("the room client is not set up");
  }
  Result<std::shared_ptr<void>> warm() override { return fail("the room client is not set up"); }
};
}  // namespace

Connector& connector() {
  static NoConnector none;
  std::lock_guard lock(g_mutex);
  // The lock ends with the return, so the reference holds only as long as the connector stays
  // installed. With none installed, connecting and warming up fail with a message.
  return g_connector ? *g_connector : none;
}
void connector_install(std::shared_ptr<Connector> c) {
  std::lock_guard lock(g_mutex);
  g_connector = std::move(c);
}

}  // namespace melvok_desktop::rtc

namespace melvok_desktop::calls {

// Takes the room and the picker out of the slot under the lock and shuts them down after it. The
// serial has to match: with call 7 in the slot, a late finish for call 6 does nothing, and so does
// a second finish for 7.
void call_finish(const Calls& calls, std::uint64_t serial, std::string_view reason) {
  std::optional<CallRoom> room;
  std::optional<ChildProgram> picker;
  {
    auto& data = *calls.shared;
    std::lock_guard lock(data.mutex);
    if (data.call && data.call->serial == serial) {
      data.last_end_reason = std::string(reason);
      data.last_end_at = std::chrono::steady_clock::now();
      room = std::move(data.call->room);
      data.call.reset();
      data.pictures.clear();
      if (data.picker) {
        picker = std::move(data.picker);
        // Moving from an optional leaves it engaged, so it is emptied by hand.
        data.picker.reset();
      }
    }
  }
  if (picker) helper_stop(std::move(*picker));
  if (room) {
    if (room->screen) {
      room->screen->stop->store(true);
      if (room->screen->helper) helper_stop(std::move(*room->screen->helper));
    }
    // Closing runs on a thread of its own, which keeps the room alive, so the caller does not wait
    // for it.
    std::thread([r = std::move(room->room)] {
      if (r) r->close();
    }).detach();
  }
}

std::vector<std::string> room_people(const rtc::Room& room, std::string_view own_id) {
  // The set merges a person's devices and sorts the names: u1.d1 and u1.d2 give one "u1".
  std::set<std::string> people;
  for (const auto& p : room.remote_participants()) {
    const auto user = rtc::identity_user(p.identity);
    if (!user.empty() && user != own_id) people.emplace(user);
  }
  return {people.begin(), people.end()};
}

void helper_stop(ChildProgram&& helper) {
  ChildProgram child = std::move(helper);
  // Closing the pipes comes first, because a helper that waits on its standard input ends when
  // that closes.
  child.stdin_fd = UniqueFd();
  child.stdout_fd = UniqueFd();
  if (!child.pid) return;
  const pid_t pid = *child.pid;
  std::thread([pid] {
    // Gives the helper 80 rounds of 100 ms, about 8 seconds, to end by itself; waitpid also
    // collects it, so no zombie is left. After that it is killed and waited for.
    for (int round = 0; round < 80; ++round) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }).detach();
}

}  // namespace melvok_desktop::calls
