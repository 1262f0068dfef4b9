#pragma once
// The calls as the rest of the program reaches them: the message sync's handling of call
// signals, its timer, and the identity guard all act on the one call and the one
// walkie-talkie room through this interface, never on the calls state directly. The program
// makes one at start-up and hands it out through its `Ports` (live/ports.hpp, field `calls`).
//
// Every operation takes the calls lock itself, for a short read or write, and lets it go
// before it returns; none is called with the calls lock held. `media_key_derive` and
// `call_busy` take the Messenger lock (the crypto state), so they are called without it; the
// others may be called with or without it (the Messenger lock comes before the calls lock).
//
// `calls_port_none` is the form that knows no call: it reports that no call and no room
// exist and does nothing else.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "calls/call_signals.hpp"

namespace melvok_desktop::calls {

// The walkie-talkie's room and its local audio track, as the radio session holds them: its
// own types derive from these; the interface only hands references through.
class RadioRoom {
 public:
  virtual ~RadioRoom() = default;
};
class RadioTrack {
 public:
  virtual ~RadioTrack() = default;
};

// A call that ended and is still to be written to the history.
struct EndedCall {
  std::string chat;
  std::string room_name;
  std::vector<std::string> people;  // group calls: everybody seen in the room; one-to-one calls: empty
  std::uint64_t seconds = 0;        // whole seconds from the call's connection to its end; 0 when never active
  bool outgoing = false;
  std::string reason;               // the end reason word
  bool operator==(const EndedCall&) const = default;
};

// A media key held by the running call or the open walkie-talkie room, with what it was
// derived from.
struct MediaKeyHeld {
  std::uint64_t serial = 0;
  std::string chat;
  std::string context;  // the call's room name, or "ptt" for the walkie-talkie
  std::string key;      // Base64, as the room pass carries it
  bool operator==(const MediaKeyHeld&) const = default;
};

// The walkie-talkie room as the identity guard sees it.
struct RadioRoomView {
  std::string chat;
  std::uint64_t serial = 0;  // tells one room from the next
  bool operator==(const RadioRoomView&) const = default;
};

// What stopping the talk did: `stopped` when the person was talking; `room` is set when the
// room is connected, so the microphone and the others must be told.
struct RadioTalkStop {
  bool stopped = false;
  std::shared_ptr<RadioRoom> room;
};

// What the room's microphone is to follow: a connected room, its local audio track when it
// has one, and the talking flag.
struct RadioMic {
  std::shared_ptr<RadioRoom> room;
  std::shared_ptr<RadioTrack> track;
  bool talking = false;
};

class CallsPort {
 public:
  virtual ~CallsPort() = default;

  // --- The running call.
  // A copy of the call slot; none without a call.
  virtual std::optional<CallSlotView> call_slot() = 0;
  // Whether a call is in the slot.
  virtual bool call_current() = 0;
  // Makes the incoming call of the signal's chat when the slot is empty (video from the
  // signal); nothing when a call is there.
  virtual void call_ring(const CallSignal& ring, bool group) = 0;
  // Answers the ring's sender with the signal "busy" for its call id; a failure is let go.
  virtual void call_busy(const CallSignal& ring) = 0;
  // The other side took the call with this serial: it goes on to active, its start stamped
  // once.
  virtual void call_accepted(std::uint64_t serial) = 0;
  // Ends the call with this serial with the end reason word; nothing when another call (or
  // none) is in the slot.
  virtual void call_finish(std::uint64_t serial, std::string_view reason) = 0;
  // Ends whatever call runs, with "ended".
  virtual void call_end_any() = 0;

  // --- Group calls known to be going on.
  virtual void group_call_gain(std::string_view chat, std::string_view room_name) = 0;
  virtual void group_call_lose(std::string_view chat) = 0;

  // --- Media keys of the running call and the open walkie-talkie room.
  virtual std::vector<MediaKeyHeld> media_keys() = 0;
  // Derives the key of the chat's group for the context (takes the Messenger lock).
  virtual Result<std::string> media_key_derive(std::string_view chat, std::string_view context) = 0;
  // Sets the key on the room's key provider and in the slot, when the slot still has the serial.
  virtual void media_key_set(std::uint64_t serial, std::string_view key) = 0;

  // --- The walkie-talkie of other chats.
  // Enters the chat in the rooms on air elsewhere (now); for a chat newly entered that is not
  // the open room's, raises the notice "On air on the walkie-talkie".
  virtual void on_air_elsewhere(std::string_view chat) = 0;

  // --- The sync's timer, once a tick.
  virtual void call_watch() = 0;
  // The ended calls, taken whole (the list is left empty).
  virtual std::vector<EndedCall> ended_calls_take() = 0;
  // Starts the check at the service of a ringing call when it is due.
  virtual void active_call_check() = 0;
  // Brings the call windows and the call tray in line with the call.
  virtual void call_view_sync() = 0;

  // --- The walkie-talkie room (the steps of the talk release and the identity guard).
  // A copy of the room's chat and serial; none without a room (in any state).
  virtual std::optional<RadioRoomView> radio_room() = 0;
  // Stores `clear` in the room when it is still the one with this serial; gives whether the
  // talk must now be stopped (clear is false and the person is talking in that room).
  virtual bool radio_clear_set(std::uint64_t serial, bool clear) = 0;
  // When there is a room and the person is talking: talking off, the press time 0, the press
  // instant none, the change instant now.
  virtual RadioTalkStop radio_talk_stop() = 0;
  // What the microphone is to follow; none without a connected room.
  virtual std::optional<RadioMic> radio_mic_read() = 0;
  // Makes the room's local audio follow the talking flag, and waits for it.
  virtual void radio_mic_set(const RadioMic& mic) = 0;
  // Starts the task that tells the room's participants that the talk ended; does not wait.
  virtual void radio_release_send(std::shared_ptr<RadioRoom> room) = 0;
};

// The form that knows no call (see above): no call, no room, nothing to do. Forms that know
// only a part of the calls derive from it and answer that part.
class CallsPortNone : public CallsPort {
 public:
  std::optional<CallSlotView> call_slot() override;
  bool call_current() override;
  void call_ring(const CallSignal& ring, bool group) override;
  void call_busy(const CallSignal& ring) override;
  void call_accepted(std::uint64_t serial) override;
  void call_finish(std::uint64_t serial, std::string_view reason) override;
  void call_end_any() override;
  void group_call_gain(std::string_view chat, std::string_view room_name) override;
  void group_call_lose(std::string_view chat) override;
  std::vector<MediaKeyHeld> media_keys() override;
  Result<std::string> media_key_derive(std::string_view chat, std::string_view context) override;
  void media_key_set(std::uint64_t serial, std::string_view key) override;
  void on_air_elsewhere(std::string_view chat) override;
  void call_watch() override;
  std::vector<EndedCall> ended_calls_take() override;
  void active_call_check() override;
  void call_view_sync() override;
  std::optional<RadioRoomView> radio_room() override;
  bool radio_clear_set(std::uint64_t serial, bool clear) override;
  RadioTalkStop radio_talk_stop() override;
  std::optional<RadioMic> radio_mic_read() override;
  void radio_mic_set(const RadioMic& mic) override;
  void radio_release_send(std::shared_ptr<RadioRoom> room) override;
};

std::shared_ptr<CallsPort> calls_port_none();

// Whether nobody in the chat's group is held (identity check, taking the Messenger lock).
using ChatGroupCheck = std::function<bool(std::string_view chat)>;

// Stops the person talking on the walkie-talkie: the talk state is cleared; in a connected
// room the microphone follows and the others are told, without waiting for them.
void radio_release_now(CallsPort& port);

// Makes the room's microphone follow the talking flag, one change at a time (a process-wide
// microphone lock, taken before the calls lock and let go after it).
void radio_mic_apply(CallsPort& port);

// Re-checks the walkie-talkie room and the running call against the chat's held members:
// the room's clear flag follows `group_check` of its chat and a talk in a room that is no
// longer clear stops; a call that is placed, connecting or active (not one that only rings
// here) in a chat that is not clear ends with "blocked". Run whenever held members may have
// changed; without the calls lock and the Messenger lock held.
void blocked_chat_guard(CallsPort& port, const ChatGroupCheck& group_check);

}  // namespace melvok_desktop::calls
