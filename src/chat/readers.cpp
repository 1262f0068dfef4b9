/*
 * Answers questions about chats and people from the loaded history through a few shared lookups. A
 * chat is sought in `conversations` first; the readers that also know `joined` turn to it only
 * when there is no record, not when a record lacks a field. The stranger tests then follow the
 * other person's id into `users` and look for a given name. The structs handed out hold copies and
 * outlive later changes to the history, while `json_find_by_id` returns a pointer into the
 * caller's array.
 */
#include "chat/readers.hpp"

#include "base/utf8.hpp"
#include "chat/names.hpp"
#include "chat/readers_values.hpp"
#include "chat/records.hpp"

namespace melvok_desktop::chat {

namespace {

using values::first_with_id;

const nlohmann::json* chat_record_of(const History& history, std::string_view chat_id) {
  return first_with_id(object_get(history, "conversations"), chat_id);
}

// The `joined` entry of the chat when it is an object.
const nlohmann::json* joined_entry_of(const History& history, std::string_view chat_id) {
  const auto& joined = object_get(history, "joined");
  if (!joined.is_object()) return nullptr;
  const auto it = joined.find(chat_id);
  return it != joined.end() && it->is_object() ? &*it : nullptr;
}

bool kind_is(const nlohmann::json& record, std::string_view kind) {
  const auto* text = text_at(record, "kind");
  return text != nullptr && *text == kind;
}

const nlohmann::json* user_of(const History& history, std::string_view user_id) {
  return first_with_id(object_get(history, "users"), user_id);
}

// Whether the person has a name of their own here: one of `alias`, `contactName` and `bookName`
// passes the test.
template <class NameTest>
bool has_given_name(const nlohmann::json& entry, NameTest named) {
  for (const char* key : {"alias", "contactName", "bookName"}) {
    const auto* text = text_at(entry, key);
    if (text != nullptr && named(*text)) return true;
  }
  return false;
}

// Counts code points, not bytes: a two-byte letter is one character. Where decoding fails, the
// loop steps over one byte and counts it as one character, so broken text still reaches its end.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    if (!utf8::next(text, i)) ++i;
  }
  return count;
}

}  // namespace

std::optional<std::string> self_chat_find(const History& history) {
  const auto& chats = object_get(history, "conversations");
  if (chats.is_array()) {
    for (const auto& record : chats) {
      const auto* id = text_at(record, "id");
      // A "self" record without a text `id` is passed over and the search goes on, in the end to
      // `joined`.
      if (id != nullptr && kind_is(record, "self")) return *id;
    }
  }
  const auto& joined = object_get(history, "joined");
  if (joined.is_object()) {
    // The JSON object keeps its keys sorted, so the first entry is the one with the smallest key,
    // not the one added first.
    for (auto it = joined.begin(); it != joined.end(); ++it) {
      if (kind_is(*it, "self")) return it.key();
    }
  }
  return std::nullopt;
}

std::optional<std::string> conversation_find(const History& history) { return self_chat_find(history); }

std::optional<ChatFound> conversation_find(const History& history, std::string_view chat_id) {
  ChatFound found;
  if (const auto* record = chat_record_of(history, chat_id)) {
    found.record = *record;
  } else if (const auto* entry = joined_entry_of(history, chat_id)) {
    found.record = *entry;
    found.joined = true;
  } else {
    return std::nullopt;
  }
  if (const auto* kind = text_at(found.record, "kind")) found.kind = *kind;
  return found;
}

// There is no fallback to `joined` here: a chat known only by its join entry gives none.
std::optional<ChatBrief> chat_with_history(const History& history, std::string_view chat_id) {
  const auto* record = chat_record_of(history, chat_id);
  if (record == nullptr) return std::nullopt;
  ChatBrief brief;
  if (const auto* peer = text_at(*record, "peerUserId")) brief.peer_user_id = *peer;
  brief.muted_until = int_at(*record, "mutedUntil").value_or(0);
  if (const auto* title = text_at(*record, "title")) brief.title = *title;
  return brief;
}

bool contact_record_read(const History& history, std::string_view chat_id) {
  const auto found = conversation_find(history, chat_id);
  if (!found || found->kind != "direct") return false;
  const std::string* peer = text_at(found->record, "peerUserId");
  // The found value may be a chat record, which names the person in `peerUserId`, or a join entry,
  // which uses `peer`; hence both keys are tried.
  if (peer == nullptr) peer = text_at(found->record, "peer");
  if (peer == nullptr) return true;
  const auto* entry = user_of(history, *peer);
  // Only emptiness is tested: a name of a single space makes the person known here, while
  // `request_waiting` still treats them as a stranger.
  return entry == nullptr || !has_given_name(*entry, [](const std::string& t) { return !t.empty(); });
}

bool request_waiting(const History& history, std::string_view chat_id) {
  const auto& asked = object_get(history, "requestAsked");
  if (!asked.is_array()) return false;
  bool listed = false;
  for (const auto& id : asked) {
    // The type test must come first, because `get_ref` throws on an element that is not a string.
    if (id.is_string() && id.get_ref<const std::string&>() == chat_id) {
      listed = true;
      break;
    }
  }
  if (!listed) return false;
  const std::string* peer = nullptr;
  if (const auto* record = chat_record_of(history, chat_id)) {
    // A record of another kind settles the answer, even if a join entry of the same chat says
    // "direct".
    if (!kind_is(*record, "direct")) return false;
    peer = text_at(*record, "peerUserId");
  } else if (const auto* entry = joined_entry_of(history, chat_id)) {
    if (!kind_is(*entry, "direct")) return false;
    peer = text_at(*entry, "peer");
  } else {
    return false;
  }
  // A direct chat whose other person is not named cannot be matched to a contact, so it stays a
  // request.
  if (peer == nullptr) return true;
  const auto* entry = user_of(history, *peer);
  return entry == nullptr || !has_given_name(*entry, [](const std::string& t) { return !values::blank(t); });
}

std::int64_t timer_sec(const History& history, std::string_view chat_id) {
  const auto* record = chat_record_of(history, chat_id);
  return record ? int_at(*record, "timerSec").value_or(0) : 0;
}

std::optional<nlohmann::json> group_description_read(const History& history, std::string_view chat_id) {
  const auto* record = chat_record_of(history, chat_id);
  if (record == nullptr || !kind_is(*record, "group")) return std::nullopt;
  const auto* title = text_at(*record, "title");
  if (title == nullptr || values::blank(*title)) return std::nullopt;
  nlohmann::json meta = nlohmann::json::object();
  // Trimming before the cut keeps outer white space from using up the 64 characters. The
  // description below is cut without trimming.
  meta["name"] = text_cut(values::trim_white(*title), 64);
  if (const auto* desc = text_at(*record, "groupDescription"); desc != nullptr && !desc->empty()) {
    meta["desc"] = text_cut(*desc, 500);
  }
  // Version 3 gives `pv` 3 and, when the key is a text, `pk`; version 0 gives `pv` 0 and no `pk`,
  // even if a key is stored; a negative or missing version gives neither.
  const auto version = int_at(*record, "avatarVer");
  if (version && *version >= 0) meta["pv"] = *version;
  if (version && *version > 0) {
    if (const auto* key = text_at(*record, "avatarKey")) meta["pk"] = *key;
  }
  return nlohmann::json{{"v", 1}, {"type", "meta"}, {"meta", std::move(meta)}};
}

bool chat_is_group(const History& history, std::string_view chat_id) {
  if (const auto* record = chat_record_of(history, chat_id)) return kind_is(*record, "group");
  const auto* entry = joined_entry_of(history, chat_id);
  return entry != nullptr && kind_is(*entry, "group");
}

const nlohmann::json* json_find_by_id(std::string_view id, const nlohmann::json& array) {
  return first_with_id(array, id);
}

std::optional<ProfileKey> user_profile_key_read(const History& history, std::string_view user_id) {
  const auto* entry = user_of(history, user_id);
  if (entry == nullptr) return std::nullopt;
  const auto* key = text_at(*entry, "profileKey");
  const auto version = int_at(*entry, "keyVersion");
  // Length is counted in code points and the content of the key is not examined. The test for a
  // missing version stands before the one that reads its value.
  if (key == nullptr || characters(*key) != 44 || !version || *version <= 0) return std::nullopt;
  return ProfileKey{*version, *key};
}

}  // namespace melvok_desktop::chat
