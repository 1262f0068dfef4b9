/*
 * Cleans, compares and stores the account's folders and quick replies, and reads them back for the
 * page. Both setters go through `store_unless_same`, each with its own comparison: under the
 * Messenger lock it loads the History, edits and saves it if the list differs, and once the lock
 * is gone it starts the sync to the other devices. The raised flag in the Messenger is what links
 * a stored change to that sync.
 */
#include "conversations/own_lists.hpp"

#include "chat/own_lists/own_lists.hpp"
#include "chat/records.hpp"
#include "messages/history_file.hpp"
#include "messages/sync_hold.hpp"

namespace melvok_desktop::conversations {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace ol = chat::own_lists;

// Gives a reference into `history`, good only while that History lives and the list is not edited.
const json& stored_list(const chat::History& history, ol::OwnList list) {
  return chat::object_get(chat::object_get(history, chat::history_key::own), ol::list_word(list));
}

// Stores `cleaned` as the list unless `same` says the stored one already is it; the flag is
// raised before the save, so a failed save still leaves the list owed.
Status store_unless_same(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                         ol::OwnList list, const json& cleaned, bool (*same)(const chat::History&, const json&)) {
  {
    // The inner block lets go of the lock before the sync below, which works through a hold of its
    // own.
    auto held = messages::messenger_lock(messenger);
    auto history = messages::history_load(layout, keys, messenger.history);
    if (!history) return fail(history.error());
    // An equal list is neither edited nor flagged nor saved, but the sync still runs, so a change
    // owed from earlier gets another chance to go out.
    if (!same(*history, cleaned)) {
      ol::own_list_edit(*history, list, cleaned);
      messenger.own_lists_flag.raise();
      if (auto saved = messages::history_save(layout, keys, *history, messenger.history); !saved) return saved;
    }
  }
  (void)ol::own_lists_sync(messenger.own_lists_flag, messages::sync_hold(messenger, layout, keys));
  return {};
}

// Order counts, and a list never stored differs even from an empty one.
bool quick_same(const chat::History& history, const json& cleaned) {
  return stored_list(history, ol::OwnList::quick) == cleaned;
}

// The stored folders are cleaned the same way before comparing, so a difference that cleaning
// removes is no change. The array test keeps a missing list from passing as an empty one.
bool folders_same(const chat::History& history, const json& cleaned) {
  const json& stored = stored_list(history, ol::OwnList::folders);
  return stored.is_array() && ol::folders_to_json(ol::folders_normalise(stored)) == cleaned;
}

// Plain `json` sorts its keys, so folders are rebuilt key by key: {chats, id, name, x} comes out
// as id, name, chats, x. Dumping and parsing carries each value from one JSON type to the other.
ojson stored_array(const json& value, bool folders) {
  ojson out = ojson::array();
  if (!value.is_array()) return out;
  for (const json& element : value) {
    if (!folders || !element.is_object()) {
      out.push_back(ojson::parse(element.dump()));
      continue;
    }
    ojson folder = ojson::object();
    for (const char* key : {"id", "name", "chats"}) {
      if (element.contains(key)) folder[key] = ojson::parse(element[key].dump());
    }
    for (const auto& [key, v] : element.items()) {
      if (key != "id" && key != "name" && key != "chats") folder[key] = ojson::parse(v.dump());
    }
    out.push_back(std::move(folder));
  }
  return out;
}

}  // namespace

Status quick_set(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                 const std::vector<std::string>& quick) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  json cleaned = json::array();
  for (auto& reply : ol::quick_replies_normalise(json(quick))) cleaned.push_back(std::move(reply));
  return store_unless_same(messenger, layout, keys, ol::OwnList::quick, cleaned, &quick_same);
}

Status folders_set(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   const json& folders) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  // Refused before the lock is taken, so the stored folders stay as they are.
  if (!folders.is_array()) return fail(std::string(kNotAList));
  const json cleaned = ol::folders_to_json(ol::folders_normalise(folders));
  return store_unless_same(messenger, layout, keys, ol::OwnList::folders, cleaned, &folders_same);
}

Result<ojson> own_lists(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  // Both lists come from one load under one lock, so they belong to the same state.
  auto held = messages::messenger_lock(messenger);
  auto history = messages::history_load(layout, keys, messenger.history);
  if (!history) return fail(history.error());
  ojson out = ojson::object();
  out["folders"] = stored_array(stored_list(*history, ol::OwnList::folders), true);
  out["quick"] = stored_array(stored_list(*history, ol::OwnList::quick), false);
  return out;
}

}  // namespace melvok_desktop::conversations
