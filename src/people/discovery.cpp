/*
 * Finds a person from a pasted link or a phone number, keeps the contact list in step with the
 * service, and opens the conversation of two with a person. A number is sent only as a hash, and a
 * person found by it is put to contact_save before the reply is made. chat_with first looks for
 * the chat in the contact rows, then chat_of_two_open looks again under the history lock before
 * making one. contacts_refresh lets go of that lock during its requests, while chat_of_two_open
 * holds it through them.
 */
#include "people/discovery.hpp"

#include "messages/sync/lookups.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <openssl/evp.h>

#include "base/clock.hpp"
#include "chat/chat_list.hpp"
#include "chat/people.hpp"
#include "chat/records.hpp"
#include "conversations/group_start.hpp"
#include "messages/history_file.hpp"
#include "messages/path_segment.hpp"
#include "people/contact_links.hpp"
#include "people/person_records.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::people {
namespace {

using nlohmann::json;

std::string not_answered(std::uint16_t status) {
  return "the server did not answer (" + std::to_string(status) + ")";
}

// When the last contacts refresh began, by data folder (one folder in the program; tests run
// several backends in one process).
struct RefreshGate {
  // Guards `started`, as the gate is one static object shared by the whole process.
  std::mutex mutex;
  std::map<std::string, std::int64_t> started;
};
RefreshGate& refresh_gate() {
  static RefreshGate gate;
  return gate;
}

// The first call for a folder files its moment and passes. After a start at 10,000 ms a call at
// 69,999 is refused, and one at 70,000 passes and files its own moment. A refused call leaves the
// moment as it was. The moment is filed before the request is sent, so a refresh that fails uses
// up the gap too.
bool refresh_may_start(const DataLayout& layout) {
  RefreshGate& gate = refresh_gate();
  const std::int64_t now = clock().steady_ms();
  std::lock_guard lock(gate.mutex);
  auto [at, fresh] = gate.started.try_emplace(layout.root().string(), now);
  if (!fresh) {
    if (now - at->second < kContactsRefreshGapMs) return false;
    at->second = now;
  }
  return true;
}

}  // namespace

// Characters other than ASCII digits and "+" are dropped first: "0049 (30) 123456" becomes
// "004930123456", then "+4930123456", and its 10 digits pass. "030 123456" keeps 9 digits and no
// "+", which gives "no_country".
PhoneKept phone_kept(std::string_view number) {
  std::string kept;
  for (char c : number) {
    if ((c >= '0' && c <= '9') || c == '+') kept.push_back(c);
  }
  if (kept.empty()) return {"", "invalid"};
  // Must come before the search for a further "+": "00+49" turns into "++49" here and is then
  // refused.
  if (kept.size() >= 2 && kept.compare(0, 2, "00") == 0) kept.replace(0, 2, "+");
  const bool plus = kept.front() == '+';
  const std::string_view rest = std::string_view(kept).substr(plus ? 1 : 0);
  if (rest.empty() || rest.size() > 15 || rest.find('+') != std::string_view::npos) return {"", "invalid"};
  // Without a country code, 6 to 15 digits give "no_country" and fewer give "invalid".
  if (!plus) return {"", rest.size() >= 6 ? "no_country" : "invalid"};
  // After the "+" there must be 8 to 15 digits, the first of them not 0, so "+0301234567" is
  // refused.
  if (rest.size() < 8 || rest.front() == '0') return {"", "invalid"};
  return {kept, ""};
}

// The "+" is hashed along with the digits, so two ways of typing a number give the same hash only
// once phone_kept has brought them to one form. The high half of a byte is written first: 0xA7
// becomes "a7".
std::string phone_hash(std::string_view kept) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(kept.data(), kept.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

// The limit counts the ids taken, not the entries looked at. Repeats are kept, and an answer that
// is no array gives an empty list.
std::vector<std::string> contact_ids_read(const json& answer) {
  std::vector<std::string> ids;
  if (!answer.is_array()) return ids;
  for (const json& e : answer) {
    if (ids.size() >= kContactIdsMost) break;
    const std::string* id = e.is_object() ? chat::text_at(e, "userId") : nullptr;
    if (id && uuid_text(*id)) ids.push_back(*id);
  }
  return ids;
}

// An existing record keeps its last text, times and unread count. Only the History in memory is
// changed; saving it is up to the caller.
void chat_of_two_file(chat::History& history, std::string_view conversation, std::string_view user_id,
                      std::string_view name, const std::optional<std::string>& username, std::int64_t now) {
  if (!uuid_text(conversation) || !uuid_text(user_id)) return;
  chat::user_entry_fill(history, user_id, name, username);
  if (json* record = chat::history_chat(history, conversation)) {
    const json& peer = chat::object_get(*record, "peerUserId");
    // A peer already on record stays, even when it differs from `user_id`.
    if (peer.is_null()) (*record)["peerUserId"] = user_id;
    (*record)["hiddenAt"] = nullptr;
    return;
  }
  chat::conversations_array(history).push_back(json{{"id", conversation},
                                                    {"kind", "direct"},
                                                    {"peerUserId", user_id},
                                                    {"lastText", ""},
                                                    {"lastAt", now},
                                                    {"unread", 0},
                                                    {"deskSeenAt", now}});
}

Result<std::string> chat_of_two_open(messages::Messenger& messenger, const DataLayout& layout,
                                     const service::KeyStore& keys, std::string_view user_id, std::string_view name,
                                     const std::optional<std::string>& username) {
  // Held until the return, requests included: a second call that waits here finds the record filed
  // by the first and does not ask for another chat.
  auto held = messages::messenger_lock(messenger);
  auto opened = messages::crypto_open(held, layout, keys);
  if (!opened) return fail(opened.error());
  const service::Session& session = opened->session;
  if (!uuid_text(user_id) || user_id == session.user_id) return fail(std::string(kNoSuchPerson));
  auto loaded = messages::history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  if (auto known = chat_of_two(history, user_id)) {
    if (chat::duress_hides(*known)) return fail("no_chat");
    return *known;
  }

  const json body{{"kind", "direct"}, {"memberIds", json::array({user_id})}};
  auto made = service::api_call(layout.root(), keys, "POST", "/conversations", &body);
  if (!made) return fail(made.error());
  if (made->status >= 300) {
    if (const std::string* code = chat::text_at(made->body, "code")) return fail(*code);
    return fail("chat_not_opened");
  }
  const std::string* made_id = chat::text_at(made->body, "id");
  if (!made_id || !uuid_text(*made_id)) return fail("chat_not_opened");
  const std::string id = *made_id;
  chat_of_two_file(history, id, user_id, name, username, now_ms());
  // Saved before the group is started, so a chat the service has made is in the History even when
  // that start fails.
  if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) return fail(saved.error());
  if (melvok_crypto::conversation_known(opened->crypto, id)) return id;

  melvok_crypto::GroupSeed seed;
  seed.admins = {session.user_id, std::string(user_id)};
  seed.direct = true;
  const std::vector<std::string> picked{std::string(user_id)};
  const messages::ApiCtx ctx{layout.root(), keys};
  // The chat stands whether its group starts now or later (the sending path repairs it).
  (void)conversations::mls_group_start(ctx, opened->crypto, session, id, seed, picked);
  return id;
}

Result<Ordered> contact_link(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                             std::string_view text) {
  // Counted in bytes and ahead of the folder check: 4097 bytes give "other" even without a data
  // folder, while 4096 go on to be resolved.
  if (text.size() > kContactLinkTextMax) return found_word("other");
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  return contact_link_resolve(messenger, layout, keys, text);
}

Result<Ordered> contact_phone(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                              std::string_view number) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  const PhoneKept phone = phone_kept(number);
  if (!phone.word.empty()) return found_word(phone.word);
  const std::string hash = phone_hash(phone.kept);
  const json body{{"hashes", json::array({hash})}};
  auto answer = service::api_call(layout.root(), keys, "POST", "/discovery", &body);
  if (!answer) return fail(answer.error());
  if (answer->status == 403) return fail(std::string(kRateLimited));
  if (answer->status != 200) return fail(not_answered(answer->status));
  const json* match = nullptr;
  for (const json& m : chat::records_of(chat::object_get(answer->body, "matches"))) {
    const std::string* h = m.is_object() ? chat::text_at(m, "hash") : nullptr;
    // Only a record with the very hash that was sent counts as the match.
    if (h && *h == hash) {
      match = &m;
      break;
    }
  }
  if (match == nullptr) return found_word("nobody");
  auto row = user_row(chat::object_get(*match, "user"));
  if (!row) return fail(row.error());
  (void)contact_save(messenger, layout, keys, row->id, row->name, row->username);
  // The outcome of contact_save was dropped, so the person is shown even when adding them failed;
  // `added` comes from the contact list and is not assumed.
  return person_found(messenger, layout, keys, std::move(*row));
}

Result<bool> contacts_refresh(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  if (!refresh_may_start(layout)) return false;
  auto answer = service::api_call(layout.root(), keys, "GET", "/contacts");
  if (!answer) return fail(answer.error());
  if (answer->status != 200) return fail(not_answered(answer->status));
  const std::vector<std::string> ids = contact_ids_read(answer->body);

  std::vector<std::string> unnamed;
  {
    auto held = messages::messenger_lock(messenger);
    auto history = messages::history_load(layout, keys, messenger.history);
    if (!history) return fail(history.error());
    unnamed = unnamed_contact_ids(*history, ids);
  }
  // Runs between the two locked stretches. People beyond the limit of 20 stay unnamed for now and
  // can be picked up by a later refresh.
  const auto fetched = messages::user_fetch(layout, keys, unnamed, kRefreshFetchMost);

  auto held = messages::messenger_lock(messenger);
  // Loaded afresh, because the History may have changed while the lock was free; saving the
  // earlier copy would undo such changes.
  auto loaded = messages::history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  // With `keep` false the list becomes just the service's ids, so a contact dropped there goes
  // from the list here.
  const bool changed = contacts_set(history, ids, false);
  for (const auto& [id, record] : fetched) {
    const chat::UserNames names = chat::user_names_from(record);
    chat::user_entry_fill(history, id, names.shown, names.username);
  }
  // Fetched names are reason enough to save, even when the list of ids stayed the same.
  if (fetched.empty() && !changed) return false;
  if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) return fail(saved.error());
  return true;
}

Result<std::string> chat_with(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                              std::string_view user) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  if (!uuid_text(user)) return fail(std::string(kNoSuchPerson));
  auto rows = contact_rows(messenger, layout, keys);
  if (!rows) return fail(rows.error());
  std::string name;
  std::optional<std::string> username;
  const auto row = std::find_if(rows->begin(), rows->end(), [&](const Contact& c) { return c.id == user; });
  if (row != rows->end()) {
    // A chat hidden by the open duress view is missing from the row, so that case runs on to
    // chat_of_two_open, which answers "no_chat".
    if (row->chat) return *row->chat;
    name = row->name;
    username = row->username;
  } else {
    auto found = user_lookup(layout, keys, "/users/" + *messages::path_segment(user));
    if (!found) return fail(found.error());
    // A failed `found` means the lookup broke down; an empty optional inside it means the service
    // names nobody for this id.
    if (!*found) return fail(std::string(kNoSuchPerson));
    name = (*found)->name;
    username = (*found)->username;
  }
  return chat_of_two_open(messenger, layout, keys, user, name, username);
}

}  // namespace melvok_desktop::people
