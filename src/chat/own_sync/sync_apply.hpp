#pragma once
// Filing the account's own-device sync items: the changes the person's other devices report
// in "sync" bodies of the self chat (chat flags, clearing, read marks, calls, removed gone
// groups, names, own lists, profile keys, the wipe of a device, and snapshots of them all).
// Every reported stamp is capped at two minutes after the service's now before it is compared
// with the stored one, and a stamp that is not newer (ties included) changes nothing.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"
#include "chat/records.hpp"

namespace melvok_desktop::chat {

inline constexpr std::size_t kSnapshotItemsMax = 2000;

// What applying one item did; the message application maps it onto its own outcome.
enum class SyncOutcome { unchanged, changed, wipe };

// The message that carried the item, as the message application read it.
struct SyncMessage {
  std::string chat_id;           // the chat the body came in
  std::string sender_user_id;
  std::string sender_device_id;
  std::string own_user_id;
  std::string own_device_id;
  std::int64_t envelope_ms = 0;  // the envelope's time
};

// The receiving rules that live with their own features; each returns whether the History
// changed. A missing rule leaves its items unchanged.
struct SyncRules {
  // "name" and "book" items (the names' receive rule), with the people index of the batch.
  std::function<bool(History&, const nlohmann::json& item, const SyncMessage&, UserIndex&)> names;
  // "folders" and "quick" items from another own device (the own lists' receive rule).
  std::function<bool(History&, const nlohmann::json& item, const SyncMessage&)> own_lists;
  // "keys" items from another own device: files the keys; true when a user entry changed.
  std::function<bool(History&, const nlohmann::json& item, const SyncMessage&)> profile_keys;
};

// Whether the chat is the account's self chat: its record in `conversations` has kind
// "self", or its `joined` entry does.
bool sync_chat_is_self(const History& history, std::string_view chat_id);

// Files one item (the body's `sync` member; null when absent). Honoured only for a message of
// the own account in the self chat; anything else, and any item of unexpected form, gives
// `unchanged`. Never fails. The caller holds the Messenger lock and saves on `changed`.
SyncOutcome sync_item_apply(History& history, const nlohmann::json& item, const SyncMessage& message,
                            const SyncRules& rules);

// The form the message application calls: `sync_item_apply` with the rules bound.
using SyncItemApply = std::function<SyncOutcome(History&, const nlohmann::json& item, const SyncMessage&)>;

}  // namespace melvok_desktop::chat
