/*
 * Replaces a group that was announced as gone by a closed record, or by nothing.
 * `group_gone_apply` can run again for the same group: once the `joined` entry is dropped and the
 * record is closed or absent, it changes nothing and returns false.
 */
#include "chat/gone_groups.hpp"

#include <algorithm>

#include "chat/clearing.hpp"
#include "chat/records.hpp"
#include "chat/standing.hpp"

namespace melvok_desktop::chat {

bool group_gone_apply(History& history, std::string_view chat_id, std::string_view announced_by,
                      bool from_own_account, std::int64_t at_ms) {
  bool changed = false;
  if (const auto joined = history.find(history_key::joined); joined != history.end() && joined->is_object()) {
    changed = joined->erase(std::string(chat_id)) > 0;
  }

  const Json* record = chat_record(history, chat_id);
  if (record == nullptr) return changed;
  const std::string* kind = text_at(*record, "kind");
  if (kind == nullptr || *kind != "group") return changed;
  // A repeated announcement stops here, so the time and the announcer recorded first are kept.
  if (const auto gone = record->find("goneAt"); gone != record->end() && !gone->is_null()) return changed;

  // Taken before the record goes with the rest of the chat.
  Json title = nullptr;
  if (const auto it = record->find("title"); it != record->end()) title = *it;

  // `record` points into the `conversations` array, which this call changes, so it must not be
  // used from here on; only the copied title is.
  chat_forget(history, chat_id);
  if (!from_own_account && !gone_removed_has(history, chat_id)) {
    Json closed = Json::object();
    closed["id"] = chat_id;
    closed["kind"] = "group";
    closed["title"] = std::move(title);
    closed["lastText"] = "";
    closed["lastAt"] = at_ms;
    closed["unread"] = 0;
    closed["timerSec"] = 0;
    closed["closedAt"] = at_ms;
    closed["goneAt"] = at_ms;
    closed["goneBy"] = announced_by;
    conversations_array(history).push_back(std::move(closed));
  }
  return true;
}

bool text_in_list(std::string_view text, std::span<const std::string> list) {
  // An empty list gives false.
  return std::any_of(list.begin(), list.end(), [text](const std::string& item) { return item == text; });
}

}  // namespace melvok_desktop::chat
