/*
 * Files received profile keys into `users`, scanning the list anew for each accepted item, so an
 * entry added by one item is found by the next.
 */
#include "chat/profile_keys_in.hpp"

#include "chat/records.hpp"
#include "live/text.hpp"

namespace melvok_desktop::chat {

std::vector<std::string> profile_keys_apply(History& history, const std::vector<ProfileKeyItem>& items) {
  std::vector<std::string> changed;
  for (const ProfileKeyItem& item : items) {
    if (!live::uuid_check(item.user_id)) continue;
    Json& users = history_array(history, history_key::users);
    Json* entry = nullptr;
    for (Json& u : records_of(users)) {
      if (record_has_id(u, item.user_id)) {
        entry = &u;
        break;
      }
    }
    if (!entry) {
      users.push_back(Json{{"id", item.user_id}});
      entry = &users.back();
    }
    // An equal version is skipped too, so repeating an item reports no change; an item of version
    // 0 leaves a fresh entry with only its `id`.
    if (int_or(*entry, "keyVersion", 0) >= item.key_version) continue;
    (*entry)["profileKey"] = item.profile_key;
    (*entry)["keyVersion"] = item.key_version;
    changed.push_back(item.user_id);
  }
  return changed;
}

}  // namespace melvok_desktop::chat
