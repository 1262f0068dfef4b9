/*
 * Keeps the record of a snapshot that this device owes its sibling devices and builds the message
 * that pays it. A processed Commit goes through snapshot_owed_mark, which writes the debt into the
 * History; snapshot_items then gathers the content and snapshot_body wraps it. After the post,
 * snapshot_settle clears the debt, while snapshot_fail leaves `snapshotOwed` alone and sets the
 * next time to try. The functions share no state but the History handed to them, and the current
 * time comes in as `now_ms`.
 */
#include "messages/snapshot.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "chat/names_sync/names_sync.hpp"
#include "chat/own_lists/own_lists.hpp"
#include "chat/own_sync/profile_keys.hpp"
#include "chat/own_sync/sync_apply.hpp"
#include "chat/readers.hpp"
#include "chat/records.hpp"
#include "live/text.hpp"

namespace melvok_desktop::messages {
namespace {

using Json = nlohmann::json;

// The list snapshot_settle walks. A snapshot key left out of it would stay in the History after
// the debt is paid.
constexpr const char* kSnapshotKeys[] = {"snapshotOwed", "snapshotSince", "snapshotTries", "snapshotNextAt",
                                         "snapshotWaits"};

// The stored stamp of a change key: a non-negative integer, else none.
std::optional<std::int64_t> stamp_of(const chat::History& history, const std::string& key) {
  const Json& stamps = chat::object_get(history, "syncStamps");
  if (!stamps.is_object()) return std::nullopt;
  auto at = stamps.find(key);
  if (at == stamps.end()) return std::nullopt;
  auto value = chat::int_value(*at);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

// A stamp without a matching time is still sent: a chat with the stamp "pin:<id>" = 50 but no
// `pinnedAt` gives {op: "pin", id, t: 50} without `at`, so the item also tells that the pin is
// gone. A chat whose mark has no stamp gives nothing for it.
void chat_items(const chat::History& history, Json& items) {
  for (const Json& record : chat::records_of(chat::object_get(history, "conversations"))) {
    const std::string* id = chat::text_at(record, "id");
    if (id == nullptr || !live::uuid_check(*id)) continue;
    for (const char* op : {"pin", "archive", "unread"}) {
      const auto t = stamp_of(history, std::string(op) + ":" + *id);
      if (!t) continue;
      Json item{{"op", op}, {"id", *id}, {"t", *t}};
      if (std::string_view(op) == "unread") {
        // The record holds only a flag for the unread mark, with no time of its own, so the change
        // stamp serves as `at` too.
        if (chat::flag_set(record, "markedUnread")) item["at"] = *t;
      } else if (auto at = chat::int_at(record, std::string_view(op) == "pin" ? "pinnedAt" : "archivedAt")) {
        item["at"] = *at;
      }
      items.push_back(std::move(item));
    }
  }
}

void people_items(const chat::History& history, std::string_view own_user_id, Json& items) {
  for (const Json& user : chat::records_of(chat::object_get(history, "users"))) {
    const std::string* id = chat::text_at(user, "id");
    if (id == nullptr || !live::uuid_check(*id)) continue;
    // The stamp only decides whether the item is sent; name_item builds its content from the
    // History. This stands before the own-account check, so the own name goes out as well.
    if (stamp_of(history, "name:" + *id)) items.push_back(chat::name_item(history, *id));
    if (*id == own_user_id) continue;
    if (const auto t = stamp_of(history, "book:" + *id)) {
      Json item{{"op", "book"}, {"id", *id}, {"t", *t}};
      // An empty book name is treated like a missing one: the item goes out without `name`.
      if (const std::string* name = chat::text_at(user, "bookName"); name != nullptr && !name->empty()) item["name"] = *name;
      items.push_back(std::move(item));
    }
  }
}

void key_items(const chat::History& history, std::string_view own_user_id, std::int64_t now_ms, Json& items) {
  std::vector<chat::ProfileKeyItem> keys;
  for (const Json& user : chat::records_of(chat::object_get(history, "users"))) {
    const std::string* id = chat::text_at(user, "id");
    if (id == nullptr || *id == own_user_id || !live::uuid_check(*id)) continue;
    // When `users` holds two records with the same id, the second is passed over, so one person's
    // key is listed once.
    if (std::any_of(keys.begin(), keys.end(), [&](const chat::ProfileKeyItem& k) { return k.user_id == *id; })) continue;
    if (auto key = chat::user_profile_key_read(history, *id)) keys.push_back({*id, key->key_version, key->profile_key});
  }
  for (Json& payload : chat::profile_keys_payloads(keys, now_ms)) items.push_back(std::move(payload));
}

}  // namespace

// A new device joining while an older debt is still waiting starts the count afresh: the tries go
// back to 0 and the pending wait is dropped, so the newcomer does not sit out an earlier backoff.
bool snapshot_owed_mark(chat::History& history, const melvok_crypto::ProcessedCommit& commit,
                        std::string_view own_user_id, std::string_view own_device_id, std::int64_t now_ms) {
  const auto self = chat::self_chat_find(history);
  if (!self || *self != commit.conversation_id) return false;
  // Both ids are needed: other people's devices do not count, nor does the adding of this very
  // device.
  const bool other_own_device = std::any_of(commit.added.begin(), commit.added.end(), [&](const auto& member) {
    return member.user_id == own_user_id && member.device_id != own_device_id;
  });
  if (!other_own_device) return false;
  history["snapshotOwed"] = true;
  history["snapshotSince"] = now_ms;
  history["snapshotTries"] = 0;
  history.erase("snapshotNextAt");
  return true;
}

bool snapshot_owed(const chat::History& history) { return history.is_object() && chat::flag_set(history, "snapshotOwed"); }

std::optional<std::int64_t> snapshot_next_at(const chat::History& history) {
  if (!history.is_object()) return std::nullopt;
  return chat::int_at(history, "snapshotNextAt");
}

Json snapshot_items(const chat::History& history, std::string_view own_user_id, std::int64_t now_ms) {
  Json items = Json::array();
  if (!history.is_object()) return items;
  chat_items(history, items);
  people_items(history, own_user_id, items);
  for (auto list : {chat::own_lists::OwnList::folders, chat::own_lists::OwnList::quick}) {
    Json body = chat::own_lists::own_list_body(history, list);
    // Only the inner `sync` object is taken, because the items sit directly in the snapshot's
    // list; a list body without one adds nothing.
    if (auto sync = body.find("sync"); sync != body.end()) items.push_back(std::move(*sync));
  }
  key_items(history, own_user_id, now_ms, items);
  // The cut takes from the tail, so the order of the calls above is also the priority: profile
  // keys are lost first, chat marks last.
  if (items.size() > chat::kSnapshotItemsMax) items.erase(items.begin() + chat::kSnapshotItemsMax, items.end());
  return items;
}

Json snapshot_body(Json items) {
  return Json{{"v", 1},
              {"type", "sync"},
              {"sync", {{"op", "snapshot"}, {"id", ""}, {"t", 0}, {"items", std::move(items)}}}};
}

void snapshot_settle(chat::History& history) {
  // Erasing by key throws on a JSON value that is not an object, hence the early return.
  if (!history.is_object()) return;
  for (const char* key : kSnapshotKeys) history.erase(key);
}

// With 0 earlier tries the wait is 30,000 ms, with 3 it is 240,000; with 7 the doubling reaches
// 3,840,000 and is cut to 3,600,000.
std::int64_t snapshot_fail(chat::History& history, std::int64_t now_ms) {
  if (!history.is_object()) history = Json::object();
  const std::int64_t tries = std::max<std::int64_t>(0, chat::int_at(history, "snapshotTries").value_or(0));
  std::int64_t wait = kSnapshotRetryFirstMs;
  // The test on `wait` ends the doubling once the maximum is reached, so a huge stored count can
  // neither overflow the product nor keep the loop running.
  for (std::int64_t i = 0; i < tries && wait < kSnapshotRetryMaxMs; ++i) wait *= 2;
  wait = std::min(wait, kSnapshotRetryMaxMs);
  history["snapshotTries"] = tries + 1;
  history["snapshotNextAt"] = now_ms + wait;
  return wait;
}

}  // namespace melvok_desktop::messages
