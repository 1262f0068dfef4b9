/*
 * Checks that a sync item comes from the own account in the self chat, then routes it by its `op`
 * to the code that changes the history. Most chat changes are ordered by stamps kept in the
 * history's `syncStamps` under "op:id" keys, so an old or repeated item has no effect. A snapshot
 * sends its items back through the same routing, and one `MessagesMemo` travels with the whole
 * application. Names, own lists and profile keys go to the caller's rules, while a wipe is only
 * reported upwards and not carried out here.
 */
#include "chat/own_sync/sync_apply.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "chat/classify.hpp"
#include "chat/clearing.hpp"
#include "chat/records.hpp"
#include "chat/standing.hpp"
#include "live/text.hpp"

namespace melvok_desktop::chat {
namespace {

// In bytes, with the "call:" prefix included.
constexpr std::size_t kCallIdMax = 80;
constexpr std::size_t kCallPeopleMax = 2368;

using Json = nlohmann::json;

// What one application learned of `messages`, so that a snapshot of 2,000 items scans the
// messages once rather than once per item. Each part is read from the messages when first
// needed and kept in step with the changes of this application; a change it cannot follow
// drops it.
class MessagesMemo {
 public:
  // The people index of the batch (names and address-book names).
  UserIndex users;

  bool has_id(const History& history, const std::string& id) {
    if (!ids_) {
      ids_.emplace();
      for (const Json& m : records_of(object_get(history, "messages"))) {
        if (const std::string* own = text_at(m, "id")) ids_->insert(*own);
      }
    }
    return ids_->contains(id);
  }
  // The newest `createdAt` of the chat's records, none when it has none.
  std::optional<std::int64_t> newest(const History& history, const std::string& chat_id) {
    // Records without a chat or an integer `createdAt` are passed over. For one chat with the
    // times 100, 300 and 200, the first enters 100, the second raises it to 300 and the third
    // leaves it.
    if (!newest_) {
      newest_.emplace();
      for (const Json& m : records_of(object_get(history, "messages"))) {
        const std::string* chat = text_at(m, "conversationId");
        const auto at = int_at(m, "createdAt");
        if (chat == nullptr || !at) continue;
        auto [it, fresh] = newest_->emplace(*chat, *at);
        if (!fresh && *at > it->second) it->second = *at;
      }
    }
    auto it = newest_->find(chat_id);
    return it == newest_->end() ? std::nullopt : std::optional<std::int64_t>(it->second);
  }
  void appended(const std::string& id, const std::string& chat_id, std::int64_t created) {
    // A part not read yet needs no update: its first reading goes through the messages and finds
    // the new record there.
    if (ids_) ids_->insert(id);
    if (newest_) {
      auto [it, fresh] = newest_->emplace(chat_id, created);
      if (!fresh && created > it->second) it->second = created;
    }
  }
  void removed(const std::string& id) {
    if (ids_) ids_->erase(id);
    // The removed record may have been its chat's newest, and a stored maximum cannot tell the
    // next one down, so the times are read again when next asked for. The id set can simply lose
    // the id.
    newest_.reset();
  }
  void drop() {
    ids_.reset();
    newest_.reset();
  }

 private:
  std::optional<std::unordered_set<std::string>> ids_;
  std::optional<std::unordered_map<std::string, std::int64_t>> newest_;
};

// The chat marked seen up to the later of t and its newest record, and no longer marked unread.
void seen_mark(History& history, MessagesMemo& memo, const std::string& chat_id, std::int64_t t) {
  // A record may be dated after the message that reports the chat as seen: with t 1,000 and a
  // newest record at 1,500 the mark becomes 1,500.
  const std::int64_t upto = std::max(t, memo.newest(history, chat_id).value_or(0));
  Json* chat = history_chat(history, chat_id);
  if (chat == nullptr) return;
  if (flag_set(*chat, "markedUnread")) (*chat)["markedUnread"] = false;
  if (int_at(*chat, "deskSeenAt") != upto) (*chat)["deskSeenAt"] = upto;
}

std::string op_of(const Json& item) { return text_or(item, "op"); }
std::string id_of(const Json& item) { return text_or(item, "id"); }

// The item's `t` (0 when absent or no integer), no later than the cap.
std::int64_t stamp_of(const Json& item) { return std::min(int_at(item, "t").value_or(0), time_cap_ms()); }

// The stored stamp of a change key: a non-negative integer, else -1.
std::int64_t stored_stamp(const History& history, const std::string& key) {
  if (!history.is_object()) return -1;
  auto stamps = history.find("syncStamps");
  if (stamps == history.end() || !stamps->is_object()) return -1;
  auto at = stamps->find(key);
  if (at == stamps->end()) return -1;
  auto value = int_value(*at);
  return value && *value >= 0 ? *value : -1;
}

bool from_other_device(const SyncMessage& message) { return message.sender_device_id != message.own_device_id; }

bool chat_known(const History& history, std::string_view chat_id) { return chat_record(history, chat_id) != nullptr; }

// "pin", "archive", "unread", "clear", "delchat".
SyncOutcome stamped_apply(History& history, const Json& item, const SyncMessage& message, const std::string& op,
                          MessagesMemo& memo) {
  const std::string id = id_of(item);
  const std::string key = op + ":" + id;
  const std::int64_t t = stamp_of(item);
  // A key without a stamp reads as -1, so a first item with `t` 0 still applies, and the same item
  // sent again does not (0 < 0 fails). The cap inside `stamp_of` keeps a device whose clock runs
  // far ahead from storing a stamp that would shut out the other devices' changes until that time
  // came.
  if (!(stored_stamp(history, key) < t)) return SyncOutcome::unchanged;
  const auto at = int_at(item, "at");
  if (op == "clear" || op == "delchat") {
    // Returning before the stamp is stored matters: an item for a chat not known yet leaves no
    // trace, so the same item can still apply once the chat is there.
    if (!at || !chat_known(history, id)) return SyncOutcome::unchanged;
    sync_stamp_set(history, key, t);
    const std::int64_t upto = std::min(*at, time_cap_ms());
    chat_history_clear(history, id, upto);
    memo.drop();
    // The chat's record is kept and hidden, with the same capped time up to which its history was
    // cleared.
    if (op == "delchat") {
      if (Json* chat = history_chat(history, id)) (*chat)["hiddenAt"] = upto;
    }
    return SyncOutcome::changed;
  }
  if (!live::uuid_check(id) || !chat_known(history, id)) return SyncOutcome::unchanged;
  sync_stamp_set(history, key, t);
  if (op == "unread") {
    // For these three ops an integer `at` sets the state and a missing or null one takes it back:
    // pinned or unpinned, archived or not, unread or seen.
    if (at) {
      if (Json* chat = history_chat(history, id)) (*chat)["markedUnread"] = true;
    } else {
      // Taking back "unread" counts as having seen the chat, up to the time of the carrying
      // message rather than the item's own `t`.
      seen_mark(history, memo, id, message.envelope_ms);
    }
  } else if (Json* chat = history_chat(history, id)) {
    (*chat)[op == "pin" ? "pinnedAt" : "archivedAt"] = at ? Json(*at) : Json(nullptr);
  }
  return SyncOutcome::changed;
}

// "read": the person read a chat on another device.
SyncOutcome read_apply(History& history, const Json& item, const SyncMessage& message) {
  const std::string id = id_of(item);
  if (!from_other_device(message) || !live::uuid_check(id) || !chat_known(history, id)) return SyncOutcome::unchanged;
  auto capped = stamp_capped(item, message.envelope_ms);
  if (!capped) return SyncOutcome::unchanged;
  const std::int64_t upto = std::min(*capped, time_cap_ms());
  bool changed = false;
  Json* chat = history_chat(history, id);
  if (chat == nullptr) return SyncOutcome::unchanged;
  auto seen = int_at(*chat, "deskSeenAt");
  // The seen mark only moves forward here; a missing or negative one is replaced. With 500 stored,
  // an item reaching 400 leaves it and one reaching 600 moves it.
  if (!(seen && *seen >= 0 && *seen >= upto)) {
    (*chat)["deskSeenAt"] = upto;
    changed = true;
  }
  if (flag_set(*chat, "markedUnread")) {
    // The key is the one "unread" items use, so reading and marking unread are ordered against
    // each other. If the chat was marked unread at 900, a read stamped 800 may still advance the
    // seen mark but leaves the flag set.
    const std::string key = "unread:" + id;
    // A missing stamp counts as 0 here and not as -1, so a read item without a usable `t` never
    // takes the unread flag away.
    const std::int64_t stamp = std::max<std::int64_t>(stored_stamp(history, key), 0);
    const std::int64_t t = stamp_of(item);
    if (stamp < t) {
      (*chat)["markedUnread"] = false;
      sync_stamp_set(history, key, t);
      changed = true;
    }
  }
  return changed ? SyncOutcome::changed : SyncOutcome::unchanged;
}

bool digits_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// media ":" seconds [":" people], media "audio" or "video", seconds 1 to 6 digits, people UUID
// texts separated by "," (at most 2,368 bytes).
bool call_text_valid(std::string_view text) {
  const auto first = text.find(':');
  if (first == std::string_view::npos) return false;
  const auto media = text.substr(0, first);
  if (media != "audio" && media != "video") return false;
  auto rest = text.substr(first + 1);
  const auto second = rest.find(':');
  // Without a second colon `second` is npos and `substr` takes the whole rest, so "audio:65" gives
  // the seconds "65" and is complete without people.
  const auto seconds = rest.substr(0, second);
  if (seconds.empty() || seconds.size() > 6 || !digits_only(seconds)) return false;
  if (second == std::string_view::npos) return true;
  auto people = rest.substr(second + 1);
  if (people.size() > kCallPeopleMax) return false;
  // Each pass checks the piece before the next comma and then cuts it off, so the loop ends at the
  // last piece. A trailing comma leaves an empty last piece, which has to pass the same check.
  while (true) {
    const auto comma = people.find(',');
    if (!live::uuid_check(people.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    people = people.substr(comma + 1);
  }
}

// "call", "calldel": a call answered, missed or deleted on another device.
SyncOutcome call_apply(History& history, const Json& item, const SyncMessage& message, const std::string& op,
                       MessagesMemo& memo) {
  const std::string id = id_of(item);
  if (!id.starts_with("call:") || id.size() > kCallIdMax) return SyncOutcome::unchanged;
  const std::string del_key = "calldel:" + id;
  if (op == "calldel") {
    // Kept at 1 or more even when the item has no `t`. The deletion is recorded whether or not the
    // call is held here, since the call's own item may arrive after it.
    const std::int64_t stamp = std::max<std::int64_t>(1, stamp_of(item));
    // A new or moved deletion stamp is a change too: it keeps a late copy of the call out.
    const bool stamp_moved = stored_stamp(history, del_key) != stamp;
    sync_stamp_set(history, del_key, stamp);
    std::size_t removed = 0;
    if (memo.has_id(history, id)) {
      // The records are searched only when the memo knows the id, which spares a snapshot full of
      // deletions one scan per item.
      removed = records_remove_id(messages_array(history), id);
      memo.removed(id);
    }
    return removed > 0 || stamp_moved ? SyncOutcome::changed : SyncOutcome::unchanged;
  }
  if (history.is_object()) {
    if (auto stamps = history.find("syncStamps"); stamps != history.end() && stamps->is_object()) {
      // Any numeric deletion stamp shuts the call out, whatever its time: a deleted call does not
      // return, even through an item with a later `t`.
      if (auto at = stamps->find(del_key); at != stamps->end() && at->is_number()) return SyncOutcome::unchanged;
    }
  }
  const Json& call = object_get(item, "call");
  static constexpr std::array<std::string_view, 3> kStatuses = {"call_in", "call_missed", "call_out"};
  const std::string* status = text_at(call, "status");
  const std::string* text = text_at(call, "text");
  const std::string* cid = text_at(call, "cid");
  if (status == nullptr || std::find(kStatuses.begin(), kStatuses.end(), *status) == kStatuses.end()) {
    return SyncOutcome::unchanged;
  }
  if (text == nullptr || !call_text_valid(*text)) return SyncOutcome::unchanged;
  if (cid == nullptr || !live::uuid_check(*cid) || !chat_known(history, *cid)) return SyncOutcome::unchanged;
  const auto given = int_at(item, "t");
  const std::int64_t time = given && *given > 0 ? *given : message.envelope_ms;
  // The status gives the direction unless the item states it: "call_missed" alone counts as
  // incoming, but with `out` true as outgoing.
  bool outgoing = *status == "call_out";
  if (call.is_object()) {
    if (auto out = call.find("out"); out != call.end() && out->is_boolean()) outgoing = out->get<bool>();
  }
  if (memo.has_id(history, id)) {
    auto run = records_of(messages_array(history));
    Json* existing = find_by_id(run, id);
    if (existing == nullptr) return SyncOutcome::unchanged;
    const std::string* had = text_at(*existing, "status");
    // A call already filed changes in one direction only, from missed to "call_in" or "call_out".
    // A late "missed" therefore cannot overwrite an answered call, and repeating an item changes
    // nothing.
    if (had == nullptr || *had != "call_missed" || *status == "call_missed") return SyncOutcome::unchanged;
    (*existing)["status"] = *status;
    (*existing)["text"] = *text;
    (*existing)["outgoing"] = outgoing;
    chat_call_summary(history, *cid, *status, time);
    return SyncOutcome::changed;
  }
  messages_array(history).push_back(call_event_record(id, *cid, message.own_user_id, *status, *text, time, outgoing));
  // Needed so that a second item with this id in the same snapshot finds the record instead of
  // appending another.
  memo.appended(id, *cid, time);
  chat_call_summary(history, *cid, *status, time);
  return SyncOutcome::changed;
}

// "gonedel": a gone group removed on another device.
SyncOutcome gonedel_apply(History& history, const Json& item, const SyncMessage& message, MessagesMemo& memo) {
  const std::string id = id_of(item);
  if (!from_other_device(message) || !live::uuid_check(id)) return SyncOutcome::unchanged;
  // Copied before the add so that the two states can be compared. A missing list reads as null,
  // which makes the first removal count as a change too.
  const Json before = history.is_object() && history.contains("goneRemoved") ? history["goneRemoved"] : Json();
  gone_removed_add(history, id);
  // Remembering the removal is a change of its own: the group must not come back.
  const bool remembered = history.is_object() && history.contains("goneRemoved") && history["goneRemoved"] != before;
  if (chat_gone(history, id)) {
    chat_forget(history, id);
    memo.drop();
    return SyncOutcome::changed;
  }
  return remembered ? SyncOutcome::changed : SyncOutcome::unchanged;
}

// Declared ahead because snapshots and the routing call each other.
SyncOutcome dispatch(History& history, const Json& item, const SyncMessage& message, const SyncRules& rules,
                     MessagesMemo& memo);

SyncOutcome snapshot_apply(History& history, const Json& item, const SyncMessage& message, const SyncRules& rules,
                           MessagesMemo& memo) {
  const Json& items = object_get(item, "items");
  if (!items.is_array()) return SyncOutcome::unchanged;
  bool changed = false;
  std::size_t taken = 0;
  for (const Json& each : items) {
    // The count is per snapshot, and a nested snapshot takes one place in the outer one. Items
    // past the limit are not looked at, not even a wipe.
    if (taken++ >= kSnapshotItemsMax) break;
    const SyncOutcome got = dispatch(history, each, message, rules, memo);
    // A wipe ends the snapshot at once, through every level of nesting. Items before it have
    // already changed the history in memory, and the result no longer tells of them.
    if (got == SyncOutcome::wipe) return SyncOutcome::wipe;
    changed = changed || got == SyncOutcome::changed;
  }
  return changed ? SyncOutcome::changed : SyncOutcome::unchanged;
}

SyncOutcome dispatch(History& history, const Json& item, const SyncMessage& message, const SyncRules& rules,
                     MessagesMemo& memo) {
  if (!item.is_object()) return SyncOutcome::unchanged;
  const std::string op = op_of(item);
  auto outcome = [](bool changed) { return changed ? SyncOutcome::changed : SyncOutcome::unchanged; };
  if (op == "pin" || op == "archive" || op == "unread" || op == "clear" || op == "delchat") {
    return stamped_apply(history, item, message, op, memo);
  }
  if (op == "read") return read_apply(history, item, message);
  if (op == "name" || op == "book") {
    // A "book" item about the account's own user is dropped, as is one this device sent itself;
    // "name" items go to the rule without either check.
    if (op == "book" && (!from_other_device(message) || id_of(item) == message.own_user_id)) {
      return SyncOutcome::unchanged;
    }
    // The rules run while the memo is alive and it does not hear of their changes, so a rule that
    // added or removed messages would leave it out of step for the rest of the snapshot.
    return rules.names ? outcome(rules.names(history, item, message, memo.users)) : SyncOutcome::unchanged;
  }
  if (op == "folders" || op == "quick") {
    if (!from_other_device(message) || !rules.own_lists) return SyncOutcome::unchanged;
    return outcome(rules.own_lists(history, item, message));
  }
  if (op == "call" || op == "calldel") return call_apply(history, item, message, op, memo);
  if (op == "gonedel") return gonedel_apply(history, item, message, memo);
  if (op == "keys") {
    if (!from_other_device(message) || !rules.profile_keys) return SyncOutcome::unchanged;
    return outcome(rules.profile_keys(history, item, message));
  }
  if (op == "wipe") {
    const std::string id = id_of(item);
    // The item must name this device and come from another one; a device cannot wipe itself by its
    // own message.
    return id == message.own_device_id && id != message.sender_device_id ? SyncOutcome::wipe : SyncOutcome::unchanged;
  }
  // Each item of the body is visited once, however snapshots nest, and the reader's depth
  // limit bounds the nesting.
  if (op == "snapshot") return snapshot_apply(history, item, message, rules, memo);
  return SyncOutcome::unchanged;
}

}  // namespace

bool sync_chat_is_self(const History& history, std::string_view chat_id) {
  if (!history.is_object()) return false;
  if (auto chats = history.find("conversations"); chats != history.end() && chats->is_array()) {
    if (chat_is_self(*chats, chat_id)) return true;
  }
  // Reached also when `conversations` is missing or does not show the chat as the self chat.
  const Json& joined = object_get(history, "joined");
  if (!joined.is_object()) return false;
  auto entry = joined.find(std::string(chat_id));
  if (entry == joined.end()) return false;
  const std::string* kind = text_at(*entry, "kind");
  return kind != nullptr && *kind == "self";
}

SyncOutcome sync_item_apply(History& history, const nlohmann::json& item, const SyncMessage& message,
                            const SyncRules& rules) {
  // Without the test for empty, an own id not known yet would equal an empty sender id and let the
  // item through.
  if (message.own_user_id.empty() || message.sender_user_id != message.own_user_id) return SyncOutcome::unchanged;
  if (!sync_chat_is_self(history, message.chat_id)) return SyncOutcome::unchanged;
  // Lives for this one call, because messages may change between calls without the memo being
  // told.
  MessagesMemo memo;
  return dispatch(history, item, message, rules, memo);
}

}  // namespace melvok_desktop::chat
