/*
 * Keeps the aliases given to people in step between an account's devices, with one stamp per
 * person and a list of ids still to send. alias_set changes the entry, raises the stamp and notes
 * the id as owed; names_sync later posts the owed ids to the self chat and strikes them off batch
 * by batch. On the receiving side name_item_apply takes an item only when its stamp is newer. All
 * of this state lies in the history, which names_sync saves itself, while alias_set and
 * name_item_apply leave saving to their caller.
 */
#include "chat/names_sync/names_sync.hpp"

#include <algorithm>
#include <limits>

#include "chat/classify.hpp"
#include "chat/names.hpp"
#include "chat/readers.hpp"
#include "chat/readers_values.hpp"
#include "chat/records.hpp"
#include "chat/time.hpp"
#include "live/text.hpp"

namespace melvok_desktop::chat {

namespace {

std::string stamp_key(std::string_view word, std::string_view user_id) {
  std::string key(word);
  key += ':';
  key += user_id;
  return key;
}

std::int64_t stamp_read(const History& history, const std::string& key) {
  // The default is below 0, the stamp name_item_apply gives an item without `t`, so such an item
  // is still taken for a person who has no stamp yet.
  return int_at(object_get(history, history_key::sync_stamps), key).value_or(-1);
}

std::int64_t sent_stamp(std::int64_t stamp) { return stamp >= 2 ? stamp : 1; }

}  // namespace

std::vector<std::string> names_owed_read(const History& history) {
  std::vector<std::string> out;
  for (const auto& id : records_of(object_get(history, history_key::names_owed))) {
    if (id.is_string()) out.push_back(id.get<std::string>());
  }
  return out;
}

void names_owed_write(History& history, const std::vector<std::string>& ids) {
  if (ids.empty()) {
    if (history.is_object()) history.erase(std::string(history_key::names_owed));
    return;
  }
  if (!history.is_object()) history = History::object();
  history[std::string(history_key::names_owed)] = ids;
}

std::int64_t name_stamp_read(const History& history, std::string_view user_id) {
  return stamp_read(history, stamp_key("name", user_id));
}

bool alias_set(History& history, std::string_view user_id, std::optional<std::string_view> alias) {
  Json* entry = user_entry(history, user_id, true);
  if (entry == nullptr) return false;
  if (const auto cleaned = name_clean(alias, kAliasLocalMax)) {
    (*entry)["alias"] = *cleaned;
  } else {
    entry->erase("alias");
  }
  const std::int64_t old = name_stamp_read(history, user_id);
  // Old stamp + 1 keeps the order of edits even when the clock is behind: old 500 and now 400 give
  // 501. The largest value stays as it is because adding 1 would overflow.
  const std::int64_t next = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
  sync_stamp_set(history, stamp_key("name", user_id), std::max(next, now_ms()));
  auto owed = names_owed_read(history);
  // One id stands for any number of edits, because name_item reads the alias only when the batch
  // is built.
  if (std::find(owed.begin(), owed.end(), user_id) == owed.end()) {
    owed.emplace_back(user_id);
    names_owed_write(history, owed);
  }
  return true;
}

nlohmann::json name_item(const History& history, std::string_view user_id) {
  nlohmann::json item{{"id", user_id}, {"op", "name"}, {"t", sent_stamp(name_stamp_read(history, user_id))}};
  if (const auto* entry = values::first_with_id(object_get(history, history_key::users), user_id)) {
    // An item without `name` is how a removal travels: name_item_apply erases the field for it.
    if (const auto* alias = text_at(*entry, "alias"); alias != nullptr && !alias->empty()) item["name"] = *alias;
  }
  return item;
}

Result<bool> names_sync(SyncFlag& flag, const HoldFn& hold) {
  if (!flag.raised()) return true;
  // Set only by a run that finds the list empty. A run that sends everything leaves the flag
  // raised, and the next call clears it.
  bool nothing_owed = false;
  auto run = hold([&nothing_owed](SyncHeld& held) -> Result<bool> {
    const auto owed = names_owed_read(held.history);
    if (owed.empty()) {
      nothing_owed = true;
      return true;
    }
    const auto self = self_chat_find(held.history);
    if (!self || !held.chat_known(*self)) return false;
    // Every item is built before the first post: a batch carries the stamps it was cut with.
    std::vector<nlohmann::json> batches;
    // 250 owed ids give batches starting at 0, 100 and 200, the last with 50 items.
    for (std::size_t from = 0; from < owed.size(); from += kNamesBatch) {
      nlohmann::json items = nlohmann::json::array();
      for (std::size_t i = from; i < std::min(owed.size(), from + kNamesBatch); ++i) items.push_back(name_item(held.history, owed[i]));
      batches.push_back(nlohmann::json{{"id", ""}, {"items", std::move(items)}, {"op", "snapshot"}, {"t", 0}});
    }
    for (auto& batch : batches) {
      const nlohmann::json body{{"sync", batch}, {"type", "sync"}, {"v", 1}};
      // A failed post ends the run; batches posted before it are already struck off and saved.
      if (!held.post(*self, body, "sync")) return false;
      // The lock is held across the post, so no alias should have moved; one that did (its
      // stamp is now above the one sent) stays owed for the next run.
      std::vector<std::string> kept;
      for (const auto& id : names_owed_read(held.history)) {
        const auto sent = std::find_if(batch["items"].begin(), batch["items"].end(),
                                       [&](const nlohmann::json& item) { return item["id"] == id; });
        // Ids outside this batch stay owed until their own post. For a sent stamp of 700, a held
        // 700 settles the id and 701 keeps it.
        if (sent == batch["items"].end() || name_stamp_read(held.history, id) > (*sent)["t"].get<std::int64_t>()) {
          kept.push_back(id);
        }
      }
      names_owed_write(held.history, kept);
      if (auto saved = held.save(held.history); !saved) return std::unexpected(saved.error());
    }
    return true;
  });
  if (run && *run && nothing_owed) flag.clear();
  return run;
}

bool name_item_apply(History& history, const nlohmann::json& item, UserIndex* users) {
  const auto* op = text_at(item, "op");
  if (op == nullptr || (*op != "name" && *op != "book")) return false;
  const bool book = *op == "book";
  const auto* id = text_at(item, "id");
  if (id == nullptr || !live::uuid_check(*id)) return false;
  // The cap bounds how far a received stamp can push the held one; a huge `t` taken as it is would
  // make later ordinary edits count as old.
  const std::int64_t t = std::min(int_at(item, "t").value_or(0), time_cap_ms());
  const auto key = stamp_key(book ? "book" : "name", *id);
  if (stamp_read(history, key) >= t) return false;  // not newer: ties keep what is held
  const std::string user_id = *id;                  // `item` may alias the history
  sync_stamp_set(history, key, t);
  if (!book) {
    // The newer alias replaces the one this device still had to send, so the id is no longer owed.
    // Book names have no part in that list.
    auto owed = names_owed_read(history);
    const auto before = owed.size();
    std::erase(owed, user_id);
    if (owed.size() != before) names_owed_write(history, owed);
  }
  const char* field = book ? "bookName" : "alias";
  const auto* name = text_at(item, "name");
  const auto cleaned = name_clean(name ? std::optional<std::string_view>(*name) : std::nullopt, kAliasReceivedMax);
  if (cleaned) {
    if (Json* entry = user_entry(history, user_id, true, users)) (*entry)[field] = *cleaned;
  } else if (Json* entry = user_entry(history, user_id, false, users)) {
    entry->erase(field);
  }
  return true;
}

}  // namespace melvok_desktop::chat
