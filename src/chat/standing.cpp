/*
 * Answers questions about a chat from its record in `conversations`, the `joined` map and the id
 * lists beside them, and keeps `joined` and `requestAsked` up to date. Lookups treat missing or
 * wrongly typed values as absent, and the writers check the id before they touch anything. The
 * group checks work on the service's roles and on the crypto store instead of the history.
 */
#include "chat/standing.hpp"

#include "chat/ids.hpp"

#include <algorithm>

#include "chat/readers_values.hpp"
#include "chat/records.hpp"
#include "live/text.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"

namespace melvok_desktop::chat {

namespace {


const nlohmann::json* record_of(const History& history, std::string_view chat_id) {
  return values::first_with_id(object_get(history, "conversations"), chat_id);
}

bool present_not_null(const nlohmann::json& record, std::string_view key) {
  const auto it = record.find(key);
  return it != record.end() && !it->is_null();
}

bool known_kind(std::string_view kind) { return kind == "self" || kind == "group" || kind == "direct"; }

}  // namespace

bool chat_listed(const History& history, std::string_view chat_id) { return record_of(history, chat_id) != nullptr; }

bool chat_known_or_joined(const History& history, std::string_view chat_id) {
  if (chat_listed(history, chat_id)) return true;
  const auto& joined = object_get(history, "joined");
  if (!joined.is_object()) return false;
  const auto it = joined.find(chat_id);
  return it != joined.end() && !it->is_null();
}

void joined_add(History& history, std::string_view chat_id, std::string_view kind,
                const std::optional<std::string>& peer) {
  if (!live::uuid_check(chat_id) || !known_kind(kind)) return;
  // The first note wins: a later call with another kind or peer does not overwrite it. An entry
  // whose value is null does not count as joined and is replaced below.
  if (chat_known_or_joined(history, chat_id)) return;
  if (!history.is_object()) history = nlohmann::json::object();
  auto& joined = history["joined"];
  if (!joined.is_object()) joined = nlohmann::json::object();
  // Pairs that start with a string become a JSON object here, not an array. A peer that is no UUID
  // text is stored as null and does not stop the entry.
  joined[std::string(chat_id)] = {
      {"kind", std::string(kind)},
      {"peer", peer && live::uuid_check(*peer) ? nlohmann::json(*peer) : nlohmann::json(nullptr)}};
}

bool request_asked_set(History& history, std::string_view chat_id, bool asked) {
  if (!live::uuid_check(chat_id)) return false;
  std::vector<std::string> ids;
  if (const auto& list = object_get(history, "requestAsked"); list.is_array()) {
    for (const auto& id : list) {
      // Elements that are not strings are left behind, and they vanish from the history once the
      // list is written back. The early returns below write nothing, so then the stored list stays
      // as it was.
      if (id.is_string()) ids.push_back(id.get<std::string>());
    }
  }
  const bool listed = std::find(ids.begin(), ids.end(), chat_id) != ids.end();
  if (asked) {
    if (listed) return false;
    // With 1000 ids stored, the first goes and the new one joins at the end, so the count stays
    // 1000.
    if (ids.size() >= kRequestsAskedMax) ids.erase(ids.begin());
    ids.emplace_back(chat_id);
  } else {
    if (!listed) return false;
    std::erase(ids, chat_id);
    if (ids.empty()) {
      history.erase("requestAsked");
      return true;
    }
  }
  history["requestAsked"] = ids;
  return true;
}

std::optional<std::string> chat_refusal(const History& history, std::string_view chat_id) {
  const auto* record = record_of(history, chat_id);
  if (record == nullptr) return std::nullopt;
  // Tested before `closedAt`, so a chat with both gives "direct_only". Only the boolean true
  // counts, not 1 or "true".
  if (const auto it = record->find("directOnly"); it != record->end() && it->is_boolean() && it->get<bool>()) {
    return "direct_only";
  }
  if (present_not_null(*record, "closedAt")) return "chat_closed";
  return std::nullopt;
}

bool chat_gone(const History& history, std::string_view chat_id) {
  const auto* record = record_of(history, chat_id);
  return record != nullptr && present_not_null(*record, "goneAt");
}

bool gone_removed_has(const History& history, std::string_view chat_id) {
  const auto& removed = object_get(history, "goneRemoved");
  if (!removed.is_array()) return false;
  return std::any_of(removed.begin(), removed.end(), [&](const nlohmann::json& id) {
    return id.is_string() && id.get_ref<const std::string&>() == chat_id;
  });
}

bool group_info_allowed(const nlohmann::json& roles, std::string_view user_id) {
  const auto* info = text_at(object_get(roles, "permissions"), "info");
  // Missing roles or permissions leave the info open to everybody. Once the word is "admins", the
  // default turns round: an unreadable member list or an unlisted user means no.
  if (info == nullptr || *info != "admins") return true;
  const auto& members = object_get(roles, "members");
  if (!members.is_array()) return false;
  for (const auto& member : members) {
    const auto* user = text_at(member, "userId");
    if (user == nullptr || *user != user_id) continue;
    const auto* role = text_at(member, "role");
    // The first entry with this user id decides; a later duplicate is not looked at.
    return role != nullptr && *role == "admin";
  }
  return false;
}

bool chat_group_check(const melvok_crypto::CryptoHandle& crypto, std::string_view chat_id) {
  if (!crypto) return false;
  const auto held = melvok_crypto::held_members(crypto, chat_id);
  // A failed read is false before `empty()` is asked, so "could not read" is never taken for
  // "nobody held".
  return held && held->empty();
}

std::unexpected<std::string> send_refusal(std::string_view chat_id, const DiagWrite& diag_write) {
  // An empty `std::function` would throw when called; the refusal is returned with or without a
  // log.
  if (diag_write) diag_write("send_refused", {{"chat", "notin:" + diag_short_id(chat_id)}, {"why", "not_in_chat_yet"}});
  return std::unexpected<std::string>("not_in_chat_yet");
}

}  // namespace melvok_desktop::chat
