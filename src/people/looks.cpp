/*
 * Answers with people's looks from a process-wide cache, after re-reading a few stale entries from
 * the service. The cache's lock is taken in turns: to choose the due ids, to store each entry
 * read, and to build the reply; requests and History loads run without it. A stored entry keeps
 * the opened note itself, and each reply decides anew whether it shows. A record sealed with a
 * newer key than the History holds goes on the wanted list, and a list that is not empty starts
 * the sync at the end.
 */
#include "people/looks.hpp"

#include "base/clock.hpp"
#include "chat/ids.hpp"
#include "chat/readers.hpp"
#include "live/text.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/path_segment.hpp"
#include "messages/tasks/conversations_sync.hpp"
#include "messages/tasks/task_state.hpp"
#include "people/away.hpp"
#include "people/person_view.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::people {
namespace {

using nlohmann::json;
using OJson = nlohmann::ordered_json;

constexpr std::int64_t kKeyVersionMax = 4294967295;

// Whether the record shows something sealed with the person's key.
bool has_sealed(const json& record) {
  if (!record.is_object()) return false;
  if (record.value("hasAvatar", json()) == json(true)) return true;
  if (auto p = record.find("photos"); p != record.end() && p->is_number_integer() && p->get<std::int64_t>() != 0) {
    return true;
  }
  for (const char* key : {"aboutCipher", "awayCipher"}) {
    if (auto c = record.find(key); c != record.end() && c->is_string() && !c->get_ref<const std::string&>().empty()) {
      return true;
    }
  }
  return false;
}

std::optional<std::int64_t> key_version_of(const json& record) {
  if (!record.is_object()) return std::nullopt;
  auto v = record.find("keyVersion");
  if (v == record.end() || !v->is_number_integer()) return std::nullopt;
  // Compared as unsigned first, so that no value past the signed range reaches the conversion
  // below.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(kKeyVersionMax)) return std::nullopt;
  const std::int64_t n = v->get<std::int64_t>();
  if (n < 1 || n > kKeyVersionMax) return std::nullopt;
  return n;
}

// One person's record; none when the request itself failed, an empty record for any other
// status or a body that is not JSON.
std::optional<json> record_read(const messages::TaskParts& parts, const std::string& id) {
  auto segment = messages::path_segment(id);
  if (!segment) return std::nullopt;
  const auto client = service::api_agent();
  auto sent = service::api_send(parts.layout.root(), parts.keys, [&](const std::string& token) {
    return client->send(service::api_request("GET", "/users/" + *segment, token, nullptr));
  });
  if (!sent) return std::nullopt;
  // The empty record is cached like a real one, so a refused person is not asked for again until
  // the interval is over; after a failed request the old entry stays and the id is still due on
  // the next call.
  if (sent->status != 200) return json::object();
  auto body = service::api_answer(*sent);
  return body ? std::move(*body) : json::object();
}

}  // namespace

LooksCache& looks_cache() {
  static LooksCache cache;
  return cache;
}

// With 30 stale ids asked for, one call gives the first 12; once those are stored, the next call
// gives 12 more and the third the last 6. A repeated id takes one place only.
std::vector<std::string> looks_due(const std::vector<std::string>& asked,
                                   const std::unordered_map<std::string, LookEntry>& entries, std::int64_t interval_ms,
                                   std::int64_t now_steady_ms) {
  std::vector<std::string> due;
  const std::size_t n = std::min(asked.size(), kLooksAskedMax);
  for (std::size_t i = 0; i < n && due.size() < kLooksReadMax; ++i) {
    const std::string& id = asked[i];
    if (!live::uuid_check(id)) continue;
    auto it = entries.find(id);
    if (it != entries.end() && now_steady_ms - it->second.fetched_at < interval_ms) continue;
    if (std::find(due.begin(), due.end(), id) != due.end()) continue;
    due.push_back(id);
  }
  return due;
}

Result<OJson> looks_get(const messages::TaskParts& parts, const std::vector<std::string>& asked, bool fresh) {
  LooksCache& cache = looks_cache();
  // An entry read two minutes ago is kept by a plain call (600,000 ms) and read again by a fresh
  // one (60,000 ms).
  const std::int64_t interval = fresh ? kLooksFreshKeepMs : kLooksKeepMs;
  std::vector<std::string> due;
  {
    std::lock_guard lock(cache.mutex);
    due = looks_due(asked, cache.entries, interval, clock().steady_ms());
  }
  messages::SyncTasks* tasks = parts.messenger ? parts.messenger->tasks.get() : nullptr;
  for (const std::string& id : due) {
    auto record = record_read(parts, id);
    if (!record) continue;
    std::optional<SecretBytes> key;
    std::int64_t held_version = 0;
    // When the History cannot be loaded, the key stays empty and the held version 0, so any valid
    // version in the record, 1 or more, counts as newer.
    if (auto history = parts.messenger ? messages::history_load(parts.layout, parts.keys, parts.messenger->history)
                                       : messages::history_load(parts.layout, parts.keys)) {
      key = profile_key_of(*history, id);
      if (auto held = chat::user_profile_key_read(*history, id)) held_version = held->key_version;
    }
    const auto version = key_version_of(*record);
    if (tasks != nullptr && has_sealed(*record) && version && *version > held_version) {
      if (auto account = chat::own_user_id(parts.keys)) messages::wanted_key_add(tasks->wanted, *account, id, *version);
    }
    OJson look = person_looks(*record);
    auto note = profile_decrypt(*record, key, id, clock().wall_ms());
    look["note"] = note ? std::move(*note) : OJson(nullptr);
    std::lock_guard lock(cache.mutex);
    cache.entries[id] = LookEntry{clock().steady_ms(), std::move(look)};
  }

  OJson reply = OJson::object();
  const std::int64_t now = clock().wall_ms();
  {
    std::lock_guard lock(cache.mutex);
    const std::size_t n = std::min(asked.size(), kLooksAskedMax);
    for (std::size_t i = 0; i < n; ++i) {
      auto it = cache.entries.find(asked[i]);
      if (it == cache.entries.end()) continue;
      // A copy, because the cached entry must keep its note: one hidden now may show in a later
      // reply without another read, and the other way round.
      OJson look = it->second.look;
      OJson note = look["note"];
      look.erase("note");
      look["away"] = note.is_object() && away_shown_now(note, now) ? note : OJson(nullptr);
      reply[asked[i]] = std::move(look);
    }
  }
  if (tasks != nullptr) {
    bool wanted = false;
    {
      std::lock_guard lock(tasks->wanted.mutex);
      // Pairs left from earlier calls count too, so a call that read no record can also start the
      // sync.
      wanted = !tasks->wanted.pairs.empty();
    }
    if (wanted) messages::conversations_sync_start(parts);
  }
  return reply;
}

}  // namespace melvok_desktop::people
