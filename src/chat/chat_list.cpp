/*
 * Keeps each chat's summary in the history up to date as messages arrive, and holds the
 * process-wide list of chats that stay visible in duress mode. The list is shared between threads
 * under a mutex, while an atomic flag tells whether it applies. Entering and leaving change the
 * two in opposite order.
 */
#include "chat/chat_list.hpp"

#include <mutex>

#include <limits>

#include "live/text.hpp"

namespace melvok_desktop::chat {

std::atomic<bool> duress_active{false};

namespace {
std::mutex duress_mutex;
std::vector<std::string> duress_list;
}  // namespace

void duress_enter(std::vector<std::string> visible) {
  {
    std::lock_guard guard(duress_mutex);
    duress_list = std::move(visible);
  }
  // The flag goes up only after the list is in place, so a check that sees it finds the new list.
  duress_active.store(true);
}

void duress_leave() {
  // The flag goes down first; otherwise a check could meet the emptied list with the flag still up
  // and hide every chat.
  duress_active.store(false);
  std::lock_guard guard(duress_mutex);
  duress_list.clear();
}

bool duress_hides(std::string_view chat_id) {
  if (!duress_active.load()) return false;
  std::lock_guard guard(duress_mutex);
  for (const auto& id : duress_list) {
    if (id == chat_id) return false;
  }
  // A chat not on the list is hidden, so an empty list hides them all.
  return true;
}

std::vector<std::string> duress_shown() {
  std::lock_guard guard(duress_mutex);
  return duress_list;
}

namespace {

// Just before `ms`, without wrapping at the smallest time.
std::int64_t just_before(std::int64_t ms) { return ms == std::numeric_limits<std::int64_t>::min() ? ms : ms - 1; }

}  // namespace

void chat_summary_touch(History& history, std::string_view chat_id, std::string_view sender_user_id, bool own,
                        std::string_view text, std::int64_t created_at) {
  if (Json* chat = history_chat(history, chat_id)) {
    (*chat)["lastText"] = std::string(text);
    (*chat)["lastAt"] = created_at;
    // A first incoming message at 1000 sets 999, so it still counts as newer than what was seen.
    if (!own && object_get(*chat, "deskSeenAt").is_null()) (*chat)["deskSeenAt"] = just_before(created_at);
    const Json& hidden = object_get(*chat, "hiddenAt");
    if (hidden.is_null()) return;
    // Only a message later than the hiding brings the chat back: hidden at 500, one at 500 leaves
    // it hidden and one at 501 shows it. A `hiddenAt` that is no integer counts as 0.
    if (int_value(hidden).value_or(0) < created_at) (*chat)["hiddenAt"] = nullptr;
    return;
  }
  if (!live::uuid_check(chat_id)) return;

  const Json& entry = object_get(object_get(history, history_key::joined), chat_id);
  std::string kind = text_or(entry, "kind");
  // Anything but "self" or "group", a missing entry included, is treated as a direct chat.
  if (kind != "self" && kind != "group") kind = "direct";
  Json peer = nullptr;
  if (kind == "direct") {
    if (const std::string* p = text_at(entry, "peer")) {
      peer = *p;
    } else if (!own) {
      peer = std::string(sender_user_id);
    }
    // Only a person's id in its one form is recorded as the other person.
    if (peer.is_string() && !live::uuid_check(peer.get_ref<const std::string&>())) peer = nullptr;
  }
  conversations_array(history).push_back(Json{{"id", std::string(chat_id)},
                                              {"kind", kind},
                                              {"peerUserId", std::move(peer)},
                                              {"lastText", std::string(text)},
                                              {"lastAt", created_at},
                                              {"unread", 0},
                                              {"deskSeenAt", own ? created_at : just_before(created_at)}});
}

std::vector<std::string> duress_visible_read(const History& history) {
  std::vector<std::string> out;
  for (const Json& v : records_of(object_get(object_get(history, history_key::own), "duress_visible"))) {
    // Elements that are not strings are skipped, the rest keep their order.
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace melvok_desktop::chat
