/*
 * Builds the reply that describes one group: the group's record comes from the service, the names
 * from the History, and names not stored yet are fetched and saved. group_info runs these steps
 * and holds the Messenger lock only while it works on the History, so the requests do not block
 * others. group_info_make and its helpers then shape the JSON from the data passed in, without a
 * lock or a request. They accept missing or oddly typed fields and fall back to a default.
 */
#include "conversations/group_info.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "chat/names.hpp"
#include "chat/people.hpp"
#include "chat/readers.hpp"
#include "chat/records.hpp"
#include "live/text.hpp"
#include "messages/history_file.hpp"
#include "messages/path_segment.hpp"
#include "messages/sync/lookups.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"

namespace melvok_desktop::conversations {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr std::string_view kYou = "You";

// Returns a reference, either into `record` or to a static empty array, so callers can loop
// without a check. The record has to outlive the use of the result.
const json& members_of(const json& record) {
  static const json kNone = json::array();
  if (!record.is_object()) return kNone;
  auto it = record.find("members");
  return it != record.end() && it->is_array() ? *it : kNone;
}

// The user name of the person's entry when it is a non-empty text.
std::optional<std::string> username_of(const chat::History& history, std::string_view user_id) {
  const json* entry = chat::user_entry(history, user_id);
  if (entry == nullptr) return std::nullopt;
  // A missing field, one that is no text and an empty text all end as "none", so the row later
  // shows null and not an empty name.
  const std::string* text = chat::text_at(*entry, "username");
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

// Uses ICU with the root locale, so the result does not depend on the user's language: "I" becomes
// "i" even on a Turkish system, and "É" becomes "é". It serves only as a sort key and is not
// shown.
std::string lower_case(const std::string& text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool text_is(const json& object, const char* key, std::string_view want) {
  const std::string* text = chat::text_at(object, key);
  return text != nullptr && *text == want;
}

}  // namespace

std::string member_role_of(const json& record, std::string_view user_id) {
  // The first entry with this id decides. A missing entry and an entry without a role text both
  // count as "member", so admin rights need an explicit role.
  for (const json& member : members_of(record)) {
    if (!member.is_object() || !text_is(member, "userId", user_id)) continue;
    const std::string* role = chat::text_at(member, "role");
    return role != nullptr ? *role : "member";
  }
  return "member";
}

std::vector<std::string> active_member_ids(const json& record) {
  std::vector<std::string> out;
  for (const json& member : members_of(record)) {
    if (!member.is_object()) continue;
    // An absent `leftAt` and a null one both mean the person is still in; any other value means
    // they left.
    if (auto left = member.find("leftAt"); left != member.end() && !left->is_null()) continue;
    if (const std::string* id = chat::text_at(member, "userId")) out.push_back(*id);
  }
  return out;
}

ojson member_rows(const std::vector<std::string>& ids, const json& record, const chat::History& history,
                  std::string_view own_user_id) {
  // Keeps the sort keys beside the finished JSON, so the comparisons need no lookup in the record
  // or the History.
  struct Row {
    ojson value;
    bool me;
    bool admin;
    bool named;
    std::string lower;
    std::string id;
  };
  std::vector<Row> rows;
  rows.reserve(ids.size());
  for (const std::string& id : ids) {
    // An empty own id matches nobody, so without a session no row is marked as the user's own.
    const bool me = !own_user_id.empty() && id == own_user_id;
    const std::string role = member_role_of(record, id);
    const std::string known = chat::user_name_by_id(history, id);
    // The own row shows "You" whatever name is stored; other people without a known name get the
    // default one.
    std::string name = me ? std::string(kYou) : known.empty() ? std::string(chat::kDefaultShownName) : known;
    const auto username = username_of(history, id);
    ojson row{{"id", id},
              {"me", me},
              {"role", role},
              {"tone", chat::user_name_tone(history, id)},
              {"name", name},
              {"username", username ? ojson(*username) : ojson(nullptr)}};
    // `named` comes from the stored name and not from the shown one, so people with the default
    // name can be sorted behind the others.
    rows.push_back({std::move(row), me, role == "admin", !known.empty(), lower_case(name), id});
  }
  // Own row first, then admins, then people with a known name, then by lower-case name, with the
  // id as the last key. Admin "Zoe" thus comes before member "bob", and an unnamed member after
  // both. As ids break ties, equal names keep a fixed order from one call to the next.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.me != b.me) return a.me;
    if (a.admin != b.admin) return a.admin;
    if (a.named != b.named) return a.named;
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.id < b.id;
  });
  ojson out = ojson::array();
  for (Row& row : rows) out.push_back(std::move(row.value));
  return out;
}

ojson group_info_make(std::string_view conversation, const json& record, const chat::History& history,
                      std::string_view own_user_id) {
  std::string title;
  if (const json* chat = chat::chat_record(history, conversation)) {
    if (const std::string* t = chat::text_at(*chat, "title")) title = *t;
  }
  const bool admin = member_role_of(record, own_user_id) == "admin";
  const json& permissions = chat::object_get(record, "permissions");
  // The two rules have opposite defaults. With no permissions in the record, `info_admins` is
  // false and everybody may rename, while `add_all` is false and only admins may add.
  const bool info_admins = permissions.is_object() && text_is(permissions, "info", "admins");
  const bool add_all = permissions.is_object() && text_is(permissions, "add", "all");
  bool closed = false;
  if (auto it = record.find("closedAt"); it != record.end() && !it->is_null()) closed = true;
  ojson cap = nullptr;
  if (auto it = record.find("cap"); it != record.end() && it->is_object()) {
    // The cap is passed on whole, but only when its `max` is a number; otherwise it stays null.
    // Writing it out and parsing it again turns the plain JSON type into the ordered one.
    if (auto max = it->find("max"); max != it->end() && max->is_number()) cap = ojson::parse(it->dump());
  }
  return ojson{{"id", conversation},
               {"title", title},
               {"members", member_rows(active_member_ids(record), record, history, own_user_id)},
               {"admin", admin},
               {"may_rename", admin || !info_admins},
               {"may_add", admin || add_all},
               {"may_remove", admin},
               {"closed", closed},
               {"cap", std::move(cap)}};
}

Result<ojson> group_info(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                         std::string_view conversation_view) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  const std::string conversation(conversation_view);
  auto segment = messages::path_segment(conversation);
  // An id that is no UUID cannot name a group, so it is answered before any request is made.
  if (!live::uuid_check(conversation) || !segment) return fail("gone");

  auto answer = service::api_call(layout.root(), keys, "GET", "/conversations/" + *segment);
  if (!answer) return fail(answer.error());
  if (answer->status == 403 || answer->status == 404) return fail("not_a_member");
  // A 200 alone is not enough: the body must also be a record of kind "group", since everything
  // below reads it as one.
  if (answer->status != 200 || !answer->body.is_object() || !text_is(answer->body, "kind", "group")) {
    return fail("the server did not answer (" + std::to_string(answer->status) + ")");
  }
  const json& record = answer->body;

  auto session = service::session_load(keys);
  if (!session) return fail(session.error());
  // A failed load of the session is an error, but having no session is not: the own id is then
  // empty and the user counts as no admin.
  const std::string own = *session ? (*session)->user_id : std::string();
  const std::vector<std::string> ids = active_member_ids(record);

  std::vector<std::string> unnamed;
  {
    auto held = messages::messenger_lock(messenger);
    auto loaded = messages::history_load(layout, keys, messenger.history);
    if (!loaded) return fail(loaded.error());
    for (const std::string& id : ids) {
      // The own name is not needed, since that row says "You", and malformed ids are not asked
      // for. Only people without a stored name remain.
      if (id != own && live::uuid_check(id) && chat::stored_name_of(*loaded, id).empty()) unnamed.push_back(id);
    }
  }

  // The people's records, without the lock; one that cannot be fetched keeps no name for now.
  const auto fetched = messages::user_fetch(layout, keys, unnamed, kGroupInfoFetchMax);

  // The History is loaded a second time because it may have changed while the lock was free;
  // saving the first copy would undo such changes.
  auto held = messages::messenger_lock(messenger);
  auto loaded = messages::history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  // With nothing fetched the History is unchanged, and the save is skipped.
  if (!fetched.empty()) {
    for (const auto& [id, person] : fetched) {
      const chat::UserNames names = chat::user_names_from(person);
      chat::user_entry_fill(history, id, names.shown, names.username);
    }
    // A failed save fails the whole reply, although the data to show is already at hand.
    if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) {
      return fail(saved.error());
    }
  }
  return group_info_make(conversation, record, history, own);
}

}  // namespace melvok_desktop::conversations
