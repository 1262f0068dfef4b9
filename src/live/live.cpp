#include "live/live.hpp"

#include <nlohmann/json.hpp>

#include "live/text.hpp"

namespace melvok_desktop::live {

void signs_bump(Live& live) {
  ++live.version;
  live.signs_changed.notify_all();
}

void signs_clear(Live& live) {
  std::lock_guard lock(live.signs_lock);
  live.typing.clear();
  live.presence.clear();
  signs_bump(live);
}

void writes_raise(Live& live) {
  std::lock_guard lock(live.signs_lock);
  ++live.writes;
  signs_bump(live);
}

bool presence_watch(Live& live, const std::vector<std::string>& users) {
  std::vector<std::string> kept;
  for (const auto& id : users) {
    if (kept.size() == kWatchedMax) break;
    if (!uuid_check(id)) continue;
    bool seen = false;
    for (const auto& k : kept) seen = seen || k == id;
    if (!seen) kept.push_back(id);
  }
  std::lock_guard lock(live.watched_mutex);
  if (kept == live.watched_users) return false;
  live.watched_users = std::move(kept);
  live.announce_wake.notify_one();
  return true;
}

void end_word_store(Live& live, std::string_view word) {
  {
    std::lock_guard lock(live.mutex);
    live.end_word = std::string(word);
  }
  live.sync_wake.notify_one();
}

std::string end_word_take(Live& live) {
  std::lock_guard lock(live.mutex);
  return std::exchange(live.end_word, std::string());
}

void end_word_clear(Live& live) {
  std::lock_guard lock(live.mutex);
  live.end_word.clear();
}

std::pair<std::string, std::string> live_announcements(Live& live) {
  const bool active = live.active.load();
  std::string state = active ? R"({"active":true,"type":"state"})" : R"({"active":false,"type":"state"})";
  nlohmann::json ids = nlohmann::json::array();
  {
    std::lock_guard lock(live.watched_mutex);
    for (const auto& id : live.watched_users) ids.push_back(id);
  }
  std::string watch = R"({"type":"watch","userIds":)" + ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
  return {std::move(state), std::move(watch)};
}

StealthCache& stealth_cache() {
  static StealthCache* cache = new StealthCache();
  return *cache;
}

void stealth_rule_forget() {
  auto& cache = stealth_cache();
  std::lock_guard lock(cache.mutex);
  cache.value = StealthValue{};
  cache.expires_at = 0;
}

}  // namespace melvok_desktop::live
