#pragma once
// New groups: the service's conversation and, on this device as its creator, the MLS group
// whose members are the devices of the people in it, started with one Commit and one Welcome.
// Also the look-up of an existing group of exactly some people, and the refusal words of the
// service's group requests.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "melvok-crypto/lib/groups/group_rules.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/messenger.hpp"
#include "messages/posting.hpp"
#include "service/key_store.hpp"
#include "service/session.hpp"

namespace melvok_desktop::conversations {

// Most people `group_make` takes with a name (also an empty one) and without one (a call).
inline constexpr std::size_t kGroupPickMost = 768;
inline constexpr std::size_t kGroupCallPickMost = 99;

// The picked people of a started MLS group, each in the order given: `added`, who got at
// least one device into the first Commit; `deferred`, who have devices but none in the first
// batch of devices.
struct GroupStart {
  std::vector<std::string> added;
  std::vector<std::string> deferred;
};

// Starts the MLS group of a conversation the service has just made (its epoch there must be
// 0): this device's other devices and the picked people's devices, as the service lists them,
// in device id order and cut into batches (the first batch only); one claim of their key
// packages; the group made with `seed` as its first rules; one pending Commit adding every
// claimed device, posted with its Welcome and merged once the service took it. Words:
// "chat_not_opened" (the state is not readable, the group cannot be made or merged),
// "started_elsewhere" (epoch not 0, the Commit refused or not posted), "nobody_reachable"
// (no picked person has a claimed key package, or the Commit cannot be made), the claim's
// refusal `code`, and the service connection's words. After a failure once the group was
// made, this device keeps nothing of it. The caller holds the Messenger lock.
Result<GroupStart> mls_group_start(const messages::ApiCtx& ctx, const melvok_crypto::CryptoHandle& crypto,
                                   const service::Session& session, std::string_view conversation,
                                   const melvok_crypto::GroupSeed& seed, std::span<const std::string> picked);

// The error word of a refused group request: the answer's `code` text (else `fallback`);
// "group_full " and the answer's `max` (0 when it is no whole number); "privacy_groups "
// and the UUID texts of `userIds` joined by single spaces, when there are any.
std::string group_refusal_word(const nlohmann::json& answer, std::string_view fallback);

// The "members" notice of a membership change: {v: 1, type: "members", sentAt: at,
// members: {op, users}}.
nlohmann::json members_notice_body(std::string_view op, std::span<const std::string> users, std::int64_t at);

// A made group: its conversation id, and the picked people who had devices but stayed out of
// its MLS group (they are off the service's member list again).
struct GroupMade {
  std::string id;
  std::vector<std::string> left_out;
};

// Makes a group of `users` (UUID texts only; the own id and repeats dropped; at most `most`)
// named `name` (trimmed, cut to 64 characters; without one, or blank, the picked people's
// first names, else "Group"). Holds the Messenger lock throughout, the service requests
// included. When the MLS start fails, the picked people are removed from the service's
// conversation, this account leaves it and the History is not changed. Words: "pick_people",
// the data folder's, crypto store's and History's texts, the service's refusal words
// (`group_refusal_word`, default "group_not_made"), "group_not_made" for an answer without a
// UUID id, the words of `mls_group_start`, the save's text.
Result<GroupMade> conversation_create(messages::Messenger& messenger, const DataLayout& layout,
                                      const service::KeyStore& keys, std::span<const std::string> users,
                                      const std::optional<std::string>& name, std::size_t most);

// `group_make`: {id, left_out}; at most 768 people with a name and 99 without.
Result<nlohmann::ordered_json> group_make(messages::Messenger& messenger, const DataLayout& layout,
                                          const service::KeyStore& keys, std::span<const std::string> users,
                                          const std::optional<std::string>& name);

// `group_of`: the id of the open, shown group whose MLS members are exactly `users` and this
// account (the latest by `lastAt`), or none. A group the open duress view hides is never
// answered. Errors: the data folder's, crypto store's and History's texts.
Result<std::optional<std::string>> group_of(messages::Messenger& messenger, const DataLayout& layout,
                                            const service::KeyStore& keys, std::span<const std::string> users);

}  // namespace melvok_desktop::conversations
