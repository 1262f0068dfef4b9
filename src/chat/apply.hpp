#pragma once
// The one filing path of message bodies: every body that arrives from the service and every
// body this device sends becomes records of the history through `message_apply`, so the local
// history holds exactly what the other devices file. It runs with the messenger's lock held
// by the caller, never touches the disk and never fails: a malformed or unexpected body gives
// `unchanged`. Repeated delivery is harmless: messages are found again by their derived id,
// notices by their notice id, edits by `editedAt`, receipts and flags by their current values.
//
// A notice (a timer, direct-only, member or capture record) has exactly the keys `id`,
// `conversationId`, `senderUserId`, `senderDeviceId`, `text`, `createdAt`, `outgoing` and
// `status` (its kind word); its id is the kind word, ":", the sender device id, ":" and the
// message time in decimal.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "chat/records.hpp"

namespace melvok_desktop::chat {

// A summary or quote preview that stands for a deleted message.
inline constexpr std::string_view kDeletedMarker = "\x01" "deleted";
// A summary that stands for a sticker: the marker followed by the sticker reference.
inline constexpr std::string_view kStickerMarker = "\x01" "sticker:";

// Longest after a message that its author may still edit it: 48 hours and 10 minutes.
inline constexpr std::int64_t kEditWindowMs = 173'400'000;
// Most members a sent message records delivery and reading for.
inline constexpr std::size_t kReceiptMembersKept = 64;

// One message to file.
struct AppliedMessage {
  std::string chat_id;
  std::string sender_user_id;
  std::string sender_device_id;
  std::string own_user_id;
  std::string own_device_id;
  Json body;
  // The envelope's `createdAt` as the service gave it; for own messages the message time.
  std::int64_t envelope_time = 0;
};

// What applying one body did.
struct ApplyOutcome {
  enum class Kind {
    unchanged,    // ignored, or nothing changed
    changed,      // the history changed, but no new message for the person
    new_message,  // a new person's message was filed; `summary` is its chat-list line
    wipe,         // another device of the account asks this one to forget its data
  };
  Kind kind = Kind::unchanged;
  std::string summary;

  static ApplyOutcome unchanged() { return {}; }
  static ApplyOutcome changed() { return {Kind::changed, {}}; }
  static ApplyOutcome new_message(std::string summary) { return {Kind::new_message, std::move(summary)}; }
  static ApplyOutcome wipe() { return {Kind::wipe, {}}; }
  bool operator==(const ApplyOutcome&) const = default;
};

// Files one item of the account's own state (a "sync" body's `sync` member, null when absent)
// sent by the account itself into its self chat; never gives `new_message`.
using SyncApply = std::function<ApplyOutcome(History&, const Json& item, const AppliedMessage&)>;

// Ids of `messages` to the position of their first record, for a caller that files many bodies
// into one history in a row. It follows every change `message_apply` makes; a history changed
// in any other way between two calls needs `reset()`.
class MessageIndex {
 public:
  void reset() { built_ = false; }
  // The first record of `messages` (an array) with that id, or null.
  Json* find(Json& messages, std::string_view id);
  // To call after a record was appended to `messages`.
  void appended(const Json& messages);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void build(const Json& messages);
  bool built_ = false;
  const Json* array_ = nullptr;  // the `messages` array the index follows
  std::size_t size_ = 0;         // its length as the index knows it
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> first_;
};

struct ApplyContext {
  // The own-state items' filing; without it a "sync" body changes nothing.
  SyncApply sync_apply;
  // Optional: an index kept across the calls of one batch. Without it every lookup by id scans
  // `messages` (first match either way).
  MessageIndex* index = nullptr;
};

// Files the body. `now` is Unix ms: the sync round passes the wall clock (without the service
// offset), the send path the envelope time; only a disappearing message's end is compared
// with it.
ApplyOutcome message_apply(History& history, const AppliedMessage& message, std::int64_t now,
                           const ApplyContext& context = {});

// Whether the chat is the account's self chat: its record in `conversations` has `kind` "self",
// or its `joined` entry has.
bool apply_chat_is_self(const History& history, std::string_view chat_id);

}  // namespace melvok_desktop::chat
