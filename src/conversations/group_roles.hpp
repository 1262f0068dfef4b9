#pragma once
// A group's roles and members on both of its faces: the service's member list with each
// member's role, and the group's MLS group with its rules (whose `admins` say who may change
// them). Making and unmaking admins, removing a member and renaming the group, with the
// pieces that adding and leaving share: the retry after a sync round, the removal's MLS step
// and the members notice.
//
// Every change holds the Messenger lock from opening the crypto store to its end, including
// the service requests made inside it; the sync round between two attempts runs after the
// lock is let go.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/messenger.hpp"
#include "messages/posting.hpp"
#include "service/key_store.hpp"
#include "service/session.hpp"

namespace melvok_desktop::conversations {

// What a group change works with: the backend's Messenger, data folder and key store, and one
// sync round whose news reach the page (empty: no round is run between attempts).
struct GroupCtx {
  messages::Messenger& messenger;
  DataLayout layout;
  service::KeyStore keys;
  std::function<void()> sync_round;
};

// Attempts of a group change give done or an error word.
using GroupAttempt = std::function<Status()>;

// The most attempts a change makes when the group moved on meanwhile.
inline constexpr int kGroupAttempts = 3;

// Runs `first`; while the result is "try_again" or "left_out", runs one sync round and then
// `later`, up to three attempts in all. Gives the last attempt's result.
Status with_sync_retry(const std::function<void()>& sync_round, const GroupAttempt& first, const GroupAttempt& later);


// The computer's own wall clock in Unix ms without the service's offset; 0 before 1970.
std::int64_t wall_clock_ms();

// Files a notice this device posted into its own History as a received one would be: sent by
// this account and device at `sent_at`.
void own_notice_file(chat::History& history, std::string_view conversation, const service::Session& session,
                     const nlohmann::json& notice, std::int64_t sent_at);

// The MLS step after a removal: the repair of the group against the devices the service
// lists (claiming for `people` missing from it); then, when `removed` is given and one of its
// leaves is still in the group, "keys_not_changed". The repair's "try_again" and its other
// words are the result.
Status removal_keys_step(const messages::ApiCtx& ctx, const melvok_crypto::CryptoHandle& crypto,
                         const service::Session& session, const chat::History& history, std::string_view conversation,
                         std::span<const std::string> people, const std::optional<std::string>& removed);

// The first attempt of a removal: the service's DELETE, the MLS step, the "remove" notice
// posted and filed, the save. Words: "no_such_person", "leave_instead", "not_in_chat_yet",
// "chat_closed", "direct_only", the service's `code` else "not_done", the MLS step's words.
Status member_remove(GroupCtx& g, std::string_view conversation, std::string_view user);

// Sets a group's title to the name trimmed and cut to 64 characters: whether it changed, or
// "no_name" (nothing left) / "not_a_group" (no record, or not a group).
Result<bool> group_title_set(chat::History& history, std::string_view conversation, std::string_view name);

// The commands. Each answers done or an error word (see the failure words above and in
// group_roles.cpp).
Status group_admin(GroupCtx& g, std::string_view conversation, std::string_view user, bool admin);
Status group_remove(GroupCtx& g, std::string_view conversation, std::string_view user);
Status group_rename(GroupCtx& g, std::string_view conversation, std::string_view name);

}  // namespace melvok_desktop::conversations
