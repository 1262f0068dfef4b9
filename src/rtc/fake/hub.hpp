#pragma once
// An in-process room hub for tests of the calls code. One `Hub` per test holds any number of
// named rooms. Program instances join through `hub.connector(identity)`, a `Connector` whose
// rooms are local rooms of that identity; scripted participants are driven by the test
// through `hub.participant(room, identity)`. Several local rooms in the same named room see
// each other as remote participants, so two program instances in one test process meet.
//
// Which room a connect joins: the url's query `room=<name>` when it has one (such as
// "wss://hub/rtc?room=call-1"), else the `room` claim of a JWT token (a room pass of the
// development service: its payload is read, its signature is not checked), else a token of
// the form "room:<name>". As whom: the connector's identity, or, for a connector made without
// one, the JWT's `sub` claim, so several program instances of one process can share one
// installed connector. Without a room or an identity the connect is refused with "bad_token".
//
// What a local room sees (auto-subscribe on, the default):
// - at its join, for each publication already in the room: TrackSubscribed (no
//   ParticipantConnected and no TrackPublished for those already there: they are in the first
//   `remote_participants` snapshot);
// - a participant joining: ParticipantConnected; each later publication: TrackPublished, then
//   TrackSubscribed; mute changes: TrackMuted / TrackUnmuted;
// - an unpublish: TrackUnsubscribed (when subscribed; its frame stream ends), then
//   TrackUnpublished;
// - a participant leaving or dropped: for each of its publications TrackUnsubscribed (when
//   subscribed) and TrackUnpublished, then ParticipantDisconnected;
// - data: DataReceived with the sender's identity, to everyone but the sender or to the named
//   destinations;
// - encryption: once a remote participant has a publication, EncryptionStateChanged for it
//   (and again on every change): ok when its frame key at its current key index equals the
//   local key provider's key at that index, missing_key when the local ring holds none there,
//   decryption_failed otherwise (also when the remote has no key at all). It is worked out
//   again when either side's key provider changes (the hub looks every few milliseconds).
//   Rooms without a key provider get no such events;
// - `close()`: Disconnected{"closed"}, then the queue ends; `hub.disconnect_room`: Disconnected
//   with the given reason in every local room of that room.
// Frames reach a local room's FrameStream only while it is subscribed, the publication is not
// muted and its encryption state for the sender is ok (or neither side has a key provider): a
// frame that would not open never reaches the decoder.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc::fake {

struct Core;
class Hub;

// A data packet as the hub carried it (from a local room or a script).
struct DataPacket {
  std::string from;
  std::string topic;
  std::vector<std::uint8_t> payload;
  bool reliable = true;
  std::vector<std::string> destinations;
  bool operator==(const DataPacket&) const = default;
};

// One switch of a local room's sound devices that succeeded.
struct DeviceSwitch {
  std::string identity;
  bool recording = true;  // false: playout
  std::size_t index = 0;
  bool operator==(const DeviceSwitch&) const = default;
};

// The connector of one program instance: every room it makes joins as `identity`.
class FakeConnector final : public Connector {
 public:
  FakeConnector(std::shared_ptr<Core> core, std::string identity);
  Result<std::shared_ptr<Room>> connect(std::string_view url, std::string_view token, RoomOptions options) override;
  Result<std::shared_ptr<void>> warm() override;
  const std::string& identity() const { return identity_; }

 private:
  std::shared_ptr<Core> core_;
  std::string identity_;
};

// A scripted remote participant of one named room.
class Participant {
 public:
  Participant(std::shared_ptr<Core> core, std::string room, std::string identity);
  const std::string& identity() const { return identity_; }
  const std::string& room() const { return room_; }

  // Enters the room ("room_full" over the participant limit). Joining again changes nothing.
  Status join();
  // Leaves the room; its publications go with it.
  void leave();
  // Disconnects without saying goodbye (the relay dropped it): the others see the same as
  // for `leave`.
  void drop();
  bool joined() const;

  // A new publication (announced at once when joined, else at the join); its sid.
  std::string publish(TrackKind kind, TrackSource source, std::string name, bool muted = false);
  void unpublish(std::string_view sid);
  void mute(std::string_view sid, bool muted);
  // A decoded frame of one of its video publications, for every local room subscribed to it.
  void push_frame(std::string_view sid, VideoFrame frame);
  // A data packet to every local room (no destinations) or to the named identities.
  void send_data(std::string topic, std::vector<std::uint8_t> payload, std::vector<std::string> destinations = {});
  // Its media key text at `index` (stretched as a KeyProvider does), which becomes its current
  // index.
  void set_key(std::string_view text, int index = 0);

 private:
  std::shared_ptr<Core> core_;
  std::string room_;
  std::string identity_;
};

class Hub {
 public:
  Hub();
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // The connector of one program instance, connecting as `identity` ("userId.deviceId");
  // empty: as the token's `sub` claim says.
  std::shared_ptr<FakeConnector> connector(std::string identity = {});
  // The scripted participant of that identity in that room (the same one on a second call).
  std::shared_ptr<Participant> participant(std::string room, std::string identity);

  // What a member (local room or script) of the room publishes now, in publishing order.
  std::vector<PublicationInfo> published(std::string_view room, std::string_view identity) const;
  // The identities in the room now, in joining order.
  std::vector<std::string> members(std::string_view room) const;
  // Every data packet sent in the room, in order.
  std::vector<DataPacket> data_log(std::string_view room) const;
  // Local rooms currently open with that identity (in any named room).
  std::size_t open_rooms(std::string_view identity) const;

  // Scripted failures; an empty text clears one.
  void fail_connect(std::string text);
  void fail_publish(std::string text);
  void fail_warm(std::string text);
  void fail_microphone(bool fail);  // `microphone()` answers "no microphone"
  void fail_device_switch(std::string text);
  // At most `limit` members in the room (0: no limit); a connect beyond it is "room_full".
  void participant_limit(std::string room, std::size_t limit);
  // Every local room of the room gets Disconnected{reason} and ends.
  void disconnect_room(std::string_view room, std::string reason = "lost");

  // While held, `connect` waits (after counting itself in `connects_waiting`) until released.
  void hold_connect(bool hold);
  std::size_t connects_waiting() const;
  std::size_t connect_calls() const;
  std::size_t warm_calls() const;

  // The sound devices every local room lists, and the switches that succeeded.
  void set_audio_devices(std::vector<AudioDevice> recording, std::vector<AudioDevice> playout);
  std::vector<DeviceSwitch> device_switches() const;

 private:
  std::shared_ptr<Core> core_;
  std::thread key_watch_;
};

}  // namespace melvok_desktop::rtc::fake
