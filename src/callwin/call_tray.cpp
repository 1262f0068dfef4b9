/*
 * Keeps a tray icon and menu in step with the current call and carries out what the person picks
 * there or with the mute key. `call_tray_sync` runs on the main thread, compares the call's brief
 * with the `TrayRecord` of what is shown and changes only what differs. A menu or key press goes
 * to `call_action_spawn`, whose thread runs `call_action_run`; that acts on the call, reads the
 * new state and posts another sync to the main thread. The two icon pictures are drawn in code
 * from distance functions, where a value of zero or less means inside.
 */
#include "callwin/call_tray.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#include "calls/call_ops.hpp"
#include "calls/share.hpp"
#include "callwin/call_windows.hpp"
#include "callwin/callwin_parts.hpp"
#include "chat/names.hpp"
#include "chat/readers.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::callwin {
namespace {

constexpr const char* kTrayId = "melvok-call";
constexpr const char* kTooltip = "Melvok";
// A fixed id lets `text_set` change the header line without a new menu. Its word, "who", is none
// that `call_action_run` knows.
constexpr const char* kHeaderId = "tray-who";
constexpr std::size_t kNameMax = 40;
constexpr int kPictureSide = 36;

// ---- the pictures

struct Point {
  double x = 0;
  double y = 0;
};

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Distance to a stroke from a to b, `r` wide on each side (negative inside).
double capsule(Point p, Point a, Point b, double r) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  // The clamp picks the nearest point of the stroke itself, which gives round ends. For a (18, 8),
  // b (18, 16) and p (18, 20) it is 12 × 8 / 64 = 1.5, clamped to 1, so p is 4 from b and with r =
  // 5 the result is -1, inside. a and b must differ, or this divides by zero.
  const double along = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return distance(p, {a.x + along * dx, a.y + along * dy}) - r;
}

// Distance to an arc of radius `radius` around c from angle `from` to `to` (degrees, y
// pointing down, from < to), `r` wide on each side.
double arc(Point p, Point c, double radius, double from, double to, double r) {
  double angle = std::atan2(p.y - c.y, p.x - c.x) * 180.0 / std::numbers::pi;
  // `atan2` gives -180 to 180, while the callers' angles run from 0 to 360. A point straight above
  // the centre gives -90, hence 270, which lies within the handset's 200 to 340.
  if (angle < 0) angle += 360.0;
  if (angle >= from && angle <= to) return std::abs(distance(p, c) - radius) - r;
  auto end = [&](double degrees) {
    const double t = degrees * std::numbers::pi / 180.0;
    return Point{c.x + radius * std::cos(t), c.y + radius * std::sin(t)};
  };
  // Beside the arc's range the nearer end point counts, so the ends come out round.
  return std::min(distance(p, end(from)), distance(p, end(to))) - r;
}

Point arc_end(Point c, double radius, double degrees) {
  const double t = degrees * std::numbers::pi / 180.0;
  return {c.x + radius * std::cos(t), c.y + radius * std::sin(t)};
}

// The handset: an arched handle with the ear and mouth pieces at its ends, drawn as an outline
// 2 pixels wide.
bool handset_covers(Point p) {
  // The centre lies below the handle, so the range 200 to 340 passes over the top. The left end
  // falls at about (6.7, 22.9) and the right one mirrors it at x = 29.3.
  const Point centre{18.0, 27.0};
  const double radius = 12.0;
  const Point left = arc_end(centre, radius, 200.0);
  const Point right = arc_end(centre, radius, 340.0);
  const double shape =
      std::min({arc(p, centre, radius, 200.0, 340.0, 2.5), capsule(p, left, {left.x - 0.5, left.y + 5.0}, 3.5),
                capsule(p, right, {right.x + 0.5, right.y + 5.0}, 3.5)});
  // The lower bound leaves out everything deeper than 2 pixels inside the shape, which makes it an
  // outline.
  return shape <= 0.0 && shape >= -2.0;
}

// The microphone (head, holder, stem and foot) with a diagonal stroke across it and a gap
// beside the stroke.
bool muted_mic_covers(Point p) {
  const double mic = std::min({capsule(p, {18.0, 8.0}, {18.0, 16.0}, 5.0), arc(p, {18.0, 15.0}, 8.5, 0.0, 180.0, 1.25),
                               capsule(p, {18.0, 23.5}, {18.0, 28.5}, 1.25),
                               capsule(p, {13.0, 28.5}, {23.0, 28.5}, 1.25)});
  const double stroke = capsule(p, {7.0, 6.0}, {29.0, 30.0}, 1.5);
  // The microphone shows only where it is more than 2 pixels from the stroke's edge, so a clear
  // band keeps the two apart at this small size.
  return stroke <= 0.0 || (mic <= 0.0 && stroke > 2.0);
}

// White where the shape covers the pixel (alpha from 4 x 4 samples), transparent elsewhere.
shell::TrayPicture picture_draw(bool (*covers)(Point)) {
  // The buffer starts as all zeros, so pixels without a hit can be skipped and stay transparent.
  shell::TrayPicture picture{kPictureSide, kPictureSide, std::vector<std::uint8_t>(kPictureSide * kPictureSide * 4, 0)};
  constexpr int kSamples = 4;
  for (int y = 0; y < kPictureSide; ++y) {
    for (int x = 0; x < kPictureSide; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of a 4 x 4 grid within the pixel, at offsets 0.125, 0.375,
          // 0.625 and 0.875.
          if (covers({x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples})) ++hits;
        }
      }
      if (hits == 0) continue;
      std::uint8_t* px = &picture.rgba[static_cast<std::size_t>(y * kPictureSide + x) * 4];
      px[0] = px[1] = px[2] = 255;
      // Adding half the divisor rounds to nearest: 8 hits of 16 give (2040 + 8) / 16 = 128, and 16
      // hits give 255.
      px[3] = static_cast<std::uint8_t>((hits * 255 + kSamples * kSamples / 2) / (kSamples * kSamples));
    }
  }
  return picture;
}

// ---- the menu's entries

struct EntrySpec {
  std::string text;
  std::string word;  // "-" for a separator
  bool accel = false;
  bool operator==(const EntrySpec&) const = default;
};

using Translate = std::function<std::string(std::string_view)>;

// Without the window parts or their translation function the English text is returned unchanged,
// so callers always get something to call.
Translate translator() {
  auto parts = callwin_parts();
  if (parts && parts->text) return parts->text;
  return [](std::string_view english) { return std::string(english); };
}

std::string status_text(const calls::CallBrief& brief, const Translate& tr) {
  if (brief.phase_word == "incoming") {
    if (brief.group) return tr("Incoming group call");
    if (brief.video) return tr("Incoming video call");
    return tr("Incoming voice call");
  }
  if (brief.phase_word == "outgoing") return tr("Calling…");
  if (brief.phase_word == "connecting") return tr("Connecting…");
  // Any phase other than the three above ends up here, showing for example `1:05` after 65
  // seconds.
  return call_running_time(brief.seconds);
}

// An active call's header holds the running time and so changes between syncs; it is kept out of
// the entry specs so that this does not force a new menu.
std::string header_text(const calls::CallBrief& brief, const std::string& title, const Translate& tr) {
  const std::string name = title.empty() ? tr("Call") : chat::text_cut(title, kNameMax);
  return name + " · " + status_text(brief, tr);
}

// The words must be ones that `call_action_run` handles. "Decline", "Cancel", "Hang up" and
// "Leave" all share "end", and only the microphone entry can carry the shortcut.
std::vector<EntrySpec> entry_specs(const calls::CallBrief& brief, bool accel, const Translate& tr) {
  if (brief.phase_word == "incoming") return {{tr("Answer"), "answer"}, {tr("Decline"), "end"}};
  if (brief.phase_word == "outgoing" || brief.phase_word == "connecting") {
    return {{tr("Return to call"), "show"}, {"", "-"}, {tr("Cancel"), "end"}};
  }
  std::vector<EntrySpec> specs;
  specs.push_back({tr(brief.muted ? "Turn microphone on" : "Turn microphone off"), "mute", accel});
  if (brief.sharing) specs.push_back({tr("Stop sharing"), "stop"});
  specs.push_back({tr("Return to call"), "show"});
  specs.push_back({"", "-"});
  specs.push_back({tr(brief.group ? "Leave" : "Hang up"), "end"});
  return specs;
}

std::vector<shell::TrayMenuItem> menu_items(const std::string& header, const std::vector<EntrySpec>& specs) {
  using Kind = shell::TrayMenuItem::Kind;
  std::vector<shell::TrayMenuItem> items;
  items.reserve(specs.size() + 2);
  items.push_back({Kind::entry, kHeaderId, header, false, false});
  items.push_back({Kind::separator, "", "", true, false});
  for (const EntrySpec& spec : specs) {
    if (spec.word == "-") {
      items.push_back({Kind::separator, "", "", true, false});
    } else {
      // The prefix added here is taken off again by `call_tray_action_word`, so "mute" travels as
      // "tray-mute".
      items.push_back({Kind::entry, "tray-" + spec.word, spec.text, true, spec.accel});
    }
  }
  return items;
}

// ---- the process-wide records

struct TrayRecord {
  std::unique_ptr<shell::TrayIndicator> icon;  // none when the desktop would not make one
  std::shared_ptr<shell::TrayMenu> menu;
  std::vector<EntrySpec> specs;
  std::string header;
  std::optional<std::string> label;
  bool muted = false;
};

struct TrayState {
  std::mutex mutex;
  std::optional<TrayRecord> record;
};

TrayState& tray_state() {
  static TrayState state;
  return state;
}

// Main thread only, like the sync.
struct Desk {
  CallTrayDesk desk;
  std::unique_ptr<shell::MuteKey> key;
};

Desk& desk() {
  static Desk d{CallTrayDesk{[]() -> shell::TrayFactory& { return shell::tray_factory_real(); },
                             [](std::function<void()> on_press) { return shell::mute_key_grab(std::move(on_press)); }},
                {}};
  return d;
}

struct TitleCache {
  std::mutex mutex;
  std::optional<std::pair<std::string, std::string>> entry;  // chat id, shown name
};

TitleCache& title_cache() {
  static TitleCache cache;
  return cache;
}

// Gives an empty string whenever something is missing, which `header_text` turns into "Call". The
// messenger lock is taken before the history is loaded and held until the name is found. A chat
// without a title is named after its peer when it has one.
std::string chat_title_read(std::string_view chat) {
  auto parts = callwin_parts();
  if (!parts || !parts->ctx.messenger) return {};
  messages::Messenger& messenger = *parts->ctx.messenger;
  auto held = messages::messenger_lock(messenger);
  auto history = messages::history_load(parts->ctx.layout, parts->ctx.keys, messenger.history);
  if (!history) return {};
  auto brief = chat::chat_with_history(*history, chat);
  if (!brief) return {};
  if (!brief->title.empty() || !brief->peer_user_id) return brief->title;
  return chat::user_name_by_id(*history, *brief->peer_user_id);
}

}  // namespace

// Minutes are unpadded below an hour and padded above it: 65 gives `1:05`, 3599 gives `59:59` and
// 3725 gives `1:02:05`.
std::string call_running_time(std::uint64_t seconds) {
  char text[48];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  }
  return text;
}

std::string call_tray_action_word(std::string_view id) {
  constexpr std::string_view kPrefix = "tray-";
  const auto at = id.find(kPrefix);
  if (at == std::string_view::npos) return {};
  return std::string(id.substr(at + kPrefix.size()));
}

// Each picture is drawn once, on first use, and lives as long as the process, so the returned
// reference stays valid.
const shell::TrayPicture& call_tray_picture(bool muted) {
  static const shell::TrayPicture on = picture_draw(&handset_covers);
  static const shell::TrayPicture off = picture_draw(&muted_mic_covers);
  return muted ? off : on;
}

MuteShortcut& mute_shortcut() {
  static MuteShortcut state;
  return state;
}

void call_tray_desk_set(CallTrayDesk given) {
  Desk& d = desk();
  // The held key is released before the desk whose function grabbed it is replaced.
  d.key.reset();
  d.desk = std::move(given);
}

// Safe to repeat on every sync: `registered` means a key is held and `given_up` means no further
// try during this call. `call_tray_sync` clears `given_up` when the call is over.
void mute_shortcut_sync(shell::App& app, bool wanted) {
  MuteShortcut& state = mute_shortcut();
  Desk& d = desk();
  if (!wanted) {
    if (state.registered.load()) {
      d.key.reset();
      state.registered.store(false);
    }
    return;
  }
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) {
    state.given_up.store(true);
    return;
  }
  if (state.registered.load() || state.given_up.load()) return;
  // A desk without a grab function counts as a refusal, just like a grab that returns nothing.
  auto key = d.desk.key_grab ? d.desk.key_grab([&app] { call_action_spawn(app, "key"); }) : nullptr;
  if (key) {
    d.key = std::move(key);
    state.registered.store(true);
  } else {
    state.given_up.store(true);
  }
}

void call_tray_sync(shell::App& app, const std::optional<calls::CallBrief>& brief, const std::string& title) {
  TrayState& state = tray_state();
  // Held through the whole sync, so the record and the icon change together.
  std::lock_guard lock(state.mutex);
  if (!brief) {
    mute_shortcut_sync(app, false);
    if (state.record) {
      TrayRecord gone = std::move(*state.record);
      // The icon is hidden and released before the menu it was showing.
      state.record.reset();
      if (gone.icon) gone.icon->active_set(false);
      gone.icon.reset();
      gone.menu.reset();
    }
    mute_shortcut().given_up.store(false);
    return;
  }

  // Must come before the entries are built, because they show the shortcut only if the key was
  // really registered.
  mute_shortcut_sync(app, brief->phase_word == "active");
  const Translate tr = translator();
  std::string header = header_text(*brief, title, tr);
  std::vector<EntrySpec> specs = entry_specs(*brief, mute_shortcut().registered.load(), tr);
  std::optional<std::string> label;
  if (brief->phase_word == "active") label = call_running_time(brief->seconds);

  std::optional<TrayRecord>& record = state.record;
  std::shared_ptr<shell::TrayMenu> fresh_menu;
  // With equal entries only the header's text can differ, so the existing menu is kept and edited
  // in place.
  if (record && record->specs == specs) {
    if (record->header != header) {
      if (record->menu) record->menu->text_set(kHeaderId, header);
      record->header = std::move(header);
    }
  } else {
    // The callback turns the item's id back into its word and hands it to a thread, so the main
    // thread does not wait for the action.
    fresh_menu = desk().desk.tray().menu_make(menu_items(header, specs), [&app](std::string_view id) {
      call_action_spawn(app, call_tray_action_word(id));
    });
    if (!fresh_menu) return;  // the tray stays as it was until the next sync
    if (record) {
      if (record->icon) record->icon->menu_set(fresh_menu);
      record->menu = fresh_menu;
      record->specs = std::move(specs);
      record->header = std::move(header);
    }
  }

  // Without a record the comparison above always built `fresh_menu`, so it is set here. The record
  // is stored even if no icon could be made, which keeps later syncs from trying again.
  if (!record) {
    TrayRecord made;
    made.icon = desk().desk.tray().indicator_make(kTrayId, call_tray_picture(brief->muted));
    if (made.icon) {
      made.icon->title_set(kTooltip);
      made.icon->menu_set(fresh_menu);
    }
    made.menu = std::move(fresh_menu);
    made.specs = std::move(specs);
    made.header = std::move(header);
    made.muted = brief->muted;
    record = std::move(made);
  }

  // A new record has no label yet, so an active call's first running time is set here too.
  if (record->label != label) {
    if (record->icon) record->icon->label_set(label.value_or(""));
    record->label = std::move(label);
  }
  if (record->muted != brief->muted) {
    if (record->icon) record->icon->picture_set(call_tray_picture(brief->muted));
    record->muted = brief->muted;
  }
}

std::string call_chat_title(std::string_view chat) {
  TitleCache& cache = title_cache();
  std::lock_guard lock(cache.mutex);
  // Only the latest chat is remembered, so repeated syncs of one call do not load the history each
  // time.
  if (!cache.entry || cache.entry->first != chat) cache.entry.emplace(std::string(chat), chat_title_read(chat));
  return cache.entry->second;
}

// The word is moved into the detached thread, but `app` is captured by reference and must outlive
// it.
void call_action_spawn(shell::App& app, std::string word) {
  std::thread([&app, word = std::move(word)] { call_action_run(app, word); }).detach();
}

void call_action_run(shell::App& app, std::string_view word) {
  auto parts = callwin_parts();
  if (!parts) return;
  const calls::Calls& calls = parts->calls;
  const auto slot = calls::call_slot_view(calls);
  const bool any = slot.has_value();
  // The value used without a call is a mere filler; `any` guards both tests built on it.
  const calls::CallPhase phase = any ? slot->phase : calls::CallPhase::incoming;
  const bool active = any && phase == calls::CallPhase::active;
  const bool ringing = any && phase == calls::CallPhase::incoming;

  if (word == "key" || word == "mute") {
    if (!active) return;
    // Read now rather than taken from the menu, so the switch reverses the call's current state
    // even if the menu is behind.
    const auto brief = calls::call_brief(calls);
    if (!brief) return;
    calls::call_set_muted(calls, !brief->muted);
  } else if (word == "end") {
    if (!any) return;
    calls::call_hang_up(calls, parts->ctx);
  } else if (word == "answer") {
    if (!ringing) return;
    (void)calls::call_answer(calls, parts->ctx);
  } else if (word == "stop") {
    (void)calls::share_set(calls, false);
  } else if (word == "show") {
    if (!any) return;
    (void)app.post_to_main([&app] { call_window_show(app); });
  } else {
    return;
  }

  // Read after the action, so the sync shows its result. The title is fetched on this thread
  // because it may load the history, which would hold up the main thread.
  auto brief = calls::call_brief(calls);
  std::string title = brief ? call_chat_title(brief->chat) : std::string();
  (void)app.post_to_main([&app, brief = std::move(brief), title = std::move(title)] { call_tray_sync(app, brief, title); });
}

}  // namespace melvok_desktop::callwin
