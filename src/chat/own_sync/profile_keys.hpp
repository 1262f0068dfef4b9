#pragma once
// Sharing people's profile keys with the account's own devices: sync messages ("keys" items)
// in the self chat, at most 200 keys each, and a memory that keeps a key from being sent again
// within 10 minutes.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"
#include "chat/profile_keys_in.hpp"
#include "melvok-crypto/lib/store/state.hpp"

namespace melvok_desktop::chat {

inline constexpr std::size_t kProfileKeysBatch = 200;
// A key handed out this long ago (ms) or less is not handed out again.
inline constexpr std::int64_t kProfileKeyShareKeepMs = 599'999;


// user id -> wall-clock ms at which that person's key was last handed out.
using SharedKeys = std::map<std::string, std::int64_t, std::less<>>;
// Runs the function on the shared-keys memory of the own account under the memory's mutex
// (the per-account sync memory of the message sync: `SyncMemory::with` bound to the own user id).
using SharedKeysAccess = std::function<void(const std::function<void(SharedKeys&)>&)>;
// Posts one sync body into the self chat with the message kind "sync" (`message_post` bound to
// the request context and key store); true when the service took it.
using SyncPost = std::function<bool(std::string_view chat, const nlohmann::json& body)>;

// One payload per batch of at most 200 items, in order:
// {op "keys", id "", t, keys [{u, v, k}]}.
std::vector<nlohmann::json> profile_keys_payloads(std::span<const ProfileKeyItem> items, std::int64_t t);

// The items to share for these user ids, in order, recorded in `memory` at `wall_ms`: the own
// user id, people without a key in `users` and people shared within 10 minutes are skipped;
// entries older than that (or from the future) are dropped when met.
std::vector<ProfileKeyItem> profile_keys_pending(SharedKeys& memory, const History& history,
                                                 std::span<const std::string> user_ids,
                                                 std::string_view own_user_id, std::int64_t wall_ms);

struct ProfileKeysShareCtx {
  const melvok_crypto::CryptoHandle* crypto = nullptr;  // to ask whether the self chat is known
  std::optional<std::string> own_user_id;                // from the Session; none: nothing is sent
  SharedKeysAccess memory;
  SyncPost post;
};

// Sends the profile keys of these people to the own devices. A failed post forgets its batch's
// people in the memory so that a later call shares them again. Quiet: nothing is reported.
// The caller holds the Messenger lock; the memory's lock is never held while posting.
void profile_keys_share(const ProfileKeysShareCtx& ctx, const History& history, std::span<const std::string> user_ids);

}  // namespace melvok_desktop::chat
