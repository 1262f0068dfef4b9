#pragma once
// Posting into a conversation and the MLS repair of its group.
//
// `message_post` seals one application message (receipts, own-device sync items, notices,
// call signals) for the chat's MLS group and hands it to the service. `mls_send` brings the
// group in line with the devices the service lists for the conversation: it commits out the
// devices of people no longer in it and adds, by Commit and Welcome, the listed devices that
// are missing. Both block on the service; callers hold the Messenger lock.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "chat/history.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "service/key_store.hpp"
#include "service/session.hpp"

namespace melvok_desktop::messages {

// What a request to the service needs: the data directory (for a session renewal) and the
// key store that holds the session.
struct ApiCtx {
  std::filesystem::path data_dir;
  service::KeyStore keys;
};

// Seals `body` (a JSON object, stamped with `sentAt` = now_ms) for the chat's group and posts
// it with POST /conversations/{chat}/mls/message {messageId, kind, payload}. Errors: "bad_id"
// for a chat id that cannot be a path segment, "identity_held" while a member's identity
// holds sending, the crypto library's text for its other refusals, the service client's
// texts, and "the server did not take the message (" status ")".
Status message_post(const ApiCtx& ctx, const melvok_crypto::CryptoHandle& crypto, std::string_view chat,
                    const nlohmann::json& body, std::string_view kind);

// The MLS repair of one conversation. Success is "done"; the words: "try_again" (the group
// moved on at the service, or another Commit was taken first; the group stays at its epoch),
// "off_line", "left_out" (a user of `must_users` still has no device in the group
// afterwards), the service's refusal `code` else "not_done"; and the texts "the server did
// not answer (" n ")", the service client's and the crypto library's.
//
// People not yet in the group are added only when the group has no rules, when they are in
// `must_users`, or when they are the other person of a chat of two (from `history`): the
// service alone cannot make this device bring anybody into a conversation.
Status mls_send(const ApiCtx& ctx, const melvok_crypto::CryptoHandle& crypto, const service::Session& session,
                const chat::History& history, std::string_view chat, std::span<const std::string> must_users = {});

}  // namespace melvok_desktop::messages
