/*
 * Edits one chat inside the loaded history and answers questions about message ids, by scanning
 * the `messages` array and matching `conversationId`. Forgetting and clearing remove the messages
 * before they turn to the chat's record, so messages go even when the chat has no record. Summary
 * and seen marks live on the record alone and need it to exist.
 */
#include "chat/clearing.hpp"

#include <algorithm>
#include <unordered_set>

#include "chat/reactions.hpp"
#include "live/text.hpp"

namespace melvok_desktop::chat {

namespace {

// A record whose `conversationId` is missing or no string belongs to no chat, not even to an empty
// `chat_id`, so it survives every removal here.
bool of_chat(const Json& record, std::string_view chat_id) {
  const std::string* c = text_at(record, "conversationId");
  return c && *c == chat_id;
}

}  // namespace

void chat_forget(History& history, std::string_view chat_id) {
  std::erase_if(messages_array(history).get_ref<Json::array_t&>(),
                [chat_id](const Json& m) { return of_chat(m, chat_id); });
  records_remove_id(conversations_array(history), chat_id);
  // The type is tested first because erasing by key throws on a JSON value that is not an object.
  if (const auto joined = history.find(history_key::joined); joined != history.end() && joined->is_object()) {
    joined->erase(std::string(chat_id));
  }
  // Runs last, so that the pruning sees `messages` already without this chat.
  reactions_prune(history);
}

void chat_history_clear(History& history, std::string_view chat_id, std::int64_t t) {
  // The bound is inclusive: with t = 1000 a message created at 1000 goes and one created at 1001
  // stays.
  std::erase_if(messages_array(history).get_ref<Json::array_t&>(),
                [chat_id, t](const Json& m) { return of_chat(m, chat_id) && int_or(m, "createdAt") <= t; });
  Json* chat = history_chat(history, chat_id);
  if (!chat) return;
  (*chat)["clearedAt"] = t;
  if (int_or(*chat, "lastAt") <= t) (*chat)["lastText"] = "";
}

bool chat_seen_mark(History& history, std::string_view chat_id, std::int64_t t) {
  std::optional<std::int64_t> newest;
  for (const Json& m : records_of(object_get(history, history_key::messages))) {
    if (!of_chat(m, chat_id)) continue;
    if (const auto at = int_at(m, "createdAt"); at && (!newest || *at > *newest)) newest = at;
  }
  Json* chat = history_chat(history, chat_id);
  if (!chat) return false;
  // With t = 1000 and a newest message at 1200 the mark becomes 1200. A chat without dated
  // messages takes t, or 0 if t is negative.
  const std::int64_t m = std::max(t, newest.value_or(0));
  bool changed = false;
  if (flag_set(*chat, "markedUnread")) {
    (*chat)["markedUnread"] = false;
    changed = true;
  }
  // An equal time is not written again, but a lowered `markedUnread` still reports a change.
  if (int_at(*chat, "deskSeenAt") == m) return changed;
  (*chat)["deskSeenAt"] = m;
  return true;
}

void chat_call_summary(History& history, std::string_view chat_id, std::string_view status_word, std::int64_t at) {
  Json* chat = history_chat(history, chat_id);
  if (!chat) return;
  const std::string_view summary = status_word == status::call_missed ? kMissedCallSummary : kCallSummary;
  const std::int64_t c = int_or(*chat, "lastAt");
  const std::string* last = text_at(*chat, "lastText");
  // With "hi" at 2000, a call at 1500 changes nothing, while one at 2000 replaces it. If the
  // summary is empty, the call at 1500 is written and `lastAt` stays 2000.
  if (last && !last->empty() && at < c) return;
  (*chat)["lastText"] = std::string(summary);
  (*chat)["lastAt"] = std::max(at, c);
}

Json call_event_record(std::string_view id, std::string_view chat_id, std::string_view sender_user_id,
                       std::string_view status_word, std::string_view text, std::int64_t created_ms, bool outgoing) {
  // A list of pairs that each start with a string becomes a JSON object. The views are copied into
  // strings, so the record does not depend on the caller's buffers.
  return Json{{"id", std::string(id)},
              {"conversationId", std::string(chat_id)},
              {"senderUserId", std::string(sender_user_id)},
              {"senderDeviceId", ""},
              {"text", std::string(text)},
              {"createdAt", created_ms},
              {"outgoing", outgoing},
              {"status", std::string(status_word)}};
}

void gone_removed_add(History& history, std::string_view chat_id) {
  if (!live::uuid_check(chat_id)) return;
  for (const Json& v : records_of(object_get(history, history_key::gone_removed))) {
    if (v.is_string() && v.get_ref<const std::string&>() == chat_id) return;
  }
  auto& list = history_array(history, history_key::gone_removed).get_ref<Json::array_t&>();
  list.emplace_back(std::string(chat_id));
  // The list grows at the back, so the front holds the oldest: a 501st id pushes out the first. An
  // id already held returned earlier and keeps its old place.
  if (list.size() > kGoneRemovedKept) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kGoneRemovedKept));
}

// The scan goes on after a match in the same chat that is not deleted, so a later record with the
// same id can still answer true. An unknown id gives false.
bool message_id_taken(const Json& messages, std::string_view message_id, std::string_view chat_id) {
  for (const Json& m : records_of(messages)) {
    if (!record_has_id(m, message_id)) continue;
    if (!of_chat(m, chat_id)) return true;
    const std::string* s = text_at(m, "status");
    if (s && *s == status::deleted) return true;
  }
  return false;
}

bool message_is_deleted(const Json& messages, std::string_view message_id, std::string_view chat_id) {
  for (const Json& m : records_of(messages)) {
    if (!record_has_id(m, message_id) || !of_chat(m, chat_id)) continue;
    const std::string* s = text_at(m, "status");
    // The first matching record decides, unlike in `message_id_taken`.
    return s && *s == status::deleted;
  }
  return false;
}

std::optional<std::int64_t> incoming_newest_at(const Json& messages, std::string_view chat_id,
                                               const std::vector<std::string>& message_ids) {
  // The set holds views into `message_ids`, which outlives it, and spares a scan of that list for
  // each message.
  const std::unordered_set<std::string_view> wanted(message_ids.begin(), message_ids.end());
  std::optional<std::int64_t> newest;
  for (const Json& m : records_of(messages)) {
    if (!of_chat(m, chat_id) || flag_set(m, "outgoing")) continue;
    const std::string* id = text_at(m, "id");
    if (!wanted.contains(id ? std::string_view(*id) : std::string_view())) continue;
    if (const auto at = int_at(m, "createdAt"); at && (!newest || *at > *newest)) newest = at;
  }
  return newest;
}

}  // namespace melvok_desktop::chat
