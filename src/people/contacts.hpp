#pragma once
// The contact list: the people the History knows by a name, the account's contacts among
// them, a person looked up on the service by id, user name or contact link, a contact added
// on the service and here, and a person shared into a chat as a contact card.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "messages/messenger.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::people {

using Ordered = nlohmann::ordered_json;

inline constexpr std::string_view kNoSuchPerson = "no_such_person";
inline constexpr std::string_view kRateLimited = "rate_limited";
inline constexpr std::string_view kNamesNobody = "the server's answer names nobody";

// A person as the page's lists receive it.
struct Contact {
  std::string id;
  std::string name;
  std::optional<std::string> username;
  int tone = 0;                     // 1 to 7 as the person chose it; 0 for none
  std::optional<std::string> chat;  // the conversation of two with the person
  bool added = false;               // one of the account's contacts
  bool operator==(const Contact&) const = default;
};

// {id, name, username, tone, chat, added} in this order.
Ordered contact_json(const Contact& contact);

// A person as the service's record gives them: id, name, user name and tone (`chat` and
// `added` stay unset until the contact list completes the row).
using UserRow = Contact;
// {id, name, username, tone}.
Ordered user_row_json(const UserRow& row);

// (id, shown name) of every `users` entry with a UUID id other than `own_user_id` and a shown
// name, sorted by the Unicode lower-cased name compared as UTF-8 bytes; equal names keep the
// order of `users`. Each id is listed once for each entry that carries it, with the shown
// name of its first entry.
std::vector<std::pair<std::string, std::string>> people_list(const chat::History& history, std::string_view own_user_id);

// The rows of the list over a History: people_list with each person's user name, tone,
// conversation of two (null while the open duress view hides it) and whether they are a
// contact.
std::vector<Contact> contact_rows_of(const chat::History& history, std::string_view own_user_id);

// The own user id from the stored session ("" without one) and the stored History, read
// without the history lock (through the Messenger's kept copy).
struct KnownPeople {
  std::string own_user_id;
  chat::History history;
};
Result<KnownPeople> known_people_load(messages::Messenger& messenger, const DataLayout& layout,
                                      const service::KeyStore& keys);

Result<std::vector<std::pair<std::string, std::string>>> people_load(messages::Messenger& messenger,
                                                                     const DataLayout& layout,
                                                                     const service::KeyStore& keys);
Result<std::vector<Contact>> contact_rows(messages::Messenger& messenger, const DataLayout& layout,
                                          const service::KeyStore& keys);

// The id of the first conversation record of `kind` "direct" with that `peerUserId`; none
// when there is none or its `id` is no text.
std::optional<std::string> chat_of_two(const chat::History& history, std::string_view user_id);

// The row of a service user record: "the server's answer names nobody" without a UUID `id`.
Result<UserRow> user_row(const nlohmann::json& record);

// GET of `path` (already made of safe segments): 200 gives the row, 400 and 404 nobody, 403
// "rate_limited", any other status "the server did not answer (" status ")".
Result<std::optional<UserRow>> user_lookup(const DataLayout& layout, const service::KeyStore& keys,
                                           const std::string& path);

// Replaces the History's `contacts` by the given UUID ids (added to the current texts when
// `keep`), without repeats, sorted byte-wise; whether the list changed.
bool contacts_set(chat::History& history, const std::vector<std::string>& ids, bool keep);

// PUT /contacts/{id}, then under the history lock the person's entry filled and the id put
// into `contacts`, and the History saved. Errors: "no_such_person" (no UUID id), the
// service's words, the refusal's `code` text, else "contact_not_added", and the History's.
Status contact_save(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                    std::string_view user_id, std::string_view name, const std::optional<std::string>& username);

// {found: "person", person: the row completed from the contact list: its shown name, `added`
// and `chat`}.
Result<Ordered> person_found(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                             UserRow row);

// The user name a person typed into the find line as the service is asked for it: trimmed,
// leading "@" removed, lower-cased; none when it cannot be a user name (empty, more than 32
// characters, a character other than an ASCII letter, digit, "." or "_", or "." or "..").
std::optional<std::string> find_name(std::string_view typed);

// The commands.
Result<Ordered> people_reply(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys);
Result<Ordered> contacts_reply(messages::Messenger& messenger, const DataLayout& layout,
                               const service::KeyStore& keys);
Status contact_add(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   std::string_view user);
Result<Ordered> contact_find(const DataLayout& layout, const service::KeyStore& keys, std::string_view typed);
// The contact card {v: 1, type: "contact", text, contact: {name, userId}} of a person of the
// list, the name cut to 100 characters.
nlohmann::json contact_card(std::string_view user_id, std::string_view shown_name);
Status contact_send(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                    std::string_view conversation, std::string_view user);

}  // namespace melvok_desktop::people
