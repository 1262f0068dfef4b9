// The call state view (see call_state.hpp).
#include "calls/call_state.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calls/call_end.hpp"
#include "calls/call_watch.hpp"
#include "calls/calls_state.hpp"
#include "chat/chat_list.hpp"
#include "messages/locked_readers.hpp"
#include "shell/window_ops.hpp"

namespace melvok_desktop::calls {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// How long the reason of the last end is shown.
constexpr auto kEndedShown = 3s;
constexpr std::string_view kShareSuffix = "/screen";

// One remote video tile without its picture bytes, so the JSON can be built after the lock is
// released.
struct Screen {
  std::string id;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint64_t n = 0;
};

// The slot's fields as the view shows them, copied under the lock.
struct Seen {
  bool call = false;
  std::uint64_t serial = 0;
  std::string phase = "none";
  std::string chat;
  std::uint64_t seconds = 0;
  bool muted = false;
  bool encrypted = false;
  std::optional<std::string> ended;
  bool joined_muted = false;
  bool group = false;
  bool room_same = false;  // the slot's room is the one whose people were counted
  std::vector<std::string> ongoing;
  bool video = false;
  bool camera = false;
  std::vector<Screen> screens;
  bool in_room = false;
  bool sharing = false;
  bool choosing = false;
};

// The user is the key up to its first dot, or the whole key when it has none: "u1.2/screen" gives
// user "u1" with share true, "u1" gives "u1" with share false.
Json screen_json(const Screen& s) {
  Json j = Json::object();
  j["id"] = s.id;
  const auto dot = s.id.find('.');
  j["user"] = dot == std::string::npos ? s.id : s.id.substr(0, dot);
  j["w"] = s.w;
  j["h"] = s.h;
  j["n"] = s.n;
  j["share"] = std::string_view(s.id).ends_with(kShareSuffix);
  return j;
}

// The caller holds the calls lock. This is more than a read: it drops stale group calls and may
// use up the joined-muted notice.
Seen seen_locked(CallsData& d, const CallAsker& asker, std::uint64_t counted_serial, bool counted) {
  Seen s;
  const Instant now = calls_now();
  // The limit is exclusive: an end 2.9 s ago is still reported, one exactly 3 s ago is not. An end
  // stamped later than now counts as fresh. This runs before the slot is looked at, so the reason
  // shows with or without a new call.
  if (d.last_end_at && (now < *d.last_end_at || now - *d.last_end_at < kEndedShown)) s.ended = d.last_end_reason;

  // Testing the order first keeps an entry whose stamp lies ahead of now.
  std::erase_if(d.group_calls, [&](const auto& entry) {
    const Instant seen_at = entry.second.second;
    return now >= seen_at && now - seen_at >= std::chrono::seconds(kGroupCallFreshSeconds);
  });
  // Points into the slot, so it is good only while the lock is held.
  const std::string* own_chat = d.call ? &d.call->chat : nullptr;
  s.ongoing.reserve(d.group_calls.size());
  for (const auto& [chat, entry] : d.group_calls) {
    if (own_chat && chat == *own_chat) continue;
    s.ongoing.push_back(chat);
  }

  // Without a call the remaining fields keep their defaults: phase "none", 0 seconds and no
  // screens, even if pictures are still stored.
  if (!d.call) return s;
  const CallSlot& call = *d.call;
  s.call = true;
  s.serial = call.serial;
  s.phase = std::string(call_phase_word(call.phase));
  s.chat = call.chat;
  s.seconds = call.connected_at ? whole_seconds(*call.connected_at, now) : 0;
  s.muted = call.muted;
  s.encrypted = call.encrypted;
  // Resetting makes the notice one-time. A window that does not show the call must leave it in
  // place, or the window that does would never get it.
  if (d.joined_muted && *d.joined_muted == call.serial && asker.shows_call) {
    d.joined_muted.reset();
    s.joined_muted = true;
  }
  s.group = call.group;
  s.video = call.video;
  s.in_room = call.room.has_value();
  // If people were counted for serial 7 and the slot now holds 8, this is false and the count is
  // discarded.
  s.room_same = counted && s.in_room && counted_serial == call.serial;
  if (call.room) {
    s.camera = call.room->camera != nullptr;
    s.sharing = call.room->screen.has_value();
  }
  // A picker left from another serial does not count, and a running share takes precedence over
  // choosing.
  s.choosing = !s.sharing && d.picker.has_value() && d.picker_serial == call.serial;
  s.screens.reserve(d.pictures.size());
  for (const auto& [key, picture] : d.pictures) s.screens.push_back(Screen{key, picture.w, picture.h, picture.n});
  return s;
}

}  // namespace

CallAsker call_asker_of(shell::WindowOps* windows, std::string_view label) {
  if (windows == nullptr) return CallAsker{label == "call" || label == "main", false};
  CallAsker asker;
  if (label == "call") {
    asker.shows_call = true;
  } else if (label == "main") {
    // An unknown visibility counts as not visible, so the main window then shows the call.
    asker.shows_call = !windows->visible("call").value_or(false);
  }
  asker.popped = windows->exists("callshare");
  return asker;
}

Json call_state_view(const Calls& calls, const CallCtx& ctx, const CallAsker& asker) {
  std::shared_ptr<rtc::Room> room;
  std::string own_id;
  std::uint64_t room_serial = 0;
  {
    std::lock_guard lock(calls.shared->mutex);
    const auto& call = calls.shared->call;
    if (call && call->room && call->room->room) {
      // The copied pointer keeps the room alive once the lock is released, even if the call ends
      // during the count.
      room = call->room->room;
      own_id = call->room->own_id;
      // Stays 0 when there is no room to count, which the second pass reads as "not counted".
      room_serial = call->serial;
    }
  }
  std::size_t people = 0;
  if (room) {
    people = room_people(*room, own_id).size();
    // Lets go of the room outside the lock, since this may be the last reference to it.
    room.reset();
  }

  Seen s;
  {
    std::lock_guard lock(calls.shared->mutex);
    s = seen_locked(*calls.shared, asker, room_serial, room_serial != 0);
  }
  // The people counted belong to another call than the one now in the slot.
  if (!s.room_same) people = 0;
  // The duress view shows nothing of the chats it hides.
  std::erase_if(s.ongoing, [&](const std::string& chat) {
    return ctx.messenger ? messages::duress_hides_chat(*ctx.messenger, ctx.layout, ctx.keys, chat)
                         : chat::duress_hides(chat);
  });
  // The source map is unordered; sorting keeps the list stable from one poll to the next.
  std::sort(s.ongoing.begin(), s.ongoing.end());
  // The pictures are kept by key, so in byte order already; sorting again keeps that promise
  // should the record's map change.
  std::sort(s.screens.begin(), s.screens.end(), [](const Screen& a, const Screen& b) { return a.id < b.id; });

  Json j = Json::object();
  j["phase"] = s.phase;
  j["conversation"] = s.chat;
  j["seconds"] = s.seconds;
  j["muted"] = s.muted;
  j["encrypted"] = s.encrypted;
  j["ended"] = s.ended ? Json(*s.ended) : Json(nullptr);
  j["joined_muted"] = s.joined_muted;
  j["group"] = s.group;
  j["people"] = people;
  j["ongoing"] = s.ongoing;
  j["video"] = s.video;
  j["camera"] = s.camera;
  Json screens = Json::array();
  for (const Screen& screen : s.screens) screens.push_back(screen_json(screen));
  j["screens"] = std::move(screens);
  j["in_room"] = s.in_room;
  j["can_share"] = false;
  j["sharing"] = s.sharing;
  j["choosing"] = s.choosing;
  j["popped"] = asker.popped;
  return j;
}

Json call_state_poll(const Calls& calls, const CallCtx& ctx, const CallAsker& asker) {
  // Runs first so that this poll's view already reflects a call ended for passing its limit. The
  // watch takes the calls lock itself, so the caller must not hold it.
  call_watch(calls, ctx);
  return call_state_view(calls, ctx, asker);
}

}  // namespace melvok_desktop::calls
