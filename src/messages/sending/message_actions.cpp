/*
 * Builds the bodies for reactions, deletions, edits and pins, and takes a message out of the local
 * history when it is deleted only here. Each public action refuses an empty data folder first. The
 * sending ones then pass a builder to message_send, which calls it with the history, so the checks
 * on the message are made at send time and a refusal comes back as the builder's error. Deleting
 * here sends nothing: it loads, changes and saves the history under the Messenger lock. Both ways
 * of deleting end with a sweep of files no longer in use.
 */
#include "messages/sending/message_actions.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "chat/classify.hpp"
#include "chat/expiry.hpp"
#include "chat/names.hpp"
#include "chat/pins.hpp"
#include "chat/records.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/sending/record_readers.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;

namespace {

// Whether the record counts as a person's message (not a notice, a call record or a tombstone).
bool persons_message(const json& record) {
  // A missing status or id is passed on as empty text, so the decision stays with
  // record_is_message.
  const std::string* status = chat::text_at(record, "status");
  const std::string* id = chat::text_at(record, "id");
  return chat::record_is_message(status != nullptr ? std::string_view(*status) : std::string_view(),
                                 id != nullptr ? std::string_view(*id) : std::string_view());
}

bool deleted(const json& record) { return chat::text_or(record, "status") == chat::status::deleted; }

// Whether the text has more than `n` characters (Unicode scalar values).
bool longer_than(std::string_view text, std::size_t n) { return chat::text_cut(text, n).size() < text.size(); }

// The own emoji on the message, oldest first (equal stamps keep the list's order).
std::vector<std::string> own_reactions(const chat::History& history, std::string_view message,
                                       std::string_view own_user) {
  struct Mine {
    std::int64_t at;
    std::string emoji;
  };
  std::vector<Mine> mine;
  for (const json& r : chat::records_of(chat::object_get(history, "reactions"))) {
    const std::string* id = chat::text_at(r, "messageId");
    const std::string* user = chat::text_at(r, "userId");
    const std::string* emoji = chat::text_at(r, "emoji");
    // A record that lacks its message, user or emoji is passed over; one without a stamp counts as
    // 0 and so sorts among the oldest.
    if (id == nullptr || *id != message || user == nullptr || *user != own_user || emoji == nullptr) continue;
    mine.push_back({chat::int_or(r, "at", 0), *emoji});
  }
  std::stable_sort(mine.begin(), mine.end(), [](const Mine& a, const Mine& b) { return a.at < b.at; });
  std::vector<std::string> out;
  out.reserve(mine.size());
  for (Mine& m : mine) out.push_back(std::move(m.emoji));
  return out;
}

// After a change of the history that may have let files go: deletes the files no message of
// the history on disk names any more. Callers hold the Messenger lock; a failed load skips it.
void sweep_after_load(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys) {
  // Loaded afresh, because the list of files in use must come from the history as it stands after
  // the send. Without that list there is no telling which files may go.
  auto loaded = history_load(layout, keys, messenger.history);
  if (!loaded) return;
  chat::files_sweep(layout, chat::files_in_use(*loaded));
}

// Removes the message and its reactions from this computer's history alone. The lock is held from
// the load to the sweep, so no other holder of it can change the history between reading and
// saving. The caller must not hold it already.
Status message_delete_here(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                           std::string_view conversation, std::string_view message) {
  auto held = messenger_lock(messenger);
  auto loaded = history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);

  json& records = chat::messages_array(history);
  json kept = json::array();
  std::size_t removed = 0;
  for (json& record : chat::records_of(records)) {
    const std::string* filed_in = chat::text_at(record, "conversationId");
    // Both the id and the chat must match: a record with the same id filed in another chat, or
    // with no chat at all, is kept.
    if (chat::record_has_id(record, message) && filed_in != nullptr && *filed_in == conversation) {
      ++removed;
      continue;
    }
    kept.push_back(std::move(record));
  }
  // Nothing has been saved at this point. The records moved into `kept` belong to the local
  // history, which is simply dropped.
  if (removed == 0) return fail("gone");
  records = std::move(kept);

  // The reactions go whatever chat they were filed under: the id is the message's.
  json& reactions = chat::reactions_array(history);
  json left = json::array();
  for (json& r : chat::records_of(reactions)) {
    const std::string* id = chat::text_at(r, "messageId");
    if (id != nullptr && *id == message) continue;
    left.push_back(std::move(r));
  }
  reactions = std::move(left);

  // Saved before the sweep: if the save fails, the history on disk may still name the files, so
  // they must stay.
  if (auto saved = history_save(layout, keys, history, messenger.history); !saved) return fail(saved.error());
  chat::files_sweep(layout, chat::files_in_use(history));
  return {};
}

}  // namespace

// Counts the UTF-16 units the text would take, without converting it. Two bytes for "é" give 1
// unit, while a four-byte emoji gives 2, a surrogate pair. An emoji joined from several code
// points adds up all its parts.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    // C0, C1 and F5 to FF never begin a valid UTF-8 sequence, so they keep length 1, as do ASCII
    // and stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    // The length test comes first and guards the loop, so a sequence cut off at the end of the
    // text is not read past it.
    bool whole = i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (!whole) length = 1;  // a stray byte counts as one unit
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

// Makes the body that toggles one own emoji on a message. The body carries the complete set left
// after the toggle, not just the change. The builder owns copies of its strings, so it does not
// depend on the caller's.
BodyBuilder reaction_body_build(std::string conversation, std::string message, std::string emoji) {
  return [conversation = std::move(conversation), message = std::move(message), emoji = std::move(emoji)](
             chat::History& history, std::int64_t wall, const std::string& own_user) -> Result<json> {
    auto found = shown_message_find(history, conversation, message, wall);
    if (!found) return fail(found.error());
    if (deleted(**found) || !persons_message(**found)) return fail("gone");
    // The limit applies to the emoji as given, with any white space around it; trimming serves
    // only to refuse a blank one, and the untrimmed text is what gets sent.
    if (utf16_units(emoji) > kEmojiUnitsMax) return fail("nothing to send");
    if (text_trim(emoji).empty()) return fail("nothing to send");

    std::vector<std::string> set = own_reactions(history, message, own_user);
    // An emoji already in the set is taken off; a new one goes to the end as the newest. Above the
    // limit the oldest drop out at the front: were the limit 3, A B C with D added would become B
    // C D.
    if (std::find(set.begin(), set.end(), emoji) != set.end()) {
      std::erase(set, emoji);
    } else {
      set.push_back(emoji);
      if (set.size() > kOwnReactionsMax) set.erase(set.begin(), set.end() - kOwnReactionsMax);
    }
    // "remove" is used only when no own emoji is left. Toggling A off in the set A, B leaves B, so
    // the body says "add" with B, the newest remaining; toggling A off when it stands alone says
    // "remove" with A.
    std::string op = "add";
    std::string shown = emoji;
    if (set.empty()) {
      op = "remove";
    } else if (std::find(set.begin(), set.end(), emoji) == set.end()) {
      shown = set.back();
    }
    return json{{"v", 1},
                {"type", "reaction"},
                {"reaction", {{"id", message}, {"emoji", shown}, {"op", op}, {"set", set}}}};
  };
}

// Makes the body that deletes a message for everyone. A message that is not shown gives the
// look-up's error; one that is shown but not the user's own, already deleted or not a person's
// message gives "cannot_delete".
BodyBuilder delete_body_build(std::string conversation, std::string message) {
  return [conversation = std::move(conversation), message = std::move(message)](
             chat::History& history, std::int64_t wall, const std::string&) -> Result<json> {
    auto found = shown_message_find(history, conversation, message, wall);
    if (!found) return fail(found.error());
    const json& record = **found;
    if (!chat::flag_set(record, "outgoing") || deleted(record) || !persons_message(record)) {
      return fail("cannot_delete");
    }
    return json{{"v", 1}, {"type", "delete"}, {"delete", {{"ids", json::array({message})}}}};
  };
}

BodyBuilder edit_body_build(std::string conversation, std::string message, std::string text) {
  return [conversation = std::move(conversation), message = std::move(message), text = std::move(text)](
             chat::History& history, std::int64_t wall, const std::string&) -> Result<json> {
    auto found = shown_message_find(history, conversation, message, wall);
    if (!found) return fail(found.error());
    const json& record = **found;
    if (!message_editable(record, now_ms())) return fail("cannot_edit");
    // Trimmed before it is measured and compared, so white space at the ends neither uses up the
    // limit nor counts as a change: "hello " over a stored "hello" is "unchanged".
    std::string trimmed = text_trim(text);
    if (trimmed.empty() || longer_than(trimmed, kEditTextMax)) return fail("nothing to send");
    if (const std::string* stored = chat::text_at(record, "text"); stored != nullptr && *stored == trimmed) {
      return fail("unchanged");
    }
    return json{{"v", 1}, {"type", "edit"}, {"edit", {{"id", message}, {"text", trimmed}}}};
  };
}

// Makes the body that pins or unpins. Pinning needs a person's message that is shown and not
// deleted, whereas unpinning needs only the id in the chat's pinned list.
BodyBuilder pin_body_build(std::string conversation, std::string message, bool pin) {
  return [conversation = std::move(conversation), message = std::move(message), pin](
             chat::History& history, std::int64_t wall, const std::string&) -> Result<json> {
    if (pin) {
      auto found = shown_message_find(history, conversation, message, wall);
      if (!found) return fail(found.error());
      if (!persons_message(**found) || deleted(**found)) return fail("gone");
    } else {
      // Only the chat's list is looked at: a pinned id outlives a record deleted here.
      const auto pinned = chat::pinned_ids_read(history, conversation);
      if (std::find(pinned.begin(), pinned.end(), message) == pinned.end()) return fail("unchanged");
    }
    return json{{"v", 1}, {"type", "pinmsg"}, {"pinmsg", {{"id", message}, {"op", pin ? "pin" : "unpin"}}}};
  };
}

Status message_react(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                     std::string_view conversation, std::string_view message, std::string_view emoji) {
  if (layout.empty()) return fail(std::string(kNoDataFolder));
  auto builder = reaction_body_build(std::string(conversation), std::string(message), std::string(emoji));
  return message_send(messenger, layout, keys, conversation, "reaction", builder);
}

Status message_delete(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                      std::string_view conversation, std::string_view message, bool everyone) {
  if (layout.empty()) return fail(std::string(kNoDataFolder));
  if (!everyone) return message_delete_here(messenger, layout, keys, conversation, message);
  auto builder = delete_body_build(std::string(conversation), std::string(message));
  // A failed send returns at once, with no sweep. After a successful one the lock is taken just
  // for the sweep, whose failure to load does not turn the deletion into an error.
  if (auto sent = message_send(messenger, layout, keys, conversation, "delete", builder); !sent) return sent;
  auto held = messenger_lock(messenger);
  sweep_after_load(messenger, layout, keys);
  return {};
}

Status message_edit(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                    std::string_view conversation, std::string_view message, std::string_view text) {
  if (layout.empty()) return fail(std::string(kNoDataFolder));
  auto builder = edit_body_build(std::string(conversation), std::string(message), std::string(text));
  return message_send(messenger, layout, keys, conversation, "edit", builder);
}

Status message_pin(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   std::string_view conversation, std::string_view message, bool pin) {
  if (layout.empty()) return fail(std::string(kNoDataFolder));
  auto builder = pin_body_build(std::string(conversation), std::string(message), pin);
  // The kind given to the send path is "pin", while the body's own type is "pinmsg"; the two names
  // are not interchangeable.
  return message_send(messenger, layout, keys, conversation, "pin", builder);
}

}  // namespace melvok_desktop::messages
