/*
 * Edits the flat reaction array in place. One call replaces a person's emoji on a message; the
 * others take records out, either by message id or by a sweep that checks each record against the
 * messages and chats. The ids collected from deleted messages have the form that removal by id
 * takes. The sweep gathers its lookups as views into the history's own strings, which hold because
 * it then erases from the reaction array alone.
 */
#include "chat/reactions.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.hpp"
#include "live/text.hpp"

namespace melvok_desktop::chat {

namespace {

bool reaction_of(const Json& r, std::string_view message_id, std::string_view user_id) {
  const std::string* m = text_at(r, "messageId");
  const std::string* u = text_at(r, "userId");
  return m && u && *m == message_id && *u == user_id;
}

}  // namespace

bool reactions_set(Json& reactions, std::string_view message_id, std::string_view user_id, std::string_view chat_id,
                   const std::vector<std::string>& emoji, std::int64_t at) {
  if (!live::uuid_check(user_id) || !live::uuid_check(chat_id)) return false;
  if (!reactions.is_array()) reactions = Json::array();
  auto& items = reactions.get_ref<Json::array_t&>();
  for (const Json& r : items) {
    // An equal stamp passes, so of two changes with the same stamp the one applied last wins.
    if (reaction_of(r, message_id, user_id) && int_or(r, "at") > at) return false;
  }
  const std::unordered_set<std::string_view> wanted(emoji.begin(), emoji.end());
  std::unordered_set<std::string> kept;
  const auto before = items.size();
  // Stored A, A, B with A, C wanted: the first A enters `kept` and stays, the second fails the
  // insert and goes, B is not wanted and goes. The loop below then appends only C.
  std::erase_if(items, [&](const Json& r) {
    if (!reaction_of(r, message_id, user_id)) return false;
    std::string e = text_or(r, "emoji");
    if (!wanted.contains(e)) return true;
    return !kept.insert(std::move(e)).second;
  });
  // Taken before the appends, since one record removed and one added would leave the size equal.
  bool changed = items.size() != before;
  for (const auto& e : emoji) {
    if (!kept.insert(e).second) continue;
    items.push_back(Json{{"messageId", std::string(message_id)},
                         {"userId", std::string(user_id)},
                         {"conversationId", std::string(chat_id)},
                         {"emoji", e},
                         {"at", at}});
    changed = true;
  }
  return changed;
}

void reactions_drop_for(Json& reactions, const std::vector<std::string>& message_ids) {
  if (!reactions.is_array() || message_ids.empty()) return;
  const std::unordered_set<std::string_view> gone(message_ids.begin(), message_ids.end());
  std::erase_if(reactions.get_ref<Json::array_t&>(), [&](const Json& r) {
    const std::string* m = text_at(r, "messageId");
    return m && gone.contains(*m);
  });
}

std::vector<std::string> deleted_message_ids(const Json& messages) {
  std::vector<std::string> out;
  for (const Json& m : records_of(messages)) {
    const std::string* id = text_at(m, "id");
    const std::string* s = text_at(m, "status");
    if (id && s && *s == status::deleted) out.push_back(*id);
  }
  return out;
}

void reactions_prune(History& history) {
  if (!history.is_object()) return;
  const auto found = history.find(history_key::reactions);
  if (found == history.end() || !found->is_array() || found->empty()) return;

  std::unordered_set<std::string_view> live_ids;
  for (const Json& m : records_of(object_get(history, history_key::messages))) {
    const std::string* id = text_at(m, "id");
    if (!id) continue;
    const std::string* s = text_at(m, "status");
    if (!s || *s != status::deleted) live_ids.insert(*id);
  }
  // As with lookups by id, the first record counts: `emplace` ignores a later chat with the same
  // id.
  std::unordered_map<std::string_view, std::int64_t> cleared;
  for (const Json& c : records_of(object_get(history, history_key::conversations))) {
    const std::string* id = text_at(c, "id");
    const auto at = int_at(c, "clearedAt");
    if (id && at) cleared.emplace(*id, *at);
  }
  const std::int64_t wall = std::max<std::int64_t>(0, clock().wall_ms());

  std::erase_if(found->get_ref<Json::array_t&>(), [&](const Json& r) {
    const std::int64_t at = int_or(r, "at");
    const std::string* m = text_at(r, "messageId");
    // The difference in 128 bits: a stamp far in the past or future never wraps.
    const auto age = static_cast<__int128>(wall) - at;
    // A reaction without its message stays at an age of 86,399,999 ms and goes at 86,400,000. A
    // stamp in the future gives a negative age and counts as young.
    const bool message_ok = m && (live_ids.contains(*m) || (!m->empty() && age < kLoneReactionKeptMs));
    if (!message_ok) return true;
    const std::string* chat = text_at(r, "conversationId");
    if (chat) {
      const auto c = cleared.find(*chat);
      // A missing `at` reads as 0, so such a reaction goes once its chat has a `clearedAt` of 0 or
      // more.
      if (c != cleared.end() && c->second >= at) return true;
    }
    return false;
  });
}

}  // namespace melvok_desktop::chat
