/*
 * Brings the local history in line with the service's conversation list and counts the members of
 * a group. `chats_refresh` passes the gate, fetches the list, then under the messenger lock loads
 * the history, runs `conversation_merge` on the records, looks up a few of the people from
 * `people_unnamed` and saves once if something changed. The merge steps report whether they
 * altered the history, and those answers are joined into the one flag that decides the save.
 * `chat_members` stands apart: it makes its own request and touches neither the gate nor the
 * history.
 */
#include "conversations/refresh.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "chat/records.hpp"
#include "chat/standing.hpp"
#include "chat/time.hpp"
#include "live/text.hpp"
#include "messages/path_segment.hpp"
#include "messages/posting.hpp"
#include "messages/sync/lookups.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"

namespace melvok_desktop::conversations {
namespace {

using json = nlohmann::json;

// A service time text as Unix milliseconds; none when it is no text or does not parse.
std::optional<std::int64_t> service_time(const json& record, std::string_view key) {
  const std::string* text = chat::text_at(record, key);
  if (text == nullptr) return std::nullopt;
  return live::iso_time_ms(*text);
}

// Zero and negative times become null, so "no time" has a single form that also equals a missing
// key in the comparisons below: 0 gives null, 5000 stays 5000.
json positive_or_null(std::int64_t ms) { return ms > 0 ? json(ms) : json(nullptr); }

// The record's value under `key`; null when it lacks the key.
const json& local_value(const json& record, std::string_view key) { return chat::object_get(record, key); }

// Compares before it writes, so a mute that already agrees is no change and causes no save: a
// service time that parses to 0 becomes null and equals a local record without the key.
bool mute_merge(chat::History& history, const std::string& id, const json& record) {
  // The pointer taken from `history_chat` below is used without a null check, so this test has to
  // come first.
  if (chat::chat_record(history, id) == nullptr) return false;
  const auto until = service_time(record, "mutedUntil");
  const json wanted = until ? positive_or_null(*until) : json(nullptr);
  json* chat = chat::history_chat(history, id);
  if (local_value(*chat, "mutedUntil") == wanted) return false;
  (*chat)["mutedUntil"] = wanted;
  return true;
}

bool closed_merge(chat::History& history, const std::string& id, const json& record) {
  const auto closed = service_time(record, "closedAt");
  // Unlike the mute, a missing or malformed time ends the merge here: only a time that parses can
  // set or clear the local one.
  if (!closed || chat::chat_record(history, id) == nullptr) return false;
  const json wanted = positive_or_null(*closed);
  json* chat = chat::history_chat(history, id);
  const json& local = local_value(*chat, "closedAt");
  if (local == wanted) return false;
  // Both sides hold a time and they differ, so the local one stays. With 5000 stored, a service
  // time of 9000 changes nothing, while 0 becomes null and gets past this line to clear it.
  if (!local.is_null() && !wanted.is_null()) return false;
  (*chat)["closedAt"] = wanted;
  return true;
}

bool has_text(const json& entry, std::string_view key) {
  const std::string* text = chat::text_at(entry, key);
  return text != nullptr && !text->empty();
}

}  // namespace

bool RefreshGate::pass(bool now, std::int64_t steady_ms) {
  // The test and the new start time share one lock, so of two automatic refreshes arriving
  // together only one passes.
  std::lock_guard lock(mutex_);
  // After a start at 1,000,000 a call at 1,299,999 is held back and one at 1,300,000 passes. A
  // refused call leaves the last start as it was, so it does not lengthen the wait.
  if (!now && last_start_ && (steady_ms < *last_start_ || steady_ms - *last_start_ < kRefreshQuietMs)) return false;
  last_start_ = steady_ms;
  return true;
}

RefreshGate& refresh_gate() {
  static RefreshGate gate;
  return gate;
}

bool conversation_merge(chat::History& history, const json& record) {
  const std::string* id_text = chat::text_at(record, "id");
  if (id_text == nullptr) return false;
  const std::string id = *id_text;
  bool changed = mute_merge(history, id, record);
  const json& request = chat::object_get(record, "request");
  // The call stands to the left of `||`, here and in the line below: the other way round, an
  // earlier change would skip it.
  changed = chat::request_asked_set(history, id, request.is_boolean() && request.get<bool>()) || changed;
  changed = closed_merge(history, id, record) || changed;
  return changed;
}

std::vector<std::string> people_unnamed(const chat::History& history, std::string_view own_user_id) {
  std::vector<std::string> ids;
  for (const json& chat : chat::records_of(chat::object_get(history, chat::history_key::conversations))) {
    if (chat::text_or(chat, "kind") != "direct") continue;
    if (const std::string* peer = chat::text_at(chat, "peerUserId")) ids.push_back(*peer);
  }
  if (const json& joined = chat::object_get(history, chat::history_key::joined); joined.is_object()) {
    for (const auto& [key, entry] : joined.items()) {
      if (!entry.is_object()) continue;
      if (const std::string* peer = chat::text_at(entry, "peer")) ids.push_back(*peer);
    }
  }
  for (const json& message : chat::records_of(chat::object_get(history, chat::history_key::messages))) {
    if (const std::string* sender = chat::text_at(message, "senderUserId")) ids.push_back(*sender);
  }
  std::erase(ids, std::string(own_user_id));
  std::sort(ids.begin(), ids.end());
  // `unique` drops only equal neighbours, so the sort has to come first; the name lookup below
  // then runs once per person.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::erase_if(ids, [&history](const std::string& id) {
    if (!live::uuid_check(id)) return true;
    const json* entry = chat::user_entry(history, id);
    return entry != nullptr && (has_text(*entry, "displayName") || has_text(*entry, "username"));
  });
  return ids;
}

Result<bool> chats_refresh(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                           bool now, RefreshGate& gate) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  // The gate comes after the folder check, so a call that fails for want of a data folder does not
  // use up the quiet time.
  if (!gate.pass(now, clock().steady_ms())) return false;

  auto answer = service::api_call(layout.root(), keys, "GET", "/conversations");
  if (!answer) return fail(answer.error());
  if (answer->status != 200) return false;

  // Taken only once the list has arrived, so others who need this lock do not wait for that
  // request. Loading, merging and saving all happen under it.
  auto held = messages::messenger_lock(messenger);
  auto loaded = messages::history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);

  bool changed = false;
  for (const json& record : chat::records_of(answer->body)) {
    if (record.is_object()) changed = conversation_merge(history, record) || changed;
  }

  // Without a readable session the user's own id is unknown, so the name lookups are skipped; the
  // merged records are still saved below.
  if (auto session = service::session_load(keys); session && *session) {
    const messages::ApiCtx ctx{layout.root(), keys};
    std::vector<std::string> people = people_unnamed(history, (*session)->user_id);
    // The list is sorted, so of 8 unnamed people the first 5 in text order are asked for.
    if (people.size() > kPeopleLearntPerRefresh) people.resize(kPeopleLearntPerRefresh);
    for (const std::string& id : people) {
      changed = messages::user_fetch_unknown(ctx, messenger.lookups.names, history, id) || changed;
    }
  }

  if (changed) {
    if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) return fail(saved.error());
  }
  return changed;
}

std::optional<std::int64_t> members_current(const json& record) {
  if (chat::text_or(record, "kind") != "group") return std::nullopt;
  const json& members = chat::object_get(record, "members");
  if (!members.is_array()) return std::nullopt;
  std::int64_t count = 0;
  for (const json& member : members) {
    // Members given as one object with a null `leftAt`, one with a time there and a bare number
    // count as 2.
    if (!member.is_object() || chat::object_get(member, "leftAt").is_null()) ++count;
  }
  if (count == 0) return std::nullopt;
  return count;
}

Result<std::optional<std::int64_t>> chat_members(const DataLayout& layout, const service::KeyStore& keys,
                                                 std::string_view conversation) {
  // Checked before the folder, so a malformed id gives none rather than an error even where there
  // is no data folder.
  if (!live::uuid_check(conversation)) return std::optional<std::int64_t>();
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  auto segment = messages::path_segment(conversation);
  if (!segment) return std::optional<std::int64_t>();
  auto answer = service::api_call(layout.root(), keys, "GET", "/conversations/" + *segment);
  if (!answer) return fail(answer.error());
  if (answer->status != 200) return std::optional<std::int64_t>();
  return members_current(answer->body);
}

}  // namespace melvok_desktop::conversations
