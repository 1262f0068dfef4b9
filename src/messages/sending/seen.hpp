#pragma once
// Seen chats and read receipts. `chat_seen` marks a chat read here, tells the account's other
// devices with a sync item posted into the self chat, and sends read receipts for the incoming
// messages that were unseen until now, unless the chat forbids sending, it is a stranger's
// message request, or the privacy rule hides receipts from its peer now.
//
// The readers and writers below take no lock: their callers hold the history lock.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/posting.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

inline constexpr std::size_t kReceiptBatch = 100;

// The state of one unseen scan of a chat.
struct UnseenScan {
  std::string chat;
  const nlohmann::json* messages = nullptr;  // the History's `messages` when it is an array
  // Messages created after it are unseen; the largest value (none unseen) when the chat record
  // or its `deskSeenAt` is missing or not a 64-bit integer.
  std::int64_t desk_seen_at = std::numeric_limits<std::int64_t>::max();
  std::int64_t cleared_at = std::numeric_limits<std::int64_t>::min();
  std::int64_t now = 0;
};

UnseenScan chat_unseen_scan(const chat::History& history, std::string_view chat, std::int64_t now);
// An incoming person's message of the scanned chat, created after `deskSeenAt`, still shown.
bool message_unseen(const UnseenScan& scan, const nlohmann::json& message);

// True only when the chat record exists and its `markedUnread` is true.
bool chat_marked_unread(const chat::History& history, std::string_view chat);

// {op "read", id, at, t} and its `at` (the newest incoming person's message time).
struct ReadSyncItem {
  nlohmann::json item;
  std::int64_t at = 0;
};
// The read item for the own devices when a newer incoming message than the last one they were
// told of exists; none for a direct-only chat, the self chat, or nothing new.
std::optional<ReadSyncItem> read_sync_item(const chat::History& history, std::string_view chat);

// Marks the chat unread, or seen up to `now`, stamps "unread:" + chat, and gives the item
// {op "unread", id, at: 1 or null, t: now}. Error "gone" for a chat without a record.
Result<nlohmann::json> chat_unread_set(chat::History& history, std::string_view chat, bool unread, std::int64_t now);

struct ChatKindPeer {
  std::string kind;                 // the record's `kind`, "" when missing
  std::optional<std::string> peer;  // `peerUserId` when a well-formed user id
};
ChatKindPeer chat_kind_peer(const chat::History& history, std::string_view chat);

// {v 1, type "receipt", receipt {ids, state}}.
nlohmann::json receipt_body(const std::vector<std::string>& ids, std::string_view state);

// Posts receipts of the state for the ids into the chat, in batches of `kReceiptBatch`, oldest
// first as given; each batch is tried once and a failed one does not stop the next.
void receipts_post(const ApiCtx& ctx, const melvok_crypto::CryptoHandle& crypto, std::string_view chat,
                   const std::vector<std::string>& ids, std::string_view state);

// The command: done, or the data folder's, the history load's or save's error text. Takes the
// history lock for the whole run; the sync item and the receipts are posted under it.
Status chat_seen(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                 std::string_view chat);

}  // namespace melvok_desktop::messages
