#pragma once
// The own-device sync items as the message application files them: `sync_item_apply` with
// the receive rules of the names, the own lists and the profile keys bound in.
#include "chat/apply.hpp"
#include "chat/own_sync/sync_apply.hpp"

namespace melvok_desktop::chat {

// The receive rules of the names (`name_item_apply`), the own lists (`own_list_receive`) and
// the received profile keys (`profile_keys_apply` of the keys the item carries, the own user's
// left out).
SyncRules sync_rules_standard();

// What `ApplyContext::sync_apply` takes: the item filed by `sync_item_apply` under `rules`.
SyncApply sync_apply_bound(SyncRules rules = sync_rules_standard());

}  // namespace melvok_desktop::chat
