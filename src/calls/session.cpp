/*
 * Carries one call's media as a coroutine: it ensures the warm connection, connects to the room
 * with the shared media key, publishes the microphone, puts the room part into the call slot and
 * then follows the room's events. The slot is shared under the mutex in `Calls` and may be emptied
 * or reused while the coroutine is suspended, so it is touched only after `holds` confirms the
 * serial. Blocking room work goes to the runtime's blocking pool. Remote video passes through
 * `VideoAdmission`, which starts picture pumps and keeps surplus cameras waiting.
 */
#include "calls/session.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/runtime.hpp"
#include "calls/call_end.hpp"
#include "calls/calls_state.hpp"
#include "calls/media_jobs.hpp"
#include "calls/pictures.hpp"

namespace melvok_desktop::calls {
namespace {

// At this many other people already in a group call's room the person joins muted.
constexpr std::size_t kJoinMutedPeople = 32;
// Camera pictures made at a time; further cameras wait.
constexpr std::size_t kShownCameras = 16;
// The most names the slot's people list keeps.
constexpr std::size_t kPeopleMax = 64;

// Owned copies, since the session outlives the caller of `call_session_spawn`. That function fills
// the fields by position: four are plain strings, so a changed order here would still compile
// there with the values swapped.
struct SessionInput {
  std::string url;
  std::string token;
  std::string media_key;
  std::string own_id;
  Calls calls;
  std::uint64_t serial = 0;
};

// Call with the mutex held. An empty slot and a slot holding another call both give false, which
// is how a session learns that its call is gone.
bool holds(const CallsData& data, std::uint64_t serial) { return data.call && data.call->serial == serial; }

// Needs the mutex held. Empty names, repeated names and anything after the 64th are dropped
// silently, so the list's length is no head count.
void people_add(CallSlot& slot, const std::string& name) {
  if (name.empty() || slot.people.size() >= kPeopleMax) return;
  if (std::find(slot.people.begin(), slot.people.end(), name) != slot.people.end()) return;
  slot.people.push_back(name);
}

// Only the two phases before the conversation move on, so repeated calls change nothing. A
// `connected_at` already set is kept.
void make_active(CallSlot& slot) {
  if (slot.phase == CallPhase::outgoing || slot.phase == CallPhase::connecting) {
    slot.phase = CallPhase::active;
    if (!slot.connected_at) slot.connected_at = calls_now();
  }
}

// A user's camera and shared screen get separate keys, such as `42` and `42/screen`, so neither
// picture replaces the other.
std::string picture_key(std::string_view identity, const rtc::PublicationInfo& publication) {
  std::string key(rtc::identity_user(identity));
  if (publication.source == rtc::TrackSource::screen_share) key += "/screen";
  return key;
}

// The task's own view of the remote cameras: the keys whose pictures are made and the
// publications turned away meanwhile, first come first served.
class VideoAdmission {
 public:
  VideoAdmission(rtc::Room& room, Calls calls, std::uint64_t serial) : room_(room), calls_(calls), serial_(serial) {}

  void subscribed(const std::string& key, const rtc::PublicationInfo& publication) {
    // Screens never enter `shown_` and do not count against the camera limit, so one is pumped
    // even while 16 cameras are shown.
    if (picture_key_is_screen(key)) {
      pump(key, publication.sid, kScreenIntervalMs, kScreenMaxSide);
      return;
    }
    // The key already has its place, so another track under it gets a pump without taking a second
    // one.
    if (shown_.contains(key)) {
      pump(key, publication.sid, kCameraIntervalMs, kCameraMaxSide);
      return;
    }
    if (shown_.size() >= kShownCameras) {
      // With 16 keys shown, a 17th camera is noted once and unsubscribed. Its own
      // TrackUnsubscribed then finds no key in `shown_`, so the entry stays queued for `advance`.
      if (!queued(publication.sid)) waiting_.emplace_back(key, publication.sid);
      room_.set_subscribed(publication.sid, false);
      return;
    }
    // A camera admitted now must leave the queue, or `advance` would later spend a free place on
    // it again.
    unqueue(publication.sid);
    shown_.insert(key);
    pump(key, publication.sid, kCameraIntervalMs, kCameraMaxSide);
  }

  void unsubscribed(const std::string& key) {
    picture_drop(key);
    // Only a key that held a place frees one. Without this test, turning a camera away would call
    // in the next waiting one while all places are still taken.
    if (shown_.erase(key) > 0) advance();
  }

  void unpublished(const std::string& key, const rtc::PublicationInfo& publication) {
    picture_drop(key);
    // The publication itself is gone, unlike after an unsubscription, so its queue entry goes too.
    unqueue(publication.sid);
    if (shown_.erase(key) > 0) advance();
  }

 private:
  bool queued(const std::string& sid) const {
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const auto& pair) { return pair.second == sid; });
  }
  void unqueue(const std::string& sid) {
    std::erase_if(waiting_, [&](const auto& pair) { return pair.second == sid; });
  }
  void picture_drop(const std::string& key) {
    std::lock_guard lock(calls_.shared->mutex);
    calls_.shared->pictures.erase(key);
  }
  // Subscribes the first waiting publication that still exists; its TrackSubscribed admits it.
  void advance() {
    // Entries whose publication has vanished are discarded until a live one turns up, so a stale
    // entry does not use up the freed place.
    while (!waiting_.empty()) {
      const std::string sid = waiting_.front().second;
      waiting_.pop_front();
      for (const auto& participant : room_.remote_participants()) {
        for (const auto& publication : participant.publications) {
          if (publication.sid == sid) {
            room_.set_subscribed(sid, true);
            return;
          }
        }
      }
    }
  }
  void pump(const std::string& key, const std::string& sid, std::uint64_t interval, std::uint32_t max_side) {
    // The job owns the stream and its own copies of the key and `Calls`, so it does not depend on
    // this object's lifetime.
    auto stream = room_.frame_stream(sid);
    if (!stream) return;
    media_job_start([key, stream = std::move(stream), calls = calls_, serial = serial_, interval, max_side]() mutable {
      picture_pump(std::move(key), std::move(stream), std::move(calls), serial, interval, max_side);
    });
  }

  // Only a reference: the `room` pointer in `call_session` is declared earlier and so outlives
  // this object.
  rtc::Room& room_;
  Calls calls_;
  std::uint64_t serial_;
  std::set<std::string> shown_;
  std::deque<std::pair<std::string, std::string>> waiting_;  // (picture key, publication sid)
};

// The pointer is taken by value, so the room lives in the coroutine frame until the blocking close
// has returned.
asio::awaitable<void> room_close(std::shared_ptr<rtc::Room> room) {
  auto job = [room] { room->close(); };
  co_await runtime().run_blocking(std::move(job));
}

asio::awaitable<void> call_session(SessionInput in) {
  // `in` is a by-value parameter kept in the coroutine frame, so this reference stays valid across
  // every suspension.
  auto& data = *in.calls.shared;
  const std::uint64_t serial = in.serial;

  // The warm connection: made once, kept for the life of the process.
  {
    auto job = [calls = in.calls] { return warm_connection_ensure(calls); };
    const bool warm = co_await runtime().run_blocking(std::move(job));
    if (!warm) {
      call_finish(in.calls, serial, "failed");
      co_return;
    }
  }

  // One shared key for everybody: the media key's text itself, at index 0.
  auto keys = std::make_shared<rtc::KeyProvider>(rtc::KeyProviderOptions{});
  keys->set_shared_key(0, std::string_view(in.media_key));

  std::shared_ptr<rtc::Room> room;
  {
    rtc::RoomOptions options;
    options.key_provider = keys;
    auto job = [url = in.url, token = in.token, options]() { return rtc::connector().connect(url, token, options); };
    auto connected = co_await runtime().run_blocking(std::move(job));
    if (!connected || !*connected) {
      call_finish(in.calls, serial, "failed");
      co_return;
    }
    room = std::move(*connected);
  }

  // A big group call is joined muted.
  bool join_muted = false;
  {
    bool group = false;
    {
      std::lock_guard lock(data.mutex);
      group = holds(data, serial) && data.call->group;
    }
    // With 32 others present the person joins muted, with 31 not. The lock was released in
    // between, so the slot is checked again before it is written.
    if (group && room_people(*room, in.own_id).size() >= kJoinMutedPeople) {
      std::lock_guard lock(data.mutex);
      if (holds(data, serial)) {
        data.call->muted = true;
        data.joined_muted = serial;
        join_muted = true;
      }
    }
  }

  // The microphone.
  std::shared_ptr<rtc::AudioSource> mic_source;
  std::shared_ptr<rtc::LocalAudioTrack> mic;
  {
    auto job = [room, join_muted]() -> Result<std::pair<std::shared_ptr<rtc::AudioSource>, std::shared_ptr<rtc::LocalAudioTrack>>> {
      auto source = room->microphone();
      if (!source || !*source) return fail("no microphone");
      rtc::PublishOptions options;
      options.source = rtc::TrackSource::microphone;
      auto track = room->publish_audio("mic", *source, options);
      if (!track || !*track) return fail("not published");
      if (join_muted) track_set_muted(**track, true);
      return std::pair{*source, *track};
    };
    auto published = co_await runtime().run_blocking(std::move(job));
    // From here on a room is joined, so a failure has to close it before finishing the call; the
    // earlier failures had none to close.
    if (!published) {
      co_await room_close(room);
      call_finish(in.calls, serial, "failed");
      co_return;
    }
    mic_source = std::move(published->first);
    mic = std::move(published->second);
  }

  // Registration: the room part goes into the slot, when the slot still holds this call.
  {
    const auto people = room_people(*room, in.own_id);
    // These carry the outcome out of the locked block, because closing the room suspends the
    // coroutine and must not happen with the mutex held.
    bool ours = false;
    bool muted = false;
    {
      std::lock_guard lock(data.mutex);
      if (holds(data, serial)) {
        ours = true;
        CallSlot& slot = *data.call;
        if (slot.group) data.group_calls[slot.chat] = {slot.room_name, calls_now()};
        muted = slot.muted;
        // A group call is active as soon as this side is in the room; a one-to-one call waits for
        // the other person, found here or by a later ParticipantConnected.
        if (slot.group || !room_people(*room, in.own_id).empty()) make_active(slot);
        for (const auto& name : people) people_add(slot, name);
        slot.room.reset();
        CallRoom part;
        part.mic = mic;
        part.mic_source = mic_source;
        part.own_id = in.own_id;
        part.room = room;
        part.key_provider = keys;
        slot.room = std::move(part);
      }
    }
    // The slot never received this room, so the session closes it itself. It no longer has a call
    // to finish.
    if (!ours) {
      co_await room_close(room);
      co_return;
    }
    // The person muted while the room was connecting.
    if (muted && !join_muted) track_set_muted(*mic, true);
  }

  // The room's events.
  VideoAdmission videos(*room, in.calls, serial);
  auto events = room->events();
  // Matches the same user on another device, whose coming, going and video must not affect the
  // call. An empty own id matches nobody.
  const auto own_device = [&](std::string_view identity) {
    return !in.own_id.empty() && rtc::identity_user(identity) == in.own_id;
  };
  for (;;) {
    // Waiting for an event blocks, so it occupies a blocking worker. Events are still handled one
    // after another, which lets `VideoAdmission` keep its sets without a lock.
    auto job = [events] { return events->next(); };
    std::optional<rtc::RoomEvent> next = co_await runtime().run_blocking(std::move(job));
    if (!next) break;
    rtc::RoomEvent& e = *next;
    if (auto* c = std::get_if<rtc::event::ParticipantConnected>(&e)) {
      if (own_device(c->identity)) continue;
      std::lock_guard lock(data.mutex);
      if (holds(data, serial)) {
        people_add(*data.call, std::string(rtc::identity_user(c->identity)));
        make_active(*data.call);
      }
    } else if (auto* d = std::get_if<rtc::event::ParticipantDisconnected>(&e)) {
      if (own_device(d->identity)) continue;
      bool group_call = false;
      {
        std::lock_guard lock(data.mutex);
        group_call = holds(data, serial) && data.call->group;
      }
      // A one-to-one call ends once nobody else is left, while a group call goes on with an empty
      // room.
      if (!group_call && room_people(*room, in.own_id).empty()) {
        call_finish(in.calls, serial, "hung_up");
        break;
      }
    } else if (auto* s = std::get_if<rtc::event::TrackSubscribed>(&e)) {
      if (s->publication.kind != rtc::TrackKind::video || own_device(s->identity)) continue;
      videos.subscribed(picture_key(s->identity, s->publication), s->publication);
    } else if (auto* u = std::get_if<rtc::event::TrackUnsubscribed>(&e)) {
      if (u->publication.kind != rtc::TrackKind::video || own_device(u->identity)) continue;
      videos.unsubscribed(picture_key(u->identity, u->publication));
    } else if (auto* p = std::get_if<rtc::event::TrackUnpublished>(&e)) {
      if (p->publication.kind != rtc::TrackKind::video || own_device(p->identity)) continue;
      videos.unpublished(picture_key(p->identity, p->publication), p->publication);
    } else if (auto* k = std::get_if<rtc::event::EncryptionStateChanged>(&e)) {
      if (k->identity.empty() || own_device(k->identity)) continue;
      std::lock_guard lock(data.mutex);
      if (holds(data, serial)) data.call->encrypted = k->state == rtc::EncryptionState::ok;
    } else if (std::holds_alternative<rtc::event::Disconnected>(e)) {
      call_finish(in.calls, serial, "lost");
      break;
    }
  }
}

}  // namespace

bool warm_connection_ensure(const Calls& calls) {
  auto& data = *calls.shared;
  {
    std::lock_guard lock(data.mutex);
    if (data.warm_connection) return true;
  }
  // Made without the lock, so a slow connection does not hold up others who need the call state.
  auto made = rtc::connector().warm();
  if (!made) return false;
  std::lock_guard lock(data.mutex);
  data.warm_connection = WarmConnection{std::move(*made)};
  return true;
}

void track_set_muted(rtc::LocalAudioTrack& track, bool muted) { track.set_muted(muted); }

void call_session_spawn(const Calls& calls, std::uint64_t serial, const RoomPass& pass, std::string own_id) {
  SessionInput in{pass.url, pass.token, pass.media_key, std::move(own_id), calls, serial};
  runtime().spawn(call_session(std::move(in)));
}

}  // namespace melvok_desktop::calls
