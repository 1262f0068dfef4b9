#pragma once
// People's looks for the page: the marks they chose for their names and their away notes,
// from a process-wide cache refreshed a few people a call from their records on the service.
// While reading records it notes people whose profile key on the service is newer than the
// one the History holds, and starts the profile-key sync that asks the own devices for them.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "messages/tasks/task_parts.hpp"

namespace melvok_desktop::people {

inline constexpr std::size_t kLooksAskedMax = 64;
inline constexpr std::size_t kLooksReadMax = 12;
inline constexpr std::int64_t kLooksKeepMs = 600'000;
inline constexpr std::int64_t kLooksFreshKeepMs = 60'000;

struct LookEntry {
  std::int64_t fetched_at = 0;  // steady ms
  nlohmann::ordered_json look;  // {emoji, tone, note}
};

struct LooksCache {
  std::mutex mutex;
  std::unordered_map<std::string, LookEntry> entries;
};

// The one cache of the process.
LooksCache& looks_cache();

// The ids to read now: among the first 64 asked, the UUID texts whose entry is missing or at
// least `interval_ms` old, at most 12. The caller holds the cache's lock.
std::vector<std::string> looks_due(const std::vector<std::string>& asked,
                                   const std::unordered_map<std::string, LookEntry>& entries,
                                   std::int64_t interval_ms, std::int64_t now_steady_ms);

// The reply: {user id: {emoji, tone, away}} for the asked people with an entry. Blocks on the
// service for the due people.
Result<nlohmann::ordered_json> looks_get(const messages::TaskParts& parts, const std::vector<std::string>& asked,
                                         bool fresh);

}  // namespace melvok_desktop::people
