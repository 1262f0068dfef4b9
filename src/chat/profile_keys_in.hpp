#pragma once
// People's profile keys that the account's own devices hand over, filed into the history's
// `users` entries (`profileKey`, `keyVersion`). A key is replaced only by one of a higher
// version; the key text is kept exactly as received.
#include <cstdint>
#include <string>
#include <vector>

#include "chat/history.hpp"

namespace melvok_desktop::chat {

// One person's profile key, received or to hand out.
struct ProfileKeyItem {
  std::string user_id;
  std::int64_t key_version = 0;
  std::string profile_key;
  bool operator==(const ProfileKeyItem&) const = default;
};

// Applies the items in order: `users` is made an array, a person without an entry gets one
// holding only `id`, and the key is stored when the entry's `keyVersion` (0 when absent or no
// integer) is lower than the item's. Gives the ids of the people whose key changed, in item
// order. An id that is not a UUID text records nothing.
std::vector<std::string> profile_keys_apply(History& history, const std::vector<ProfileKeyItem>& items);

}  // namespace melvok_desktop::chat
