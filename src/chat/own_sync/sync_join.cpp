/*
 * Connects the sync item logic to message application by way of callbacks. The standard rules
 * adapt the separate receivers to the signatures `SyncRules` expects, and the bound function
 * rebuilds the message's ids and time as a `SyncMessage`, files the item under those rules and
 * translates the outcome.
 */
#include "chat/own_sync/sync_join.hpp"

#include <vector>

#include "chat/names_sync/names_sync.hpp"
#include "chat/own_lists/own_lists.hpp"
#include "chat/own_sync/sync_items.hpp"
#include "chat/profile_keys_in.hpp"

namespace melvok_desktop::chat {

SyncRules sync_rules_standard() {
  SyncRules rules;
  rules.names = [](History& history, const nlohmann::json& item, const SyncMessage&, UserIndex& users) {
    return name_item_apply(history, item, &users);
  };
  rules.own_lists = [](History& history, const nlohmann::json& item, const SyncMessage&) {
    return own_lists::own_list_receive(history, item);
  };
  rules.profile_keys = [](History& history, const nlohmann::json& item, const SyncMessage& message) {
    std::vector<ProfileKeyItem> items;
    // `keys_read` returns a fresh vector that lives as long as the loop, so its strings can be
    // moved out.
    for (auto& entry : keys_read(item, message.own_user_id)) {
      items.push_back(ProfileKeyItem{std::move(entry.user_id), entry.key_version, std::move(entry.profile_key)});
    }
    return !profile_keys_apply(history, items).empty();
  };
  return rules;
}

SyncApply sync_apply_bound(SyncRules rules) {
  // The closure owns its rules, so it can outlive the call that made it.
  return [rules = std::move(rules)](History& history, const Json& item, const AppliedMessage& applied) {
    // Values are matched by position: their order here must follow `SyncMessage`.
    const SyncMessage message{applied.chat_id,     applied.sender_user_id, applied.sender_device_id,
                              applied.own_user_id, applied.own_device_id,  applied.envelope_time};
    switch (sync_item_apply(history, item, message, rules)) {
      case SyncOutcome::changed:
        return ApplyOutcome::changed();
      case SyncOutcome::wipe:
        return ApplyOutcome{ApplyOutcome::Kind::wipe, {}};
      case SyncOutcome::unchanged:
        break;
    }
    return ApplyOutcome::unchanged();
  };
}

}  // namespace melvok_desktop::chat
