/*
 * Builds the JSON text for one open chat: its rows, whether and why not the person can send, the
 * pinned bar, the first unread message and the identity data. `chat_view_text` takes the messenger
 * lock, opens the crypto store, loads the history and derives everything from that one state, so
 * the parts agree with each other. The rows are written straight into the text instead of passing
 * through a JSON tree. `chat_view_build` parses that same text, so both forms share one
 * construction.
 */
#include "messages/sending/chat_view.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/clock.hpp"
#include "chat/classify.hpp"
#include "chat/names.hpp"
#include "chat/pins.hpp"
#include "chat/readers.hpp"
#include "chat/records.hpp"
#include "chat/standing.hpp"
#include "live/text.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "messages/diag_log.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/sending/record_readers.hpp"
#include "messages/sending/rows.hpp"

namespace melvok_desktop::messages {

namespace mc = melvok_crypto;
using nlohmann::json;
using OJson = nlohmann::ordered_json;

// Without a cached entry sending is not denied, and the entry's age is not looked at: a stale
// "admins only" still denies until the entry is replaced.
bool group_send_denied(const std::optional<RolesEntry>& entry, std::string_view own_user) {
  if (!entry || !entry->roles.admins_only) return false;
  return entry->roles.admins.find(std::string(own_user)) == entry->roles.admins.end();
}

namespace {

// The identity bar's word for a pin state.
std::string_view pin_word(mc::PinState state) {
  switch (state) {
    case mc::PinState::Unverified:
      return "unverified";
    case mc::PinState::Verified:
      return "verified";
    case mc::PinState::Changed:
      return "changed";
    case mc::PinState::Unknown:
      // `Unknown` leaves the switch and shares the final return, which also gives a word for a
      // value outside the listed cases.
      break;
  }
  return "unknown";
}

// The id of the chat's first unread message: of the incoming person's messages shown now and
// written after the chat was last seen on this computer, the earliest (the first in the
// history's order on equal times). None for a chat never seen here.
OJson first_unread_find(const chat::History& history, const json* record, std::string_view chat_id,
                        std::int64_t now) {
  if (record == nullptr) return nullptr;
  const std::optional<std::int64_t> seen_at = chat::int_at(*record, "deskSeenAt");
  if (!seen_at) return nullptr;
  const std::int64_t cleared = chat::chat_cleared_at(history, chat_id);
  const json* first = nullptr;
  std::int64_t first_at = 0;
  for (const json& m : chat::records_of(chat::object_get(history, "messages"))) {
    const std::string* chat = chat::text_at(m, "conversationId");
    if (chat == nullptr || *chat != chat_id) continue;
    if (chat::flag_set(m, "outgoing")) continue;
    const std::int64_t at = chat::int_or(m, "createdAt", 0);
    // A message written exactly at the seen time counts as seen. With `deskSeenAt` 1000 and
    // messages at 1000, 1500 and 1200, the one at 1200 is chosen.
    if (at <= *seen_at) continue;
    if (!message_shown(m, cleared, now) || !chat::record_is_message(m)) continue;
    if (first == nullptr || at < first_at) {
      first = &m;
      first_at = at;
    }
  }
  if (first == nullptr) return nullptr;
  const std::string* id = chat::text_at(*first, "id");
  // A first unread message without an `id` gives null; the search does not move on to the next
  // one.
  if (id == nullptr) return nullptr;
  return *id;
}

// The pinned bar, the most recently pinned first; a pin whose row is missing or deleted is
// left out.
OJson pinned_entries(const chat::History& history, std::string_view chat_id, const std::vector<MessageRow>& lines) {
  OJson out = OJson::array();
  const std::vector<std::string> ids = chat::pinned_ids_read(history, chat_id);
  if (ids.empty()) return out;
  // The keys are views into the ids of `lines`, and the values point at its rows, so `lines` must
  // stay unchanged while the map is used. If two rows share an id, `emplace` keeps the earlier
  // one.
  std::unordered_map<std::string_view, const MessageRow*> by_id;
  for (const MessageRow& row : lines) by_id.emplace(row.id, &row);
  // The ids are walked from the back, because the newest pin stands last in the list and first in
  // the bar.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    auto found = by_id.find(*it);
    if (found == by_id.end()) continue;
    const MessageRow& row = *found->second;
    if (row.kind == "deleted") continue;
    OJson entry = OJson::object();
    entry["id"] = *it;
    entry["name"] = row.outgoing ? std::string("You") : row.name;
    // A row with files shows the first file's `what` when it has no text or is of kind "file";
    // `said` then tells that the text is not the writer's words. A row of another kind with both
    // files and text shows its text.
    if (!row.files.empty() && (row.text.empty() || row.kind == "file")) {
      entry["text"] = row.files.front().what;
      entry["said"] = false;
    } else {
      entry["text"] = chat::text_cut(row.text, kPinnedTextChars);
      entry["said"] = true;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

Result<ChatViewText> chat_view_text(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                                    std::string_view conversation, bool read_receipts) {
  // `held` lives to the end of the function, so the lock covers the opening, the loading and every
  // later read of the history and the crypto store.
  auto held = messenger_lock(messenger);
  auto opened = crypto_open(held, layout, keys);
  if (!opened) return fail(opened.error());
  auto loaded = history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  const chat::History& history = *loaded;
  const mc::CryptoHandle& crypto = opened->crypto;
  const std::string& own_user = opened->session.user_id;

  std::optional<std::string> why_not;
  if (mc::conversation_known(crypto, conversation)) {
    why_not = chat::chat_refusal(history, conversation);
  } else {
    // Building the view has a side effect here: a conversation the crypto store does not know is
    // added to the waiting ones, and the reason for not sending comes from `send_refusal` instead
    // of the history.
    messenger.memories->waiting.add(conversation);
    why_not = chat::send_refusal(conversation, [&layout](std::string_view event, const chat::DiagFields& fields) {
                diag_log_write(layout, event, fields);
              }).error();
  }

  const json* record = chat::chat_record(history, conversation);
  const std::string* kind_text = record != nullptr ? chat::text_at(*record, "kind") : nullptr;
  const std::string kind = kind_text != nullptr ? *kind_text : std::string();
  const std::string* peer_text = record != nullptr ? chat::text_at(*record, "peerUserId") : nullptr;
  std::optional<std::string> peer;
  // A `peerUserId` that fails the check is treated as absent: `peer` becomes null and the identity
  // `state` an empty string.
  if (peer_text != nullptr && live::uuid_check(*peer_text)) peer = *peer_text;
  const bool group = kind == "group";

  // The roles are looked at only when nothing else refused, so an earlier reason is never replaced
  // by "admins_only_send". Only the cache is read; no request goes to the service from here.
  if (!why_not && group) {
    const std::optional<RolesEntry> rights = group_roles_cached(messenger.memories->roles, conversation);
    if (group_send_denied(rights, own_user)) why_not = "admins_only_send";
  }

  // A wall clock set before 1970 counts as 0, so `now` is never negative.
  const std::int64_t now = std::max<std::int64_t>(0, clock().wall_ms());

  OJson held_people = OJson::array();
  if (auto members = mc::held_members(crypto, conversation)) {
    for (const std::string& user : *members) {
      std::string name = chat::user_name_by_id(history, user);
      if (name.empty()) name = "Someone";
      OJson person = OJson::object();
      person["id"] = user;
      person["name"] = std::move(name);
      person["changed"] = mc::pin_state_get(crypto, user) == mc::PinState::Changed;
      held_people.push_back(std::move(person));
    }
  }
  const std::string state = peer ? std::string(pin_word(mc::pin_state_get(crypto, *peer))) : std::string();
  bool strict = false;
  {
    auto guard = mc::state_lock(crypto);
    strict = guard.app().strict;
  }

  ChatRows rows(history, conversation, now, own_user);
  // This changes only the rows about to be shown; the history is const here and keeps its "read"
  // states.
  if (!read_receipts) {
    for (MessageRow& row : rows.rows) {
      if (row.status == "read") row.status = "delivered";
    }
  }

  OJson view = OJson::object();
  // `lines` must be the first key and stay empty: the ordered JSON writes keys in insertion order,
  // and the splice below relies on the text starting with {"lines":[].
  view["lines"] = OJson::array();
  view["can_send"] = !why_not.has_value();
  view["why_not"] = why_not ? OJson(*why_not) : OJson(nullptr);
  view["group"] = group;
  view["first_unread"] = first_unread_find(history, record, conversation, now);
  view["pinned"] = pinned_entries(history, conversation, rows.rows);
  view["timer"] = chat::timer_sec(history, conversation);
  std::int64_t muted = 0;
  if (record != nullptr) {
    // A missing `mutedUntil` or one below 1 is given as 0.
    if (auto until = chat::int_at(*record, "mutedUntil"); until && *until >= 1) muted = *until;
  }
  view["muted_until"] = muted;
  view["kind"] = kind;
  view["peer"] = peer ? OJson(*peer) : OJson(nullptr);
  OJson identity = OJson::object();
  identity["state"] = state;
  identity["held"] = std::move(held_people);
  identity["strict"] = strict;
  view["identity"] = std::move(identity);
  view["server_now"] = now_ms();

  // The rows are written straight into the text, into the empty list of the first key.
  ChatViewText out;
  out.group = group;
  try {
    const std::string rest = view.dump();
    constexpr std::string_view kLinesOpen = "{\"lines\":";
    // The reservation is only a size hint to spare reallocations; longer rows still fit, as the
    // string grows.
    out.text.reserve(rest.size() + rows.rows.size() * 700);
    out.text.append(kLinesOpen);
    rows_text_append(out.text, rows.rows);
    // The prefix is 9 characters and the empty list 2, so the rest is taken from position 11, the
    // comma before "can_send". `rows_text_append` therefore has to write the list with both of its
    // brackets.
    out.text.append(std::string_view(rest).substr(kLinesOpen.size() + 2));
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  return out;
}

Result<OJson> chat_view_build(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                              std::string_view conversation, bool read_receipts) {
  auto written = chat_view_text(messenger, layout, keys, conversation, read_receipts);
  if (!written) return fail(written.error());
  return OJson::parse(written->text);
}

}  // namespace melvok_desktop::messages
