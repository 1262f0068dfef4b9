/*
 * Lets code that works through mc::CallsPort run without media or threads; nothing here locks. A
 * test fills the public fields, runs its code and compares the log. Calls and radio channels draw
 * their serials from one counter, and an operation that names a serial changes the state only if
 * that serial is the one now held, so a late one cannot touch a successor. It is logged either
 * way, while plain reads leave no line.
 */
#pragma once
// A calls interface for tests: it keeps a call slot and a walkie-talkie room of its own, acts
// on them the way the calls state would (a ring fills an empty slot, a finish with the slot's
// serial empties it), and writes down every operation it was asked for, in order, as one line
// of text each.
#include <cstdint>
#include <functional>
#include <utility>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/calls_port.hpp"

namespace calls_test {

namespace mc = melvok_desktop::calls;

// The name is how a room shows in the log. The port casts every room it is given back to this
// type, so a test must not pass in another kind.
struct TestRoom final : mc::RadioRoom {
  explicit TestRoom(std::string n) : name(std::move(n)) {}
  std::string name;
};
struct TestTrack final : mc::RadioTrack {};

struct TestRadio {
  std::string chat;
  std::uint64_t serial = 0;
  bool connected = false;
  bool talking = false;
  bool clear = true;
  std::int64_t press_time = 0;
  // When false, radio_mic_read gives a connected room without a track.
  bool track = true;
};

class RecordingCallsPort : public mc::CallsPort {
 public:
  std::vector<std::string> log;
  std::optional<mc::CallSlotView> slot;
  std::optional<TestRadio> radio;
  std::uint64_t next_serial = 0;
  std::vector<mc::MediaKeyHeld> keys;
  std::map<std::string, std::string> derived;  // context → the key the group gives now
  std::vector<mc::EndedCall> ended;
  // Runs inside `radio_mic_set`: lets a test look at what holds meanwhile.
  std::function<void()> during_mic_set;

  // A call in the slot, with the next serial.
  std::uint64_t call_put(std::string chat, std::string call_id, mc::CallPhase phase) {
    // Counts up before use, so the first serial is 1 and 0 is free to mean none. A call already in
    // the slot is overwritten.
    slot = mc::CallSlotView{std::move(chat), std::move(call_id), phase, ++next_serial};
    return next_serial;
  }
  std::uint64_t radio_put(std::string chat, bool connected, bool talking) {
    radio = TestRadio{std::move(chat), ++next_serial, connected, talking, true, talking ? 1000 : 0};
    return next_serial;
  }

  std::optional<mc::CallSlotView> call_slot() override { return slot; }
  bool call_current() override { return slot.has_value(); }
  void call_ring(const mc::CallSignal& ring, bool group) override {
    log.push_back("ring " + ring.chat + " " + ring.call_id + (ring.video ? " video" : "") + (group ? " group" : ""));
    // With a call in the slot the ring is only logged, and the call there stays as it is.
    if (!slot) call_put(ring.chat, ring.call_id, mc::CallPhase::incoming);
  }
  void call_busy(const mc::CallSignal& ring) override { log.push_back("busy " + ring.chat + " " + ring.call_id); }
  void call_accepted(std::uint64_t serial) override {
    log.push_back("accepted " + std::to_string(serial));
    if (slot && slot->serial == serial) slot->phase = mc::CallPhase::active;
  }
  void call_finish(std::uint64_t serial, std::string_view reason) override {
    log.push_back("finish " + std::to_string(serial) + " " + std::string(reason));
    // With call 2 in the slot, a finish for serial 1 is logged but leaves call 2 in place.
    if (slot && slot->serial == serial) slot.reset();
  }
  void call_end_any() override {
    log.push_back("end_any");
    slot.reset();
  }
  void group_call_gain(std::string_view chat, std::string_view room) override {
    log.push_back("group_gain " + std::string(chat) + " " + std::string(room));
  }
  void group_call_lose(std::string_view chat) override { log.push_back("group_lose " + std::string(chat)); }
  std::vector<mc::MediaKeyHeld> media_keys() override { return keys; }
  melvok_desktop::Result<std::string> media_key_derive(std::string_view chat, std::string_view context) override {
    log.push_back("derive " + std::string(chat) + " " + std::string(context));
    // Looked up by context alone; the chat appears only in the log.
    const auto it = derived.find(std::string(context));
    if (it == derived.end()) return melvok_desktop::fail("not_in_chat_yet");
    return it->second;
  }
  void media_key_set(std::uint64_t serial, std::string_view key) override {
    log.push_back("key_set " + std::to_string(serial) + " " + std::string(key));
  }
  void on_air_elsewhere(std::string_view chat) override { log.push_back("on_air " + std::string(chat)); }
  void call_watch() override { log.push_back("watch"); }
  // Hands the list over once: a second take gets an empty one until the test adds more.
  std::vector<mc::EndedCall> ended_calls_take() override { return std::exchange(ended, {}); }
  void active_call_check() override { log.push_back("active_check"); }
  void call_view_sync() override { log.push_back("view_sync"); }

  std::optional<mc::RadioRoomView> radio_room() override {
    if (!radio) return std::nullopt;
    return mc::RadioRoomView{radio->chat, radio->serial};
  }
  bool radio_clear_set(std::uint64_t serial, bool clear) override {
    log.push_back("clear " + std::to_string(serial) + (clear ? " true" : " false"));
    if (!radio || radio->serial != serial) return false;
    radio->clear = clear;
    // True only if clearance was taken away in the middle of talking. The talking itself goes on
    // until radio_talk_stop is called.
    return !clear && radio->talking;
  }
  mc::RadioTalkStop radio_talk_stop() override {
    // Nothing is logged when nobody was talking, so a talk_stop line proves that talk was really
    // cut.
    if (!radio || !radio->talking) return {};
    radio->talking = false;
    radio->press_time = 0;
    log.push_back("talk_stop");
    // Talk is cut in a channel still connecting too, but there is no room to hand back.
    if (!radio->connected) return {true, nullptr};
    return {true, std::make_shared<TestRoom>("room" + std::to_string(radio->serial))};
  }
  std::optional<mc::RadioMic> radio_mic_read() override {
    if (!radio || !radio->connected) return std::nullopt;
    mc::RadioMic mic;
    // Made anew on each call, so rooms are to be compared by name and not by pointer: serial 3
    // gives room3 each time.
    mic.room = std::make_shared<TestRoom>("room" + std::to_string(radio->serial));
    if (radio->track) mic.track = std::make_shared<TestTrack>();
    mic.talking = radio->talking;
    return mic;
  }
  void radio_mic_set(const mc::RadioMic& mic) override {
    // The room must be set, as it is dereferenced here; the track may be empty.
    log.push_back("mic " + static_cast<const TestRoom&>(*mic.room).name + (mic.track ? " track" : " no-track") + (mic.talking ? " on" : " off"));
    // Runs after the line is logged, so the hook already finds this mic line at the end of the
    // log.
    if (during_mic_set) during_mic_set();
  }
  void radio_release_send(std::shared_ptr<mc::RadioRoom> room) override { log.push_back("release " + static_cast<const TestRoom&>(*room).name); }
};

}  // namespace calls_test
