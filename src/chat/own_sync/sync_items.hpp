#pragma once
// The own-device sync items about people and keys: "keyreq" (another own device asks for
// people's profile keys), "keys" (another own device shares them), "verify" (the person
// verified or unverified a safety number on another device). "vault" items go to
// `vault_key_take`. The message sync honours them only from the own account in the self chat.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"
#include "melvok-crypto/lib/store/state.hpp"

namespace melvok_desktop::chat {

inline constexpr std::size_t kKeyreqUsersMax = 200;
// Per message: items read for "keyreq" and "keys", "verify" items applied, "vault" items taken.
inline constexpr std::size_t kSyncItemsMax = 2000;
inline constexpr std::size_t kVerifyItemsMax = 2000;
inline constexpr std::size_t kVaultItemsMax = 4;

struct ProfileKeyEntry {
  std::string user_id;
  std::int64_t key_version = 0;  // 1 to 4,294,967,295
  std::string profile_key;       // 44 characters of padded standard Base64 of 32 bytes
  bool operator==(const ProfileKeyEntry&) const = default;
};

// The valid user ids among the first 200 elements of `users`, without repeats, in order.
std::vector<std::string> keyreq_users_read(const nlohmann::json& item);

// The valid entries of `keys`, one per person (a later entry replaces an earlier one only with
// a higher version), in the order the people first appear; the own user id is dropped.
std::vector<ProfileKeyEntry> keys_read(const nlohmann::json& item, std::string_view own_user_id);

// The items (of a list, at most `limit` of them) whose `op` is the text "verify" / "vault",
// in order.
std::vector<const nlohmann::json*> verify_items(const nlohmann::json& items, std::size_t limit = kVerifyItemsMax);
std::vector<const nlohmann::json*> vault_items(const nlohmann::json& items, std::size_t limit = kVaultItemsMax);

// Applies one "verify" item to the person's pin and `users` entry; true when the History
// changed. A verification counts only with the 60-digit safety number this state computes for
// the person; the stamp `t` (capped at now + 2 minutes) must be newer than the entry's
// `verifyWordAt`.
bool verify_apply(const melvok_crypto::CryptoHandle& crypto, History& history, const nlohmann::json& item);

}  // namespace melvok_desktop::chat
