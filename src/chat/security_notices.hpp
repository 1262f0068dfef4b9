#pragma once
// Security notices in chats: the security events the crypto store noticed (a person's identity
// key changed, a group's rules changed, a change that broke a group's rules was refused) become
// notice records in `messages`, so that the chat shows a line about them. The sync calls this
// after each batch of envelopes and the send path at the start of each send; the caller holds
// the messenger's lock and saves when something changed.
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/history.hpp"
#include "melvok-crypto/lib/store/records.hpp"
#include "melvok-crypto/lib/store/state.hpp"

namespace melvok_desktop::chat {

// The history key whose presence (not null) says that notices are written.
inline constexpr std::string_view kKeysNoticesFrom = "keysNoticesFrom";

// The status word of a notice for an event, none for an event that gives no notice (a new
// device): "identity_changed", "rules_changed", "commit_refused".
std::string_view security_notice_status(melvok_crypto::EventKind kind);

// The id under which a notice is filed: "notice:" chat ":" user ":" device ":" status ":" and
// the minute of `now_ms` (ms / 60,000, truncated). The same event within one minute gives one
// notice.
std::string security_notice_id(const melvok_crypto::SecurityEvent& event, std::string_view status,
                               std::int64_t now_ms);

// Drains the crypto store's pending security events (a failing drain changes nothing and gives
// false). The first call on a history without `keysNoticesFrom` only sets it to `now_ms` and
// drops the events. Afterwards each event for a chat that has a record, and whose notice id is
// not in `messages` yet, is appended as the notice {id, conversationId, senderUserId,
// senderDeviceId, text "", createdAt now_ms - 1, outgoing (the event's user is the own one),
// status}. Events for other chats are lost. Gives whether the history changed.
bool security_notices_write(const melvok_crypto::CryptoHandle& crypto, History& history,
                            std::string_view own_user_id, std::int64_t now_ms);

}  // namespace melvok_desktop::chat
