// The walkie-talkie channel's commands and its floor rules (see radio.hpp).
#include "calls/radio.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#include "base/clock.hpp"
#include "calls/call_end.hpp"
#include "calls/radio_ops.hpp"
#include "calls/radio_slot.hpp"
#include "calls/call_ops.hpp"
#include "chat/chat_list.hpp"
#include "chat/ids.hpp"
#include "messages/path_segment.hpp"
#include "messages/sending/send_check.hpp"

namespace melvok_desktop::calls {
namespace {

using Clock = std::chrono::steady_clock;
using commands::Answer;
using commands::Json;

// The calls interface as far as the channel's talk release and microphone need it: the
// shared release and microphone steps (one microphone change at a time) run over it.
class RadioPort final : public CallsPortNone {
 public:
  explicit RadioPort(const Calls& calls) : calls_(calls) {}
  bool call_current() override { return calls_.call_current(); }
  std::optional<RadioRoomView> radio_room() override { return radio_room_view(calls_); }
  // The `calls::` prefix is needed here and below: inside the class the bare name would find this
  // member instead of the free function.
  bool radio_clear_set(std::uint64_t serial, bool clear) override { return calls::radio_clear_set(calls_, serial, clear); }
  RadioTalkStop radio_talk_stop() override { return calls::radio_talk_stop(calls_); }
  std::optional<RadioMic> radio_mic_read() override { return calls::radio_mic_read(calls_); }
  void radio_mic_set(const RadioMic& mic) override { calls::radio_mic_set(mic); }
  void radio_release_send(std::shared_ptr<RadioRoom> room) override { calls::radio_release_send(std::move(room)); }

 private:
  // Only a reference, so a port must not outlive the `Calls` it was made from; the functions below
  // build theirs on the stack for a single step.
  const Calls& calls_;
};

// Floor messages leave one at a time in the order they were given, so a quick press and
// release never reach the others as a release followed by a claim.
class DataSender {
 public:
  // Only the call that finds `running_` false starts a drain. A release queued while the claim
  // before it is still being sent is just appended, and the same drain sends it next.
  void send(std::shared_ptr<rtc::Room> room, std::string payload) {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(std::move(room), std::move(payload));
      if (running_) return;
      running_ = true;
    }
    runtime().blocking().submit([this] { drain(); });
  }

 private:
  // `running_` is cleared under the same lock that saw the queue empty. A message added before
  // that is picked up by this loop, and one added after it starts a new drain, so none is left
  // lying. Publishing happens outside the lock, so `send` does not wait for the room.
  void drain() {
    for (;;) {
      std::pair<std::shared_ptr<rtc::Room>, std::string> next;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          running_ = false;
          return;
        }
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(next.second.data());
      // The result is not used: a room that is gone has nobody to tell.
      (void)next.first->publish_data(std::span<const std::uint8_t>(bytes, next.second.size()), kRadioTopic, true);
    }
  }
  // Guards both `queue_` and `running_`, which must change together.
  std::mutex mutex_;
  std::deque<std::pair<std::shared_ptr<rtc::Room>, std::string>> queue_;
  bool running_ = false;
};

DataSender& data_sender() {
  static DataSender* sender = new DataSender();  // lives as long as the process's pool
  return *sender;
}

// An absent key, a value that is no string and a `j` that is no object all read as empty text, so
// callers can compare the result without checking the answer's shape first.
std::string text_of(const nlohmann::json& j, std::string_view key) {
  if (!j.is_object()) return {};
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

// 0 stands for no limit: `radio_watch` then does not end the talk by time, and the state view
// reports 0 seconds left.
bool radio_limit_allowed(std::uint64_t seconds) { return seconds == 0 || seconds == 30 || seconds == 60 || seconds == 90; }

// Whatever is missing, of the wrong type or outside the allowed set gives the default: a
// `pttLimit` of 60 is taken, while 45, -30, "60" and 60.0 are not. The signed branch is there
// because a JSON value built from a signed C++ integer is not stored as unsigned.
std::uint64_t radio_limit_read(const nlohmann::json& answer) {
  if (!answer.is_object()) return kRadioLimitDefault;
  const auto perms = answer.find("permissions");
  if (perms == answer.end() || !perms->is_object()) return kRadioLimitDefault;
  const auto limit = perms->find("pttLimit");
  if (limit == perms->end()) return kRadioLimitDefault;
  std::uint64_t value = 0;
  if (limit->is_number_unsigned()) {
    value = limit->get<std::uint64_t>();
  } else if (limit->is_number_integer()) {
    const auto v = limit->get<std::int64_t>();
    if (v < 0) return kRadioLimitDefault;
    value = static_cast<std::uint64_t>(v);
  } else {
    return kRadioLimitDefault;
  }
  return radio_limit_allowed(value) ? value : kRadioLimitDefault;
}

// The rest after the prefix must be one whole positive number: "17" and "+17" give 17, while "",
// "+-17", "17x", "0", "-5" and a number too large for 64 bits give none.
std::optional<std::int64_t> radio_claim_read(std::string_view payload) {
  if (!payload.starts_with(kRadioClaimPrefix)) return std::nullopt;
  std::string_view digits = payload.substr(kRadioClaimPrefix.size());
  // from_chars takes a "-" but no "+"; a "+" is allowed once, in front of digits.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-') || digits.starts_with('+')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value <= 0) return std::nullopt;
  return value;
}

// The ids of other users who have at least one unmuted audio track. One's own user id is skipped
// for every participant that carries it. A user present twice in the room is listed once; `unique`
// drops only neighbours, so the sort must come first.
std::vector<std::string> room_on_air(const rtc::Room& room, std::string_view own_id) {
  std::vector<std::string> users;
  for (const rtc::ParticipantInfo& p : room.remote_participants()) {
    const std::string_view user = rtc::identity_user(p.identity);
    if (user.empty() || user == own_id) continue;
    const bool live = std::any_of(p.publications.begin(), p.publications.end(), [](const rtc::PublicationInfo& pub) {
      return pub.kind == rtc::TrackKind::audio && !pub.muted;
    });
    if (live) users.emplace_back(user);
  }
  std::sort(users.begin(), users.end());
  users.erase(std::unique(users.begin(), users.end()), users.end());
  return users;
}

// Returns as soon as the message is queued and does not report whether it was sent. A null room is
// dropped here because the drain uses the pointer unchecked.
void radio_data_send(std::shared_ptr<rtc::Room> room, std::string payload) {
  if (!room) return;
  data_sender().send(std::move(room), std::move(payload));
}

// Change the slot first, then call this: no wanted state is passed in, so it has to come through
// the port.
void radio_mic_follow(const Calls& calls) {
  RadioPort port(calls);
  radio_mic_apply(port);
}

void radio_off_air(const Calls& calls) {
  RadioPort port(calls);
  radio_release_now(port);
}

// Takes the floor in three steps: copy the room and serial under the lock, ask the room who is on
// air without it, then lock again and decide. True means this side is talking, false that the
// floor is taken, and an error that there is no usable channel.
Result<bool> radio_on_air(const Calls& calls, const RadioAnnounce& announce) {
  std::shared_ptr<RadioRoomHandle> room;
  std::string own_id;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(calls.shared->mutex);
    const auto& slot = calls.shared->radio;
    if (!slot) return fail("no_channel");
    // Tested before `open`, so a channel that fails both reports the identity and not the
    // connection.
    if (!slot->identity_ok) return fail("identity_held");
    if (!slot->open) return fail("not_connected");
    room = slot->open->room;
    own_id = slot->open->own_id;
    serial = slot->serial;
  }
  const std::vector<std::string> on_air = room_on_air(*room->room, own_id);
  std::int64_t claim = 0;
  std::string chat;
  bool announce_now = false;
  {
    std::lock_guard lock(calls.shared->mutex);
    auto& slot = calls.shared->radio;
    // Another channel in the meantime: the room asked is not its room.
    if (!slot || slot->serial != serial) return fail("no_channel");
    if (!slot->open) return fail("not_connected");
    // A second press while talking changes nothing: the talk time is not restarted and no new
    // claim is sent.
    if (slot->talking) return true;
    // A claim can be known while no unmuted track is seen yet, and a track can be live without a
    // claim, so the floor is free only when both lists are empty.
    if (!on_air.empty() || !slot->claims.empty()) {
      slot->busy = true;
      return false;
    }
    const Instant now = Clock::now();
    // The same number goes out after the claim prefix below, so what the others receive matches
    // what the slot keeps.
    slot->own_claim = now_ms();
    slot->talking = true;
    slot->busy = false;
    slot->talk_started = now;
    slot->last_activity = now;
    // Announces at most once in 60 seconds per slot: of presses at 0, 20 and 61 s, the first and
    // third announce. The time is noted under the lock, so two presses cannot both decide to
    // announce.
    if (!slot->last_announced || now - *slot->last_announced > std::chrono::seconds(60)) {
      slot->last_announced = now;
      announce_now = true;
    }
    claim = slot->own_claim;
    chat = slot->conversation;
  }
  // From here on the lock is free, because the microphone step and the announcement may take time.
  // The slot already says `talking`, which the microphone step relies on.
  radio_mic_follow(calls);
  radio_data_send(room->room, std::string(kRadioClaimPrefix) + std::to_string(claim));
  if (announce_now && announce) announce(chat);
  return true;
}

// The result tells whether this side is on air afterwards, so false can mean either a release or a
// busy floor. The state is read under one lock and acted on after it; `radio_on_air` checks again
// for itself.
Result<bool> radio_flip(const Calls& calls, const RadioAnnounce& announce) {
  bool talking = false;
  {
    std::lock_guard lock(calls.shared->mutex);
    talking = calls.shared->radio && calls.shared->radio->talking;
  }
  if (talking) {
    radio_off_air(calls);
    return false;
  }
  return radio_on_air(calls, announce);
}

// One round of the time rules: a talk that has reached its limit is released, and a channel
// without activity for more than 30 minutes is ended. It only looks at the moment of the call, so
// it has to be called again and again.
void radio_watch(const Calls& calls) {
  bool over = false;
  bool idle = false;
  std::shared_ptr<RadioRoomHandle> room;
  std::string own_id;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(calls.shared->mutex);
    const auto& slot = calls.shared->radio;
    if (!slot) return;
    const Instant now = Clock::now();
    if (slot->talking && slot->limit != 0 && slot->talk_started) {
      // A clock that reads earlier than the start counts as no time gone.
      const auto gone = now < *slot->talk_started
                            ? 0
                            : std::chrono::duration_cast<std::chrono::seconds>(now - *slot->talk_started).count();
      // Whole seconds are compared: with a limit of 30, a talk of 29.9 s counts as 29 and goes on,
      // and at 30 s it is over.
      over = static_cast<std::uint64_t>(gone) >= slot->limit;
    }
    // Needs `!talking`, so a long talk is not taken for idleness. The first comparison keeps a
    // `last_activity` later than `now` from counting.
    idle = !slot->talking && now > slot->last_activity && now - slot->last_activity > std::chrono::seconds(1800);
    if (slot->open) {
      room = slot->open->room;
      own_id = slot->open->own_id;
    }
    serial = slot->serial;
  }
  if (over) {
    radio_off_air(calls);
    return;
  }
  // Without an open room nobody can be asked who is talking, so a channel still connecting is not
  // ended for idleness.
  if (!idle || !room) return;
  // Somebody else talking keeps the channel alive even if this side has been quiet for the whole
  // time.
  if (!room_on_air(*room->room, own_id).empty()) return;
  {
    // Ends only the channel that was found idle, and only while it still is.
    std::lock_guard lock(calls.shared->mutex);
    const auto& slot = calls.shared->radio;
    if (!slot || slot->serial != serial || slot->talking) return;
  }
  radio_end(calls);
}

// The serial drawn here marks this join. The service is asked without the lock, and after the
// waits the serial is compared, so a join that has been overtaken stops without touching the newer
// channel. Being overtaken by another join or by a leave counts as success, while a call in
// progress gives "in_a_call".
Status radio_join_run(const Calls& calls, const std::string& chat, RadioJoinSteps& steps) {
  if (auto allowed = steps.allowed(chat); !allowed) return allowed;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(calls.shared->mutex);
    auto& d = *calls.shared;
    if (d.call) return fail("in_a_call");
    // Joining the channel one is already in succeeds and leaves it as it is.
    if (d.radio && d.radio->conversation == chat) return {};
    // Drawn before the old channel is ended and the service is asked, so that any later join gets
    // a higher number and this one can see it.
    serial = ++d.next_serial;
    d.on_air_elsewhere.erase(chat);
  }
  radio_end(calls);

  std::uint64_t limit = kRadioLimitDefault;
  bool may_set_limit = false;
  // A chat the service cannot tell about still gets its channel, with the usual limit.
  if (auto got = steps.chat_get(chat); got && got->status == 200) {
    limit = radio_limit_read(got->body);
    // In a direct chat either side may set the limit; elsewhere only an admin. If the chat could
    // not be read, the right stays off.
    may_set_limit = text_of(got->body, "kind") == "direct" || text_of(got->body, "myRole") == "admin";
  }
  {
    std::lock_guard lock(calls.shared->mutex);
    auto& d = *calls.shared;
    // A newer join or a call took over meanwhile: this join has nothing left to open.
    if (d.call) return fail("in_a_call");
    if (d.next_serial != serial) return {};
    auto slot = std::make_shared<RadioSlot>();
    slot->conversation = chat;
    slot->last_activity = Clock::now();
    slot->serial = serial;
    slot->limit = limit;
    slot->may_set_limit = may_set_limit;
    // The slot is stored without a room, which the state view shows as "connecting" while the pass
    // is being fetched.
    d.radio = std::move(slot);
  }
  std::string own_id = steps.user_id();
  Result<RoomPass> pass = steps.pass(chat);
  if (!pass) {
    std::lock_guard lock(calls.shared->mutex);
    // Only this join's own slot is removed; a newer channel that took its place stays.
    if (calls.shared->radio && calls.shared->radio->serial == serial) calls.shared->radio.reset();
    return fail(pass.error());
  }
  const bool clear = steps.group_check(chat);
  {
    std::lock_guard lock(calls.shared->mutex);
    auto& slot = calls.shared->radio;
    if (!slot || slot->serial != serial) return {};
    slot->media_key = pass->media_key;
    // A failed check does not stop the session from starting, but `radio_on_air` refuses to talk
    // with "identity_held" while this is false.
    slot->identity_ok = clear;
  }
  // The parts of the pass are moved out only now: `media_key` had to be copied into the slot
  // first, as the move would leave nothing to copy.
  steps.session_start(RadioSessionStart{std::move(pass->url), std::move(pass->token), std::move(pass->media_key),
                                        std::move(own_id), calls, serial});
  return {};
}

// The limit that counts is the one read from the server's answer, not the one asked for; an answer
// without a usable value gives the default. The request runs without the lock.
Result<std::uint64_t> radio_limit_run(const Calls& calls, std::uint64_t seconds, const RadioLimitPatch& patch) {
  std::string chat;
  {
    std::lock_guard lock(calls.shared->mutex);
    if (!calls.shared->radio) return fail("no_channel");
    chat = calls.shared->radio->conversation;
  }
  if (!radio_limit_allowed(seconds)) return fail("no such limit");
  Result<service::ApiAnswer> answer = patch(chat, seconds);
  if (!answer) return fail(answer.error());
  if (answer->status == 200) {
    const std::uint64_t limit = radio_limit_read(answer->body);
    std::lock_guard lock(calls.shared->mutex);
    // Matched by chat and not by serial: a channel left and joined again meanwhile still gets the
    // new limit, while one of another chat does not.
    if (calls.shared->radio && calls.shared->radio->conversation == chat) calls.shared->radio->limit = limit;
    return limit;
  }
  if (text_of(answer->body, "code") == "admin_only") return fail("admin_only");
  return fail("the server did not change the limit (" + std::to_string(answer->status) + ")");
}

// Works in two locked parts with the room queries between them, so the lock is not held while the
// room is asked. The slot may change in that gap, which is why its serial is compared before the
// people found are used.
nlohmann::ordered_json radio_state_view(const Calls& calls) {
  const Instant now = Clock::now();
  std::vector<std::string> elsewhere;
  std::shared_ptr<RadioRoomHandle> room;
  std::string own_id;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(calls.shared->mutex);
    auto& d = *calls.shared;
    // Reading the state also clears out old entries, those 60 seconds old or more. An entry dated
    // later than `now` is kept.
    std::erase_if(d.on_air_elsewhere, [&](const auto& entry) {
      return entry.second <= now && now - entry.second >= std::chrono::seconds(60);
    });
    // Points into the slot, so it is valid only inside this locked block.
    const std::string* own_chat = d.radio ? &d.radio->conversation : nullptr;
    for (const auto& [chat, at] : d.on_air_elsewhere) {
      if (own_chat && chat == *own_chat) continue;
      // The duress view shows nothing of the chats it hides.
      if (chat::duress_hides(chat)) continue;
      elsewhere.push_back(chat);
    }
    if (d.radio && d.radio->open) {
      room = d.radio->open->room;
      own_id = d.radio->open->own_id;
      serial = d.radio->serial;
    }
  }
  // Gives a fixed order that does not depend on how the map is walked.
  std::sort(elsewhere.begin(), elsewhere.end());
  std::vector<std::string> on_air;
  std::size_t present = 0;
  if (room) {
    on_air = room_on_air(*room->room, own_id);
    present = room_people(*room->room, own_id).size();
  }

  nlohmann::ordered_json view;
  std::lock_guard lock(calls.shared->mutex);
  const auto& slot = calls.shared->radio;
  // A channel whose chat is hidden produces the same fields and values as no channel at all, so
  // the answer does not give it away.
  if (!slot || chat::duress_hides(slot->conversation)) {
    view["phase"] = "none";
    view["conversation"] = "";
    view["talking"] = false;
    view["busy"] = false;
    view["on_air"] = nlohmann::ordered_json::array();
    view["present"] = 0;
    view["limit"] = 0;
    view["may_set_limit"] = false;
    view["left"] = 0;
    view["elsewhere"] = elsewhere;
    return view;
  }
  // The room asked belongs to another slot than the one now there: its people are not this one's.
  if (!room || slot->serial != serial) {
    on_air.clear();
    present = 0;
  }
  // Stays 0 without a limit or a talk start. With a limit of 60 and 12.7 s gone, 12 whole seconds
  // count and 48 are left.
  std::uint64_t left = 0;
  if (slot->talk_started && slot->limit != 0) {
    const Instant later = Clock::now();
    if (later < *slot->talk_started) {
      left = slot->limit;
    } else {
      const auto whole = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(later - *slot->talk_started).count());
      left = whole >= slot->limit ? 0 : slot->limit - whole;
    }
  }
  view["phase"] = slot->open ? "open" : "connecting";
  view["conversation"] = slot->conversation;
  view["talking"] = slot->talking;
  // A refused press sets `busy`, but it shows only while somebody still holds or claims the floor;
  // the flag in the slot is not changed here.
  view["busy"] = slot->busy && (!on_air.empty() || !slot->claims.empty());
  view["on_air"] = on_air;
  view["present"] = present;
  view["limit"] = slot->limit;
  view["may_set_limit"] = slot->may_set_limit;
  view["left"] = left;
  view["elsewhere"] = elsewhere;
  return view;
}

// ---------------------------------------------------------------- the commands

namespace {

// Joining as the program does it: the Messenger's checks, the service, the session on the runtime.
class ProgramJoinSteps final : public RadioJoinSteps {
 public:
  ProgramJoinSteps(Runtime& runtime, std::shared_ptr<messages::Messenger> m, DataLayout layout, service::KeyStore keys)
      : runtime_(runtime), m_(std::move(m)), layout_(std::move(layout)), keys_(std::move(keys)) {}
  Status allowed(const std::string& chat) override {
    auto timer = messages::send_allowed_check(*m_, layout_, keys_, chat);
    if (!timer) return fail(timer.error());
    return {};
  }
  // A failure here does not stop the join: `radio_join_run` then goes on with the default limit.
  Result<service::ApiAnswer> chat_get(const std::string& chat) override {
    auto segment = messages::path_segment(chat);
    if (!segment) return fail(segment.error());
    return service::api_call(layout_.root(), keys_, "GET", "/conversations/" + *segment);
  }
  std::string user_id() override { return chat::own_user_id(keys_).value_or(""); }
  Result<RoomPass> pass(const std::string& chat) override {
    return room_pass_request(CallCtx{m_, layout_, keys_}, chat, "ptt", "ptt");
  }
  bool group_check(const std::string& chat) override { return chat_group_check(CallCtx{m_, layout_, keys_}, chat); }
  void session_start(RadioSessionStart start) override { radio_session_spawn(runtime_, std::move(start)); }

 private:
  Runtime& runtime_;
  std::shared_ptr<messages::Messenger> m_;
  DataLayout layout_;
  service::KeyStore keys_;
};

// The closure owns copies of all it needs, so it can run on a pool thread after the command's
// locals are gone. The result is dropped: a failed announcement does not undo the press.
RadioAnnounce announce_of(std::shared_ptr<messages::Messenger> m, DataLayout layout, service::KeyStore keys) {
  return [m = std::move(m), layout = std::move(layout), keys = std::move(keys)](const std::string& chat) {
    (void)call_signal_send(CallCtx{m, layout, keys}, chat, chat, "ptt", false);
  };
}

Answer bool_answer(const Result<bool>& r) {
  if (!r) return fail(r.error());
  return Json(*r);
}

}  // namespace

boost::asio::awaitable<Answer> cmd_radio_join(commands::Ctx& cx, commands::Sp<messages::Messenger> m,
                                              commands::Sp<Calls> calls, std::string conversation) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  // A chat the duress view hides is no chat here.
  if (chat::duress_hides(conversation)) co_return fail("no_chat");
  // The steps ask the service and wait for it, so the join runs on the blocking pool. They sit
  // behind a shared pointer because the lambda is not `mutable`, yet `radio_join_run` needs them
  // as a non-const reference.
  auto job = [steps = std::make_shared<ProgramJoinSteps>(*cx.sv.runtime, m, *layout, cx.sv.keys), calls,
              conversation = std::move(conversation)]() -> Status {
    return radio_join_run(*calls, conversation, *steps);
  };
  const Status joined = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!joined) co_return fail(joined.error());
  co_return Json(nullptr);
}

boost::asio::awaitable<Answer> cmd_radio_leave(commands::Ctx&, commands::Sp<Calls> calls) {
  radio_end(*calls);
  co_return Json(nullptr);
}

boost::asio::awaitable<Answer> cmd_radio_limit(commands::Ctx& cx, commands::Sp<messages::Messenger>,
                                               commands::Sp<Calls> calls, std::uint64_t seconds) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [calls, seconds, root = layout->root(), keys = cx.sv.keys]() -> Result<std::uint64_t> {
    // Capturing by reference is fine here: `patch` is used only inside this run of the job, which
    // owns `root` and `keys`.
    RadioLimitPatch patch = [&](const std::string& chat, std::uint64_t s) -> Result<service::ApiAnswer> {
      auto segment = messages::path_segment(chat);
      if (!segment) return fail(segment.error());
      const nlohmann::json body{{"pttLimit", s}};
      return service::api_call(root, keys, "PATCH", "/conversations/" + *segment + "/permissions", &body);
    };
    return radio_limit_run(*calls, seconds, patch);
  };
  const Result<std::uint64_t> limit = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!limit) co_return fail(limit.error());
  co_return Json(*limit);
}

boost::asio::awaitable<Answer> cmd_radio_press(commands::Ctx& cx, commands::Sp<messages::Messenger> m,
                                               commands::Sp<Calls> calls) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  // The job holds its own `calls` pointer, which keeps the shared state alive for as long as the
  // pool thread works on it.
  auto job = [calls, announce = announce_of(m, *layout, cx.sv.keys)]() -> Result<bool> {
    return radio_on_air(*calls, announce);
  };
  const Result<bool> on = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return bool_answer(on);
}

// Answers null whether or not anyone was talking, so the page can send a release without knowing
// the state.
boost::asio::awaitable<Answer> cmd_radio_release(commands::Ctx& cx, commands::Sp<Calls> calls) {
  auto job = [calls]() -> bool {
    radio_off_air(*calls);
    return true;
  };
  (void)co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return Json(nullptr);
}

boost::asio::awaitable<Answer> cmd_radio_state(commands::Ctx&, commands::Sp<Calls> calls) {
  co_return Json(radio_state_view(*calls));
}

// Answers with the state after the switch: true when now on air, false when released or when the
// floor was busy.
boost::asio::awaitable<Answer> cmd_radio_toggle(commands::Ctx& cx, commands::Sp<messages::Messenger> m,
                                                commands::Sp<Calls> calls) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [calls, announce = announce_of(m, *layout, cx.sv.keys)]() -> Result<bool> {
    return radio_flip(*calls, announce);
  };
  const Result<bool> on = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return bool_answer(on);
}

}  // namespace melvok_desktop::calls
