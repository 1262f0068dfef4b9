/*
 * Builds one person's card from the service's record, the History and the pin state, and stores
 * the alias this account gives a person. The card's requests come first: the record, whose about
 * text and away note are opened with the key the History holds, then the conversations and blocks.
 * Only after them is the messenger lock taken, the History loaded again and, when it has no name
 * for the person, the record's display name saved. Setting an alias works under the same lock and
 * lets it go before the own devices are told. Malformed fields of a record are treated as absent.
 */
#include "people/person_view.hpp"

#include "people/contacts.hpp"

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "chat/chat_list.hpp"
#include "chat/names.hpp"
#include "chat/names_sync/names_sync.hpp"
#include "chat/readers.hpp"
#include "conversations/blocks.hpp"
#include "live/text.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/path_segment.hpp"
#include "messages/sending/record_readers.hpp"
#include "messages/sync_hold.hpp"
#include "people/away.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::people {
namespace {

using nlohmann::json;
using OJson = nlohmann::ordered_json;

constexpr std::size_t kEmojiBytesMax = 32;
constexpr std::size_t kEmojiCharsMax = 8;
// A username past this size is dropped from the card, whereas one written to the History is cut to
// kStoredUserNameMax.
constexpr std::size_t kUserNameBytesMax = 64;
constexpr std::size_t kShownNameMax = 64;
constexpr std::size_t kStoredUserNameMax = 32;

// Gives null for a missing key and also when `object` is not an object, so the null JSON of a
// failed request can be passed in. A JSON null under the key still comes back as a pointer, and
// callers test for it.
const json* field(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_field(const json& object, std::string_view key) {
  const json* v = field(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Bounds both bytes and code points, since one visible emoji can be several: a family of four is 4
// people of 4 bytes and 3 joiners of 3, so 7 code points in 25 bytes, and passes. A word such as
// "ok" fails at its first letter, and so does anything with white space in it.
std::optional<std::string> emoji_of(const json& record) {
  auto text = text_field(record, "statusEmoji");
  if (!text || text->empty() || text->size() > kEmojiBytesMax) return std::nullopt;
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < text->size()) {
    auto c = utf8::next(*text, i);
    if (!c || ++chars > kEmojiCharsMax || utf8::white_space(*c)) return std::nullopt;
    if ((*c >= U'A' && *c <= U'Z') || (*c >= U'a' && *c <= U'z')) return std::nullopt;
  }
  return text;
}

// An alias alone is not a name here, so a person known only by an alias still gets the display
// name of the service's record stored beside it.
bool names_person(const chat::History& history, std::string_view user_id) {
  const json* users = field(history, "users");
  if (users == nullptr) return false;
  const json* entry = chat::json_find_by_id(user_id, *users);
  if (entry == nullptr) return false;
  auto display = text_field(*entry, "displayName");
  auto username = text_field(*entry, "username");
  return (display && !display->empty()) || (username && !username->empty());
}

// Records a person the History has no name for; an entry with a name is left alone.
void user_upsert(chat::History& history, std::string_view user_id, std::string_view name,
                 const std::optional<std::string>& username) {
  if (!live::uuid_check(user_id)) return;
  if (!history.contains("users") || !history["users"].is_array()) history["users"] = json::array();
  json& users = history["users"];
  const json stored_username = username ? json(chat::text_cut(*username, kStoredUserNameMax)) : json(nullptr);
  for (json& entry : users) {
    if (!entry.is_object() || entry.value("id", json()) != user_id) continue;
    // The entry is wrapped as a History of one person, so that the rule of names_person decides
    // here as well.
    if (names_person(json{{"users", json::array({entry})}}, user_id)) return;
    entry["displayName"] = chat::text_cut(name, kShownNameMax);
    // Only a missing or null username is filled in; one already stored is kept even when the
    // record has another.
    if (!entry.contains("username") || entry["username"].is_null()) entry["username"] = stored_username;
    return;
  }
  users.push_back({{"id", user_id}, {"displayName", chat::text_cut(name, kShownNameMax)}, {"username", stored_username}});
}

// There is no default case, so a compiler that checks switches can point out a state added later;
// until it is listed, it reads as "unknown".
const char* state_word(melvok_crypto::PinState state) {
  switch (state) {
    case melvok_crypto::PinState::Unverified: return "unverified";
    case melvok_crypto::PinState::Verified: return "verified";
    case melvok_crypto::PinState::Changed: return "changed";
    case melvok_crypto::PinState::Unknown: break;
  }
  return "unknown";
}

// Null JSON stands for a failed request and for any status but 200. The card is then still made,
// with no groups or with `blocked` false, instead of failing as a whole.
json answer_or_empty(const DataLayout& layout, const service::KeyStore& keys, std::string_view path) {
  auto answer = service::api_call(layout.root(), keys, "GET", path);
  if (!answer || answer->status != 200) return json();
  return std::move(answer->body);
}

}  // namespace

OJson person_looks(const json& record) {
  OJson look = OJson::object();
  auto emoji = emoji_of(record);
  look["emoji"] = emoji ? OJson(*emoji) : OJson(nullptr);
  const json* tone = field(record, "nameTone");
  // The tones 1 to 7 count, both ends included; a 0, an 8 or the text "3" gives null.
  const bool tone_ok = tone != nullptr && tone->is_number_integer() && tone->get<std::int64_t>() >= 1 &&
                       tone->get<std::int64_t>() <= 7;
  look["tone"] = tone_ok ? OJson(tone->get<std::int64_t>()) : OJson(nullptr);
  return look;
}

std::optional<std::string> about_of(const json& record, const std::optional<SecretBytes>& key,
                                    std::string_view user_id) {
  auto cipher = text_field(record, "aboutCipher");
  // The length is checked before decoding, so an oversized text costs no decoding or opening.
  if (!cipher || cipher->size() > kAboutCipherMax || !key) return std::nullopt;
  auto sealed = messages::base64_strict(*cipher);
  if (!sealed) return std::nullopt;
  auto opened = profile_open(*key, user_id, "about", *sealed);
  if (!opened) return std::nullopt;
  const std::string text(opened->plaintext.begin(), opened->plaintext.end());
  melvok_crypto::primitives::secure_zero(opened->plaintext);
  if (!utf8::valid(text)) return std::nullopt;
  // Trimmed before it is cut, so leading white space does not use up the limit; a text of white
  // space alone ends as none.
  std::string about = chat::text_cut(messages::text_trim(text), kAboutMax);
  if (about.empty()) return std::nullopt;
  return about;
}

// Gives a group only when it is not closed, lists the person among its members and has a title in
// the History. The title is taken from the History and not from the service's row, so a group
// without one there is left out.
std::optional<OJson> common_group(const json& conversation, std::string_view user_id, const chat::History& history) {
  if (!conversation.is_object() || conversation.value("kind", json()) != "group") return std::nullopt;
  if (const json* closed = field(conversation, "closedAt"); closed != nullptr && !closed->is_null()) return std::nullopt;
  const json* members = field(conversation, "memberIds");
  if (members == nullptr || !members->is_array() ||
      std::none_of(members->begin(), members->end(), [&](const json& m) { return m.is_string() && m == user_id; })) {
    return std::nullopt;
  }
  auto id = text_field(conversation, "id");
  if (!id) return std::nullopt;
  const json* chats = field(history, "conversations");
  if (chats == nullptr) return std::nullopt;
  const json* known = chat::json_find_by_id(*id, *chats);
  auto title = known ? text_field(*known, "title") : std::nullopt;
  if (!title || title->empty()) return std::nullopt;
  return OJson{{"id", *id}, {"title", *title}};
}

Result<OJson> person_card(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                          std::string_view user_id) {
  if (!live::uuid_check(user_id)) return fail("no_such_person");
  auto segment = messages::path_segment(user_id);
  if (!segment) return fail("no_such_person");
  const auto client = service::api_agent();
  auto sent = service::api_send(layout.root(), keys, [&](const std::string& token) {
    return client->send(service::api_request("GET", "/users/" + *segment, token, nullptr));
  });
  if (!sent) return fail(sent.error());
  // These three statuses are answered alike, as a person who does not exist; another one, say 503,
  // becomes "the server did not answer (503)".
  if (sent->status == 400 || sent->status == 403 || sent->status == 404) return fail("no_such_person");
  if (sent->status != 200) return fail("the server did not answer (" + std::to_string(sent->status) + ")");
  auto record = service::api_answer(*sent);
  if (!record) return fail(record.error());

  auto first = messages::history_load(layout, keys, messenger.history);
  if (!first) return fail(first.error());
  const auto key = profile_key_of(*first, user_id);
  const auto about = about_of(*record, key, user_id);
  const std::int64_t now = clock().wall_ms();
  const OJson looks = person_looks(*record);
  auto note = profile_decrypt(*record, key, user_id, now);
  const bool away_shown = note && away_shown_now(*note, now);

  auto username = text_field(*record, "username");
  if (username && (username->empty() || username->size() > kUserNameBytesMax)) username.reset();
  const std::string display = chat::text_cut(text_field(*record, "displayName").value_or(""), kShownNameMax);
  std::int64_t photos = 0;
  // A missing, negative or non-integer count leaves 0, and a larger one is capped at
  // kPhotoCountMax.
  if (const json* p = field(*record, "photos"); p != nullptr && p->is_number_integer() && p->get<std::int64_t>() >= 0) {
    photos = std::min<std::int64_t>(p->get<std::int64_t>(), kPhotoCountMax);
  }

  // Both are asked for before the messenger lock is taken, so other work waiting for that lock
  // does not wait for the service too.
  const json conversations = answer_or_empty(layout, keys, "/conversations");
  const json blocks = answer_or_empty(layout, keys, "/blocks");
  bool blocked = false;
  if (blocks.is_array()) {
    blocked = std::any_of(blocks.begin(), blocks.end(),
                          [&](const json& row) { return conversations::block_row_names(row, user_id); });
  }

  auto held = messages::messenger_lock(messenger);
  auto opened = messages::crypto_open(held, layout, keys);
  if (!opened) return fail(opened.error());
  // The account's own id is known only once the session is open, so a card of oneself is refused
  // here and not at the top.
  if (opened->session.user_id == user_id) return fail("no_such_person");
  // Loaded again under the lock: the first copy was read before the two requests, and saving it
  // now could undo what was written to the History in between.
  auto loaded = messages::history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History& history = *loaded;
  const std::string display_trimmed = messages::text_trim(display);
  if (!names_person(history, user_id) && !display_trimmed.empty()) {
    user_upsert(history, user_id, display_trimmed, username);
    if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) {
      return fail(saved.error());
    }
  }

  std::optional<std::string> alias;
  if (const json* users = field(history, "users")) {
    if (const json* entry = chat::json_find_by_id(user_id, *users)) {
      alias = text_field(*entry, "alias");
      if (alias && alias->empty()) alias.reset();
    }
  }
  std::string name = chat::user_name_by_id(history, user_id);
  if (name.empty()) name = "Melvok user";

  OJson groups = OJson::array();
  if (conversations.is_array()) {
    for (const json& c : conversations) {
      // Only groups that were added count towards the limit, so closed, untitled or hidden ones
      // take no place.
      if (groups.size() == kCommonGroupsMax) break;
      auto group = common_group(c, user_id, history);
      // The duress view leaves out the chats it hides.
      if (group && !chat::duress_hides((*group)["id"].get_ref<const std::string&>())) groups.push_back(std::move(*group));
    }
  }
  bool contact = false;
  if (const json* contacts = field(history, "contacts"); contacts != nullptr && contacts->is_array()) {
    contact = std::any_of(contacts->begin(), contacts->end(), [&](const json& c) { return c.is_string() && c == user_id; });
  }
  const auto chat_two = chat_of_two(history, user_id);

  OJson card = OJson::object();
  card["id"] = user_id;
  card["name"] = name;
  card["tone"] = chat::user_name_tone(history, user_id);
  card["username"] = username ? OJson(*username) : OJson(nullptr);
  card["about"] = about ? OJson(*about) : OJson(nullptr);
  card["photos"] = photos;
  card["emoji"] = looks["emoji"];
  card["name_tone"] = looks["tone"];
  card["away"] = away_shown ? *note : OJson(nullptr);
  card["contact"] = contact;
  card["blocked"] = blocked;
  card["chat"] = chat_two ? OJson(*chat_two) : OJson(nullptr);
  card["state"] = state_word(melvok_crypto::pin_state_get(opened->crypto, user_id));
  card["groups"] = std::move(groups);
  card["alias"] = alias ? OJson(*alias) : OJson(nullptr);
  // The name the person chose, given only when the card shows another one: with "Robin" in the
  // record and "Neighbour" as the card's name it is "Robin", and with "Robin" in both it is null.
  card["own"] = !display_trimmed.empty() && display_trimmed != name ? OJson(display_trimmed) : OJson(nullptr);
  return card;
}

Status person_name_set(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                       std::string_view user_id, std::string_view name) {
  if (!live::uuid_check(user_id)) return fail("no_such_person");
  {
    // Held over the load, the comparison and the save, so that no other holder of the lock can
    // change the History between them. The block ends before the sync, which therefore starts
    // without this hold.
    auto held = messages::messenger_lock(messenger);
    auto loaded = messages::history_load(layout, keys, messenger.history);
    if (!loaded) return fail(loaded.error());
    chat::History& history = *loaded;
    const auto cleaned = chat::name_clean(name, chat::kAliasLocalMax);
    std::optional<std::string> current;
    if (const json* users = field(history, "users")) {
      if (const json* entry = chat::json_find_by_id(user_id, *users)) current = text_field(*entry, "alias");
    }
    // When name_clean gives nothing, the alias is to be removed, which changes nothing if none is
    // stored. Giving "Neighbour" to a person who already has that alias skips the flag and the
    // save, but the sync below is still called.
    const bool unchanged = cleaned ? current == cleaned : !current.has_value();
    if (!unchanged) {
      chat::alias_set(history, user_id, cleaned ? std::optional<std::string_view>(*cleaned) : std::nullopt);
      messenger.names_flag.raise();
      if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) {
        return fail(saved.error());
      }
    }
  }
  // The own devices learn the name; how that goes does not change the reply.
  (void)chat::names_sync(messenger.names_flag, messages::sync_hold(messenger, layout, keys));
  return {};
}

}  // namespace melvok_desktop::people
