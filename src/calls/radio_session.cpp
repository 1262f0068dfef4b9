// The walkie-talkie channel's session (see radio_session.hpp). Room calls run on the blocking
// pool; the calls lock is taken only for short sections and every write checks that the slot
// still carries this session's serial, so a session whose channel ended or was replaced leaves
// the newer channel alone.
#include "calls/radio_session.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "calls/radio.hpp"
#include "calls/radio_slot.hpp"
#include "calls/session.hpp"

namespace melvok_desktop::calls {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long one wait for the room's next event lasts before the session looks again.
constexpr auto kEventWait = 250ms;

// Empties the slot when it is still this session's; its media (the room handle among them) is
// given back so that the room is closed with the lock let go.
std::shared_ptr<RadioSlot> slot_take(const Calls& calls, std::uint64_t serial) {
  std::lock_guard lock(calls.shared->mutex);
  auto& slot = calls.shared->radio;
  if (!slot || slot->serial != serial) return nullptr;
  return std::exchange(slot, nullptr);
}

void slot_end(const Calls& calls, std::uint64_t serial) {
  const std::shared_ptr<RadioSlot> gone = slot_take(calls, serial);
  if (gone && gone->open && gone->open->room && gone->open->room->room) gone->open->room->room->close();
}

// The slot of this serial under the held lock, or none.
RadioSlot* own_slot(CallsData& d, std::uint64_t serial) {
  return d.radio && d.radio->serial == serial ? d.radio.get() : nullptr;
}

bool from_own_account(std::string_view identity, std::string_view own_id) {
  return rtc::identity_user(identity) == own_id;
}

struct Started {
  std::shared_ptr<rtc::Room> room;
  std::shared_ptr<rtc::AudioSource> source;
  std::shared_ptr<rtc::LocalAudioTrack> mic;
  std::shared_ptr<rtc::KeyProvider> key_provider;
};

// Connects the room, opens the microphone and publishes it muted. Blocking.
Result<Started> room_enter(const RadioSessionStart& s) {
  Started out;
  out.key_provider = std::make_shared<rtc::KeyProvider>(rtc::KeyProviderOptions{});
  out.key_provider->set_shared_key(0, s.media_key);
  rtc::RoomOptions options;
  options.key_provider = out.key_provider;
  auto room = rtc::connector().connect(s.url, s.token, options);
  if (!room) return fail(room.error());
  out.room = std::move(*room);
  auto source = out.room->microphone();
  if (!source) {
    out.room->close();
    return fail(source.error());
  }
  out.source = std::move(*source);
  rtc::PublishOptions publish;
  publish.source = rtc::TrackSource::microphone;
  publish.muted = true;
  auto mic = out.room->publish_audio("mic", out.source, publish);
  if (!mic) {
    out.room->close();
    return fail(mic.error());
  }
  out.mic = std::move(*mic);
  // Off air from the start (also where the room cannot publish a track muted): the floor
  // unmutes it.
  track_set_muted(*out.mic, true);
  return out;
}

}  // namespace

bool radio_event_take(const Calls& calls, std::uint64_t serial, std::string_view own_id, const rtc::RoomEvent& event) {
  if (std::holds_alternative<rtc::event::Disconnected>(event)) return false;
  bool preempted = false;
  {
    std::lock_guard lock(calls.shared->mutex);
    RadioSlot* slot = own_slot(*calls.shared, serial);
    if (slot == nullptr) return true;
    if (const auto* left = std::get_if<rtc::event::ParticipantDisconnected>(&event)) {
      slot->claims.erase(left->identity);
      if (slot->claims.empty()) slot->busy = false;
      slot->last_announced.reset();
    } else if (const auto* unmuted = std::get_if<rtc::event::TrackUnmuted>(&event)) {
      if (!from_own_account(unmuted->identity, own_id)) slot->last_activity = Clock::now();
    } else if (const auto* data = std::get_if<rtc::event::DataReceived>(&event)) {
      if (data->topic != kRadioTopic || data->identity.empty() || from_own_account(data->identity, own_id)) return true;
      const std::string_view text(reinterpret_cast<const char*>(data->payload.data()), data->payload.size());
      if (text == kRadioRelease) {
        slot->claims.erase(data->identity);
        if (slot->claims.empty()) slot->busy = false;
      } else if (const auto at = radio_claim_read(text)) {
        slot->claims[data->identity] = *at;
        slot->last_activity = Clock::now();
        // The earlier claim keeps the floor; equal times leave both on air.
        preempted = slot->talking && *at < slot->own_claim;
      }
    }
  }
  if (preempted) {
    radio_off_air(calls);
    std::lock_guard lock(calls.shared->mutex);
    if (RadioSlot* slot = own_slot(*calls.shared, serial)) slot->busy = true;
  }
  return true;
}

boost::asio::awaitable<void> radio_session(Runtime& runtime, RadioSessionStart start) {
  const Calls calls = start.calls;
  const std::uint64_t serial = start.serial;
  auto warm_job = [calls]() { return warm_connection_ensure(calls); };
  const bool warm = co_await runtime.run_blocking(std::move(warm_job));
  if (!warm) {
    slot_end(calls, serial);
    co_return;
  }
  auto enter_job = [&start]() { return room_enter(start); };
  Result<Started> entered = co_await runtime.run_blocking(std::move(enter_job));
  start.token.clear();
  if (!entered) {
    start.media_key.clear();
    slot_end(calls, serial);
    co_return;
  }
  std::shared_ptr<rtc::Room> room = entered->room;
  bool opened = false;
  // The sync may have set a newer key in the slot while the room was being entered.
  std::string newer_key;
  {
    std::lock_guard lock(calls.shared->mutex);
    if (RadioSlot* slot = own_slot(*calls.shared, serial)) {
      slot->open = RadioMedia{std::make_shared<RadioRoomHandle>(room), std::make_shared<RadioMicTrack>(entered->mic),
                              entered->source, entered->key_provider, start.own_id};
      slot->last_activity = Clock::now();
      opened = true;
      if (!slot->media_key.empty() && slot->media_key != start.media_key) newer_key = slot->media_key;
    }
  }
  start.media_key.clear();
  if (!newer_key.empty()) {
    auto key_job = [provider = entered->key_provider, &newer_key]() { provider->set_shared_key(0, newer_key); };
    co_await runtime.run_blocking(std::move(key_job));
    newer_key.clear();
  }
  if (!opened) {
    // The channel ended or a newer join replaced it before the room opened.
    auto close_job = [room]() { room->close(); };
    co_await runtime.run_blocking(std::move(close_job));
    co_return;
  }
  entered.value() = Started{};

  const std::shared_ptr<rtc::EventQueue> events = room->events();
  bool going_on = true;
  while (going_on) {
    // One event (or a short wait for none) taken and acted on, on the blocking pool.
    auto step_job = [calls, serial, events, own_id = start.own_id]() -> bool {
      bool timed_out = false;
      const std::optional<rtc::RoomEvent> event = events->next_for(kEventWait, timed_out);
      if (event) return radio_event_take(calls, serial, own_id, *event);
      if (!timed_out) return false;  // the room's events ended
      // Nothing came: a channel that is no longer this session's has nothing to wait for.
      std::lock_guard lock(calls.shared->mutex);
      return own_slot(*calls.shared, serial) != nullptr;
    };
    going_on = co_await runtime.run_blocking(std::move(step_job));
  }
  auto end_job = [calls, serial, room]() {
    slot_end(calls, serial);
    room->close();
  };
  co_await runtime.run_blocking(std::move(end_job));
}

void radio_session_spawn(Runtime& runtime, RadioSessionStart start) { runtime.spawn(radio_session(runtime, std::move(start))); }

}  // namespace melvok_desktop::calls
