/*
 * Runs one blocking pass of the message sync and, ahead of it, lowers stored times that lie too
 * far past the present. The two clock-fix flags are served first, each by a helper that works
 * under its own lock; what fails there is not passed on and doesn't stop the round. Then the
 * session is checked, and round_run does the rest.
 */
#include "messages/sync_round.hpp"

#include <cstdio>
#include <initializer_list>

#include "base/clock.hpp"
#include "chat/records.hpp"
#include "live/frames.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/sync_batch.hpp"
#include "service/session.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::messages {
namespace {

std::int64_t fix_bound() {
  const std::int64_t now = now_ms();
  std::int64_t bound = 0;
  // With now at 1,000,000 the bound is 1,120,000. If the sum doesn't fit, now itself serves, so
  // the bound never wraps to a negative time.
  if (__builtin_add_overflow(now, kClockFixMarginMs, &bound)) bound = now;
  return bound;
}

bool cap(nlohmann::json& value, std::int64_t bound) {
  const auto at = chat::int_value(value);
  // A value that isn't an integer is left as it is, and one equal to the bound stays too.
  if (!at || *at <= bound) return false;
  value = bound;
  return true;
}

// The history flag: under the history lock, load, lower, and save when anything moved.
void history_clock_fix(const RoundParts& parts) {
  if (!parts.messenger) return;
  auto held = messenger_lock(*parts.messenger);
  auto history = history_load(parts.layout, parts.keys, parts.messenger->history);
  if (!history) {
    std::fprintf(stderr, "sync: the history's times could not be checked: %s\n", history.error().c_str());
    return;
  }
  // Nothing is written when every time was already within the bound.
  if (!history_times_cap(*history, fix_bound())) return;
  if (auto saved = history_save(parts.layout, parts.keys, *history, parts.messenger->history); !saved) {
    std::fprintf(stderr, "sync: the history's times could not be saved: %s\n", saved.error().c_str());
  }
}

// The settings flag: `calls_seen_at` likewise, under the settings lock.
void settings_clock_fix(const RoundParts& parts) {
  const std::int64_t bound = fix_bound();
  (void)service::settings_change(parts.layout.root(), [bound](service::Settings& s) {
    if (s.calls_seen_at <= bound) return false;
    s.calls_seen_at = bound;
    return true;
  });
}

}  // namespace

bool history_times_cap(chat::History& history, std::int64_t bound) {
  bool moved = false;
  if (history.is_object()) {
    if (auto chats = history.find("conversations"); chats != history.end() && chats->is_array()) {
      for (auto& chat : *chats) {
        if (!chat.is_object()) continue;
        for (const char* key : {"lastAt", "hiddenAt", "clearedAt", "deskSeenAt"}) {
          // The call to cap stands before the "or": the other way round, the first moved value
          // would keep the later ones from being lowered.
          if (auto it = chat.find(key); it != chat.end()) moved = cap(*it, bound) || moved;
        }
      }
    }
    if (auto stamps = history.find("syncStamps"); stamps != history.end() && stamps->is_object()) {
      for (auto& [key, value] : stamps->items()) moved = cap(value, bound) || moved;
    }
  }
  return moved;
}

Result<live::RoundOutcome> sync_round(const RoundParts& parts) {
  // Each raised flag is taken by exactly one round.
  if (live::clock_fix_history_take()) history_clock_fix(parts);
  if (live::clock_fix_settings_take()) settings_clock_fix(parts);

  auto session = service::session_load(parts.keys);
  if (!session) return fail(session.error());
  if (!session->has_value()) return fail("not linked");
  // Without a Messenger a linked backend gets an empty outcome, not an error.
  if (!parts.messenger) return live::RoundOutcome{};
  return round_run(parts);
}

live::SyncRound sync_round_port(RoundParts parts) {
  return [parts = std::move(parts)]() { return sync_round(parts); };
}

}  // namespace melvok_desktop::messages
