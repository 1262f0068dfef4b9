/*
 * Lists the people and contacts held in the local history, looks people up at the service and
 * stores new contacts. Readers get the history and the own user id from `known_people_load` and
 * pass them to functions that work on the history alone, with `people_list` deciding who appears
 * and in what order. Lookups go through `user_lookup`, which keeps "nobody" apart from a failure,
 * and `person_found` then lays the local name, chat and contact flag over the service's row.
 * Adding a contact changes the service first and the history second, the latter under the
 * messenger's lock.
 */
#include "people/contacts.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/utf8.hpp"
#include "chat/chat_list.hpp"
#include "chat/names.hpp"
#include "chat/people.hpp"
#include "chat/records.hpp"
#include "messages/history_file.hpp"
#include "messages/path_segment.hpp"
#include "messages/sending/message_send.hpp"
#include "people/person_records.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"

namespace melvok_desktop::people {
namespace {

using nlohmann::json;

// The root locale keeps the result the same on every computer: under Turkish rules "I" would
// become a dotless i, and both sorting and username lookup would change with the system language.
std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string not_answered(std::uint16_t status) {
  return "the server did not answer (" + std::to_string(status) + ")";
}


}  // namespace

Ordered contact_json(const Contact& c) {
  Ordered row = Ordered::object();
  row["id"] = c.id;
  row["name"] = c.name;
  // A missing username or chat is written as null, so the key is present in every row.
  row["username"] = c.username ? Ordered(*c.username) : Ordered(nullptr);
  row["tone"] = c.tone;
  row["chat"] = c.chat ? Ordered(*c.chat) : Ordered(nullptr);
  row["added"] = c.added;
  return row;
}

// Leaves out `chat` and `added`, because `contact_find` replies straight from the service's record
// without reading the history.
Ordered user_row_json(const UserRow& r) {
  Ordered row = Ordered::object();
  row["id"] = r.id;
  row["name"] = r.name;
  row["username"] = r.username ? Ordered(*r.username) : Ordered(nullptr);
  row["tone"] = r.tone;
  return row;
}

std::vector<std::pair<std::string, std::string>> people_list(const chat::History& history, std::string_view own_user_id) {
  // The first entry of each id names it (as user_name_by_id reads it), looked up once.
  std::unordered_map<std::string_view, const json*> first;
  const auto users = chat::records_of(chat::object_get(history, "users"));
  for (const json& entry : users) {
    const std::string* id = entry.is_object() ? chat::text_at(entry, "id") : nullptr;
    // `try_emplace` leaves an existing entry alone, which is what makes the first record of an id
    // win.
    if (id) first.try_emplace(*id, &entry);
  }
  struct Kept {
    std::string id;
    std::string name;
    std::string key;
  };
  std::vector<Kept> kept;
  for (const json& entry : users) {
    if (!entry.is_object()) continue;
    const std::string* id = chat::text_at(entry, "id");
    // Skips the account itself and ids that are not UUID text, so rows built from this list carry
    // only ids that pass the same test in `contact_save`.
    if (!id || *id == own_user_id || !uuid_text(*id)) continue;
    // The name comes from the id's first entry, not from the one at hand. `at` finds it because
    // the loop above entered every object with an id text.
    std::string name = chat::shown_name_pick(*first.at(*id));
    if (name.empty()) continue;
    std::string key = lower(name);
    kept.push_back({*id, std::move(name), std::move(key)});
  }
  // Keys compare byte by byte, so "Émile" (lowered, it starts with 0xC3) comes after "Zoe" (0x7A).
  // People whose keys are equal, such as "Anna" and "anna", keep their order in the history.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.key < b.key; });
  std::vector<std::pair<std::string, std::string>> list;
  list.reserve(kept.size());
  for (Kept& k : kept) list.emplace_back(std::move(k.id), std::move(k.name));
  return list;
}

// Membership and order come from `people_list`; the stored contacts only set a flag. A contact
// without a usable entry in `users` therefore gets no row.
std::vector<Contact> contact_rows_of(const chat::History& history, std::string_view own_user_id) {
  const auto list = people_list(history, own_user_id);
  std::unordered_map<std::string_view, const json*> first;
  for (const json& entry : chat::records_of(chat::object_get(history, "users"))) {
    const std::string* id = entry.is_object() ? chat::text_at(entry, "id") : nullptr;
    // The map borrows the id text and the entry from `history`, which must stay unchanged while
    // the rows are built.
    if (id) first.try_emplace(*id, &entry);
  }
  // The first direct record of each peer decides, as chat_of_two reads it.
  std::unordered_map<std::string_view, const json*> direct;
  for (const json& c : chat::records_of(chat::object_get(history, "conversations"))) {
    if (!c.is_object() || chat::text_or(c, "kind") != "direct") continue;
    const std::string* peer = chat::text_at(c, "peerUserId");
    if (peer) direct.try_emplace(*peer, &c);
  }
  std::unordered_set<std::string_view> contacts;
  for (const json& id : chat::records_of(chat::object_get(history, "contacts"))) {
    if (id.is_string()) contacts.insert(id.get_ref<const std::string&>());
  }
  std::vector<Contact> rows;
  rows.reserve(list.size());
  for (const auto& [id, name] : list) {
    Contact row;
    row.id = id;
    row.name = name;
    const json& entry = *first.at(id);
    // An empty username counts as none, so it reaches the reply as null.
    if (const std::string* u = chat::text_at(entry, "username"); u && !u->empty()) row.username = *u;
    // Only a JSON integer from 1 to 7 is taken; 0, 8 or 3.0 leaves the row's initial tone.
    if (auto tone = chat::int_at(entry, "nameTone"); tone && *tone >= 1 && *tone <= 7 &&
                                                     chat::object_get(entry, "nameTone").is_number_integer()) {
      row.tone = static_cast<int>(*tone);
    }
    if (auto d = direct.find(id); d != direct.end()) {
      const std::string* chat_id = chat::text_at(*d->second, "id");
      // When `duress_hides` holds for the chat, the person stays in the list but the row names no
      // chat.
      if (chat_id && !chat::duress_hides(*chat_id)) row.chat = *chat_id;
    }
    row.added = contacts.contains(id);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<KnownPeople> known_people_load(messages::Messenger& messenger, const DataLayout& layout,
                                      const service::KeyStore& keys) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  auto session = service::session_load(keys);
  if (!session) return fail(session.error());
  KnownPeople known;
  // Having no session is not an error: the own id then keeps its initial value and the history is
  // still loaded.
  if (*session) known.own_user_id = (*session)->user_id;
  auto history = messages::history_load(layout, keys, messenger.history);
  if (!history) return fail(history.error());
  known.history = std::move(*history);
  return known;
}

Result<std::vector<std::pair<std::string, std::string>>> people_load(messages::Messenger& messenger,
                                                                     const DataLayout& layout,
                                                                     const service::KeyStore& keys) {
  auto known = known_people_load(messenger, layout, keys);
  if (!known) return fail(known.error());
  return people_list(known->history, known->own_user_id);
}

Result<std::vector<Contact>> contact_rows(messages::Messenger& messenger, const DataLayout& layout,
                                          const service::KeyStore& keys) {
  auto known = known_people_load(messenger, layout, keys);
  if (!known) return fail(known.error());
  return contact_rows_of(known->history, known->own_user_id);
}

std::optional<std::string> chat_of_two(const chat::History& history, std::string_view user_id) {
  for (const json& c : chat::records_of(chat::object_get(history, "conversations"))) {
    if (!c.is_object() || chat::text_or(c, "kind") != "direct") continue;
    const std::string* peer = chat::text_at(c, "peerUserId");
    if (!peer || *peer != user_id) continue;
    const std::string* id = chat::text_at(c, "id");
    // The first direct record of the peer decides: if it lacks an id, the answer is none and later
    // records are not tried.
    if (!id) return std::nullopt;
    return *id;
  }
  return std::nullopt;
}

// A record without a UUID id fails as a whole, while an unusable tone is merely dropped, since the
// row can be shown without it.
Result<UserRow> user_row(const json& record) {
  const std::string* id = record.is_object() ? chat::text_at(record, "id") : nullptr;
  if (!id || !uuid_text(*id)) return fail(std::string(kNamesNobody));
  const chat::UserNames names = chat::user_names_from(record);
  UserRow row;
  row.id = *id;
  row.name = names.shown;
  row.username = names.username;
  const json& tone = chat::object_get(record, "nameTone");
  if (tone.is_number_integer()) {
    const auto t = chat::int_value(tone);
    if (t && *t >= 1 && *t <= 7) row.tone = static_cast<int>(*t);
  }
  return row;
}

// Callers must test two layers: the outer result for a failed call or a bad record, then the
// optional inside it for nobody found.
Result<std::optional<UserRow>> user_lookup(const DataLayout& layout, const service::KeyStore& keys,
                                           const std::string& path) {
  auto answer = service::api_call(layout.root(), keys, "GET", path);
  if (!answer) return fail(answer.error());
  switch (answer->status) {
    case 200: {
      auto row = user_row(answer->body);
      if (!row) return fail(row.error());
      return std::optional<UserRow>(std::move(*row));
    }
    case 400:
    case 404:
      return std::optional<UserRow>();
    case 403:
      return fail(std::string(kRateLimited));
    default:
      return fail(not_answered(answer->status));
  }
}

// With `keep` the ids join the stored contacts; without it they replace them. The return value
// tells whether the history was changed.
bool contacts_set(chat::History& history, const std::vector<std::string>& ids, bool keep) {
  std::vector<std::string> list;
  if (keep) {
    for (const json& id : chat::records_of(chat::object_get(history, "contacts"))) {
      if (id.is_string()) list.push_back(id.get<std::string>());
    }
  }
  std::unordered_set<std::string> in(list.begin(), list.end());
  for (const std::string& id : ids) {
    // Ids that are not UUID text are passed over silently, and `insert` reports false for one
    // already present, so a repeated id is added once.
    if (uuid_text(id) && in.insert(id).second) list.push_back(id);
  }
  std::stable_sort(list.begin(), list.end());
  json wanted = list;
  const json& now = chat::object_get(history, "contacts");
  // Order counts in this comparison. With a and b standing for two ids, a stored [b, a] kept while
  // adding b becomes [a, b], which differs and is written; a second such call finds [a, b] and
  // returns false.
  if (now == wanted) return false;
  history["contacts"] = std::move(wanted);
  return true;
}

Status contact_save(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                    std::string_view user_id, std::string_view name, const std::optional<std::string>& username) {
  if (!uuid_text(user_id)) return fail(std::string(kNoSuchPerson));
  // `path_segment` is dereferenced without a test, which relies on the UUID check just above.
  const std::string segment = *messages::path_segment(user_id);
  // The service is told first, so a refusal leaves the local history untouched. A failure further
  // down leaves the contact added at the service only.
  auto answer = service::api_call(layout.root(), keys, "PUT", "/contacts/" + segment);
  if (!answer) return fail(answer.error());
  if (answer->status >= 300) {
    if (const std::string* code = chat::text_at(answer->body, "code")) return fail(*code);
    return fail("contact_not_added");
  }
  // Taken after the network call, so others do not wait for the server. It must stay held until
  // the save returns: loading, changing and saving form one step, and a change saved by another
  // holder in between would be overwritten.
  auto held = messages::messenger_lock(messenger);
  auto history = messages::history_load(layout, keys, messenger.history);
  if (!history) return fail(history.error());
  // The contact id alone would not show up, because `contact_rows_of` starts from the entries in
  // `users`; the entry and the id are therefore stored together.
  chat::user_entry_fill(*history, user_id, name, username);
  contacts_set(*history, {std::string(user_id)}, true);
  return messages::history_save(layout, keys, *history, messenger.history);
}

Result<Ordered> person_found(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                             UserRow row) {
  auto rows = contact_rows(messenger, layout, keys);
  if (!rows) return fail(rows.error());
  // Cleared first, so a person absent from the local rows is reported as not added and without a
  // chat. This includes the account itself, which `people_list` leaves out.
  row.added = false;
  row.chat.reset();
  for (const Contact& c : *rows) {
    if (c.id != row.id) continue;
    // The locally shown name replaces the service's, while username and tone stay as the service
    // gave them.
    row.name = c.name;
    row.added = c.added;
    row.chat = c.chat;
    break;
  }
  Ordered reply = Ordered::object();
  reply["found"] = "person";
  reply["person"] = contact_json(row);
  return reply;
}

std::optional<std::string> find_name(std::string_view typed) {
  std::size_t start = 0;
  std::size_t end = typed.size();
  // Unicode white space off both ends.
  while (start < end) {
    std::size_t i = start;
    auto c = utf8::next(typed, i);
    if (!c || !utf8::white_space(*c)) break;
    start = i;
  }
  while (end > start) {
    // Steps back over continuation bytes to the start of the last character. Malformed bytes stop
    // the trimming and stay in the text, where the ASCII test below refuses them.
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(typed[back]) & 0xC0) == 0x80) --back;
    std::size_t i = back;
    auto c = utf8::next(typed, i);
    if (!c || i != end || !utf8::white_space(*c)) break;
    end = back;
  }
  std::string_view rest = typed.substr(start, end - start);
  while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
  // Lowering comes after trimming and after the leading "@" signs are gone: "  @@Anna.B " becomes
  // "anna.b". A blank behind the sign, as in "@ anna", is not trimmed again and makes the name
  // fail below.
  std::string name = lower(rest);
  // "." and ".." consist of allowed characters, but in a URL path they mean the current and the
  // parent folder and would change the address asked for.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Every character must be ASCII, so the byte count is the character count.
  if (name.size() > 32) return std::nullopt;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return std::nullopt;
  }
  return name;
}

Result<Ordered> people_reply(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys) {
  auto list = people_load(messenger, layout, keys);
  if (!list) return fail(list.error());
  Ordered reply = Ordered::array();
  // Each person is an array of two, id first, unlike the keyed objects of `contacts_reply`.
  for (auto& [id, name] : *list) reply.push_back(Ordered::array({std::move(id), std::move(name)}));
  return reply;
}

Result<Ordered> contacts_reply(messages::Messenger& messenger, const DataLayout& layout,
                               const service::KeyStore& keys) {
  auto rows = contact_rows(messenger, layout, keys);
  if (!rows) return fail(rows.error());
  Ordered reply = Ordered::array();
  for (const Contact& c : *rows) reply.push_back(contact_json(c));
  return reply;
}

Status contact_add(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   std::string_view user) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  if (!uuid_text(user)) return fail(std::string(kNoSuchPerson));
  // The lookup supplies the name and username that `contact_save` writes into the history, and
  // turns an unknown id into `kNoSuchPerson` before anything is changed.
  auto found = user_lookup(layout, keys, "/users/" + *messages::path_segment(user));
  if (!found) return fail(found.error());
  if (!*found) return fail(std::string(kNoSuchPerson));
  const UserRow& row = **found;
  return contact_save(messenger, layout, keys, user, row.name, row.username);
}

Result<Ordered> contact_find(const DataLayout& layout, const service::KeyStore& keys, std::string_view typed) {
  auto name = find_name(typed);
  // Text that cannot be a username gives the same null as a name nobody has, without a call to the
  // service.
  if (!name) return Ordered(nullptr);
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  auto segment = messages::path_segment(*name);
  if (!segment) return Ordered(nullptr);
  auto found = user_lookup(layout, keys, "/users/by-username/" + *segment);
  if (!found) return fail(found.error());
  if (!*found) return Ordered(nullptr);
  return user_row_json(**found);
}

json contact_card(std::string_view user_id, std::string_view shown_name) {
  // The shortened name is used for both `text` and `contact.name`, so the two agree.
  const std::string name = chat::text_cut(shown_name, 100);
  return json{{"v", 1}, {"type", "contact"}, {"text", name}, {"contact", {{"name", name}, {"userId", user_id}}}};
}

Status contact_send(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                    std::string_view conversation, std::string_view user) {
  auto list = people_load(messenger, layout, keys);
  if (!list) return fail(list.error());
  // Only someone from `people_list` can be sent, which excludes the account itself and people
  // without a name. The card carries the name shown locally.
  const auto person = std::find_if(list->begin(), list->end(), [&](const auto& p) { return p.first == user; });
  if (person == list->end()) return fail(std::string(kNoSuchPerson));
  const json card = contact_card(person->first, person->second);
  // The card is captured by value, so the builder does not depend on this function's locals; it
  // ignores its arguments because the content is already complete.
  auto builder = [card](chat::History&, std::int64_t, const std::string&) -> Result<json> { return card; };
  return messages::message_send(messenger, layout, keys, conversation, "msg", builder);
}

}  // namespace melvok_desktop::people
