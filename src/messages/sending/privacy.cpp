/*
 * Answers one question, whether a sign may go out now, by passing a rule through a process-wide
 * cache. stealth_rule gets the rule from rule_current, which hands back the cached copy or fills
 * the cache with rule_fetch, and then tests the time window and the hidden people. The cache has
 * two locks: fetch_lock lets one caller at a time ask the service, and mutex guards the stored
 * value and its expiry. typing_hooks_make packs this check and two history lookups into callbacks.
 */
#include "messages/sending/privacy.hpp"

#include <chrono>
#include <exception>
#include <mutex>

#include <date/tz.h>

#include "base/clock.hpp"
#include "chat/readers.hpp"
#include "live/text.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/sending/seen.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {
namespace {

using live::StealthValue;

// Reads the rule from GET /me; the failed state when the request fails or is refused.
StealthValue rule_fetch(const ApiCtx& ctx) {
  // Starts out as failed, so the early return below hands back a value that stealth_rule answers
  // with false.
  StealthValue out;
  out.state = StealthValue::State::failed;
  auto answer = service::api_call(ctx.data_dir, ctx.keys, "GET", "/me");
  if (!answer || answer->status != 200) return out;
  out.state = StealthValue::State::rule;
  // From here on the rule counts as read. A body that is no object or lacks a field gives nobody
  // hidden and the schedule "off", which has no '@' and so matches no window.
  out.schedule = "off";
  if (!answer->body.is_object()) return out;
  if (auto h = answer->body.find("hiddenFrom"); h != answer->body.end()) out.hidden_from = hidden_from_read(*h);
  if (auto p = answer->body.find("privacy"); p != answer->body.end() && p->is_object()) {
    if (auto s = p->find("schedule"); s != p->end() && s->is_string()) {
      const auto& text = s->get_ref<const std::string&>();
      // A longer text is dropped whole, not cut, and the schedule stays "off".
      if (text.size() <= kScheduleMax) out.schedule = text;
    }
  }
  return out;
}

// Looks in the cache, then once more under fetch_lock, so callers that queued behind a fetch use
// its result instead of sending their own request. The request runs without cache.mutex, so a slow
// service does not hold up stealth_cache_get.
StealthValue rule_current(const ApiCtx& ctx) {
  if (auto held = stealth_cache_get()) return *held;
  auto& cache = live::stealth_cache();
  std::lock_guard fetching(cache.fetch_lock);
  // Another caller may have fetched while this one waited.
  if (auto held = stealth_cache_get()) return *held;
  StealthValue fetched = rule_fetch(ctx);
  // A failure is cached too, for the shorter time, so an unreachable service is not asked again on
  // each call.
  const std::int64_t keep = fetched.state == StealthValue::State::rule ? kRuleKeepMs : kRuleFailedKeepMs;
  {
    std::lock_guard lock(cache.mutex);
    cache.value = fetched;
    // Counted from the end of the fetch, in the same steady_ms that stealth_cache_get compares
    // with.
    cache.expires_at = clock().steady_ms() + keep;
  }
  return fetched;
}

// Whether the local time of day lies inside the schedule's window ("22:00-07:30@Europe/Berlin").
bool in_window(std::string_view schedule, std::int64_t now) {
  const auto at = schedule.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view span = schedule.substr(0, at);
  const auto hyphen = span.find('-');
  if (hyphen == std::string_view::npos) return false;
  const auto start = clock_minutes_parse(span.substr(0, hyphen));
  const auto end = clock_minutes_parse(span.substr(hyphen + 1));
  // Equal times mean no window, not a whole day.
  if (!start || !end || *start == *end) return false;
  const auto local = zone_clock(schedule.substr(at + 1), now);
  if (!local) return false;
  const int m = local->minutes;
  if (*start < *end) return *start <= m && m < *end;
  // The window wraps past midnight. "22:00-07:30" gives start 1320 and end 450: 23:00 (1380)
  // passes the first test, 07:29 (449) the second, and 07:30 (450) neither, because the end is
  // excluded.
  return m >= *start || m < *end;
}

// The range of times the date library's calendar covers, in Unix ms.
std::int64_t days_ms(date::sys_days d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count();
}

}  // namespace

std::optional<live::StealthValue> stealth_cache_get() {
  auto& cache = live::stealth_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.value.state == StealthValue::State::empty) return std::nullopt;
  if (clock().steady_ms() >= cache.expires_at) return std::nullopt;
  // Copied under the lock, so the caller can use it after another thread replaces the cached one.
  return cache.value;
}

bool stealth_rule(const ApiCtx& ctx, bool allowed, const std::optional<std::string>& peer) {
  if (!allowed) return false;
  const std::int64_t now = clock().wall_ms();
  const StealthValue rule = rule_current(ctx);
  if (rule.state != StealthValue::State::rule) return false;
  if (in_window(rule.schedule, now)) return false;
  if (peer) {
    for (const auto& id : rule.hidden_from) {
      if (id == *peer) return false;
    }
  }
  return true;
}

std::vector<std::string> hidden_from_read(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& e : value) {
    // The limit counts accepted ids, so skipped elements use up no room.
    if (out.size() == kHiddenFromMax) break;
    if (e.is_string() && live::uuid_check(e.get_ref<const std::string&>())) out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<int> clock_minutes_parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Takes one or two ASCII digits, with no sign or space. A second colon fails here as well:
  // "7:05:00" leaves "05:00" as the minute part, which is too long.
  auto number = [](std::string_view part, int below) -> std::optional<int> {
    if (part.empty() || part.size() > 2) return std::nullopt;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v >= below) return std::nullopt;
    return v;
  };
  const auto hour = number(text.substr(0, colon), 24);
  const auto minute = number(text.substr(colon + 1), 60);
  if (!hour || !minute) return std::nullopt;
  return *hour * 60 + *minute;
}

std::optional<ZoneTime> zone_clock(std::string_view zone, std::int64_t at) {
  if (zone.empty() || zone.size() > 64) return std::nullopt;
  // A day inside the calendar's years on both sides, so the local time stays inside too.
  static const std::int64_t lowest = days_ms(date::sys_days{date::year::min() / 1 / 2});
  static const std::int64_t highest = days_ms(date::sys_days{date::year::max() / 12 / 30});
  if (at < lowest || at > highest) return std::nullopt;
  try {
    const date::time_zone* tz = date::locate_zone(zone);
    const date::sys_time<std::chrono::milliseconds> instant{std::chrono::milliseconds(at)};
    const auto local = tz->to_local(instant);
    // Floor goes to the earlier day even for instants before 1970, so the difference is not
    // negative. The cast then drops the seconds: 07:29:59 gives 449.
    const auto day = date::floor<date::days>(local);
    const auto since = std::chrono::duration_cast<std::chrono::minutes>(local - day).count();
    const unsigned iso = date::weekday(day).iso_encoding();  // 1 = Monday ... 7 = Sunday
    return ZoneTime{static_cast<int>(since), static_cast<int>(iso) - 1};
  } catch (const std::exception&) {
    return std::nullopt;  // not in the database, or the database could not be read
  }
}

TypingHooks typing_hooks_make(std::shared_ptr<Messenger> messenger, DataLayout layout, service::KeyStore keys) {
  TypingHooks hooks;
  // Each history hook holds its own shared_ptr and copies of layout and keys, so it can be called
  // after this function returns and keeps the messenger alive. The path argument is not used.
  hooks.stranger_chat = [messenger, layout, keys](const std::filesystem::path&,
                                                  const std::string& chat) -> std::optional<bool> {
    // Declared before `loaded`, so the lock is released only after the loaded history is gone.
    auto held = messenger_lock(*messenger);
    auto loaded = history_load(layout, keys, messenger->history);
    // None means the history could not be loaded, which stays distinct from a false answer.
    if (!loaded) return std::nullopt;
    return chat::contact_record_read(*loaded, chat);
  };
  hooks.chat_peer = [messenger, layout, keys](const std::filesystem::path&,
                                              const std::string& chat) -> std::optional<std::string> {
    auto held = messenger_lock(*messenger);
    auto loaded = history_load(layout, keys, messenger->history);
    if (!loaded) return std::nullopt;
    auto kind_peer = chat_kind_peer(*loaded, chat);
    if (kind_peer.kind != "direct") return std::nullopt;
    return kind_peer.peer;
  };
  hooks.stealth_allows = [keys](const std::filesystem::path& dir, const std::optional<std::string>& peer) {
    // Unlike the two hooks above, this one works in the directory it is called with and does not
    // take the history lock.
    return stealth_rule(ApiCtx{dir, keys}, true, peer);
  };
  return hooks;
}

}  // namespace melvok_desktop::messages
