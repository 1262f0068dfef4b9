/*
 * Finds a chat's unseen incoming messages, moves its seen mark, and reports the reading in two
 * directions: as a sync item into the self chat and as receipts into the chat itself. `chat_seen`
 * drives the rest under one messenger lock. It scans before the mark moves, because the scan
 * measures against that mark, then saves, posts the sync item, and posts receipts last. The
 * history's `syncStamps` object carries state between runs: its `readsent:` entry holds the newest
 * message time already told, so the same reading is not posted twice. A post that fails is not
 * reported to the caller as an error.
 */
#include "messages/sending/seen.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "chat/classify.hpp"
#include "chat/clearing.hpp"
#include "chat/readers.hpp"
#include "chat/records.hpp"
#include "chat/standing.hpp"
#include "live/text.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/posting.hpp"
#include "messages/sending/privacy.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::messages {
namespace {

using nlohmann::json;

// A signed 64-bit integer value, or none (missing, a float, out of range).
std::optional<std::int64_t> int64_of(const json* v) {
  if (v == nullptr) return std::nullopt;
  // The JSON library counts unsigned numbers as integers too, so they are tested first:
  // 9223372036854775808 gives none here, where a plain signed read would turn it negative.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Null for a missing key or a value that is not an object. A key holding JSON null still gives a
// pointer, so callers test the type as well. The pointer looks into `object` and must not outlive
// a change to it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_of(const json& object, const char* key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Strict on the type: the number 1 or the text "true" counts as false.
bool is_true(const json& object, const char* key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// A record without a readable time counts as 0: it sorts among the oldest and is not newer than a
// seen mark of 0 or later.
std::int64_t created_at(const json& m) { return int64_of(member(m, "createdAt")).value_or(0); }

// Whether the chat shows the record: created after the clearing, not hidden, not expired.
bool shown_now(const json& m, std::int64_t after, std::int64_t now) {
  if (created_at(m) <= after) return false;
  if (is_true(m, "hiddenInChat")) return false;
  const json* expires = member(m, "expiresAt");
  // An expiry of 0 or less means none. The moment itself counts as expired: with an expiry of 1000
  // the record is shown at 999 and gone at 1000.
  if (expires != nullptr && expires->is_number_integer()) {
    const auto e = int64_of(expires);
    if (e && *e > 0 && *e <= now) return false;
  }
  return true;
}

// An incoming person's message of the chat.
bool incoming_message(const json& m, std::string_view chat) {
  // Looks at neither clearing, hiding nor expiry, unlike `message_unseen`, so the time in a read
  // item may come from a record the chat no longer shows.
  const json* conv = member(m, "conversationId");
  if (conv == nullptr || !conv->is_string() || conv->get_ref<const std::string&>() != chat) return false;
  if (is_true(m, "outgoing")) return false;
  return chat::record_is_message(text_of(m, "status"), text_of(m, "id"));
}

// Posts a sync body with the item into the self chat, when the key store knows that chat.
bool sync_post(MessengerLock& held, const DataLayout& layout, const service::KeyStore& keys,
               const chat::History& history, const json& item) {
  // False covers every way of not posting: the crypto store did not open, there is no self chat,
  // its keys are unknown, or the post failed. `chat_seen` writes its `readsent:` stamp on the
  // strength of a true answer.
  auto opened = crypto_open(held, layout, keys);
  if (!opened) return false;
  const auto self = chat::self_chat_find(history);
  if (!self || !melvok_crypto::conversation_known(opened->crypto, *self)) return false;
  const json body{{"v", 1}, {"type", "sync"}, {"sync", item}};
  return static_cast<bool>(message_post(ApiCtx{layout.root(), keys}, opened->crypto, *self, body, "sync"));
}

}  // namespace

UnseenScan chat_unseen_scan(const chat::History& history, std::string_view chat, std::int64_t now) {
  UnseenScan scan;
  scan.chat = std::string(chat);
  scan.now = now;
  // The scan borrows the array from the history and does not copy it, so it is valid only while
  // the history stays unchanged.
  if (const json* m = member(history, "messages"); m != nullptr && m->is_array()) scan.messages = m;
  if (const json* record = chat::chat_record(history, chat)) {
    if (auto seen = int64_of(member(*record, "deskSeenAt"))) scan.desk_seen_at = *seen;
  }
  scan.cleared_at = chat::chat_cleared_at(history, chat);
  return scan;
}

bool message_unseen(const UnseenScan& scan, const json& m) {
  const json* conv = member(m, "conversationId");
  if (conv == nullptr || !conv->is_string() || conv->get_ref<const std::string&>() != scan.chat) return false;
  if (is_true(m, "outgoing")) return false;
  // The mark itself counts as seen: with `desk_seen_at` 500, a message created at 500 is skipped
  // and one created at 501 goes on to the next tests.
  if (created_at(m) <= scan.desk_seen_at) return false;
  if (!shown_now(m, scan.cleared_at, scan.now)) return false;
  return chat::record_is_message(text_of(m, "status"), text_of(m, "id"));
}

bool chat_marked_unread(const chat::History& history, std::string_view chat) {
  const json* record = chat::chat_record(history, chat);
  return record != nullptr && is_true(*record, "markedUnread");
}

std::optional<ReadSyncItem> read_sync_item(const chat::History& history, std::string_view chat) {
  const json* record = chat::chat_record(history, chat);
  if (record != nullptr && is_true(*record, "directOnly")) return std::nullopt;
  if (chat::self_chat_find(history) == chat) return std::nullopt;
  std::optional<std::int64_t> newest;
  if (const json* messages = member(history, "messages"); messages != nullptr && messages->is_array()) {
    for (const auto& m : *messages) {
      if (!incoming_message(m, chat)) continue;
      // Read without the fallback to 0 of `created_at`, so a message with no usable time cannot
      // supply the newest one.
      const auto at = int64_of(member(m, "createdAt"));
      if (at && (!newest || *at > *newest)) newest = at;
    }
  }
  if (!newest) return std::nullopt;
  std::int64_t sent = 0;
  if (const json* stamps = member(history, "syncStamps"); stamps != nullptr && stamps->is_object()) {
    sent = int64_of(member(*stamps, ("readsent:" + std::string(chat)).c_str())).value_or(0);
  }
  // With the newest message at 900 and a stamp of 900 there is nothing to tell; a message at 901,
  // or a missing stamp (read as 0), makes an item again.
  if (!(sent < *newest && *newest > 0)) return std::nullopt;
  return ReadSyncItem{json{{"op", "read"}, {"id", chat}, {"at", *newest}, {"t", now_ms()}}, *newest};
}

Result<json> chat_unread_set(chat::History& history, std::string_view chat, bool unread, std::int64_t now) {
  // Changes the history in memory only; the caller has to save it. The "gone" answer comes before
  // anything is changed.
  json* record = chat::history_chat(history, chat);
  if (record == nullptr) return fail("gone");
  if (unread) {
    (*record)["markedUnread"] = true;
  } else {
    chat::chat_seen_mark(history, chat, now);
  }
  json& stamps = history["syncStamps"];
  // A missing entry arrives here as null, and a value of another type, such as an array, would
  // make the keyed write below throw; both are replaced by an empty object.
  if (!stamps.is_object()) stamps = json::object();
  stamps["unread:" + std::string(chat)] = now;
  return json{{"op", "unread"}, {"id", chat}, {"at", unread ? json(1) : json(nullptr)}, {"t", now}};
}

ChatKindPeer chat_kind_peer(const chat::History& history, std::string_view chat) {
  ChatKindPeer out;
  const json* record = chat::chat_record(history, chat);
  if (record == nullptr) return out;
  out.kind = text_of(*record, "kind");
  const std::string peer = text_of(*record, "peerUserId");
  // A malformed id leaves `peer` empty while `kind` is still given, so callers must handle a
  // direct chat without a peer.
  if (live::uuid_check(peer)) out.peer = peer;
  return out;
}

json receipt_body(const std::vector<std::string>& ids, std::string_view state) {
  return json{{"v", 1}, {"type", "receipt"}, {"receipt", {{"ids", ids}, {"state", state}}}};
}

void receipts_post(const ApiCtx& ctx, const melvok_crypto::CryptoHandle& crypto, std::string_view chat,
                   const std::vector<std::string>& ids, std::string_view state) {
  // For 250 ids the batches are 0 to 99, 100 to 199 and 200 to 249; an empty list posts nothing.
  for (std::size_t from = 0; from < ids.size(); from += kReceiptBatch) {
    const std::size_t to = std::min(ids.size(), from + kReceiptBatch);
    const std::vector<std::string> batch(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                         ids.begin() + static_cast<std::ptrdiff_t>(to));
    (void)message_post(ctx, crypto, chat, receipt_body(batch, state), "receipt");
  }
}

Status chat_seen(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                 std::string_view chat) {
  if (layout.empty()) return fail(std::string(kNoDataFolder));
  const bool read_receipts = service::settings_load(layout.root()).read_receipts;

  // Taken before the load and kept to the end, so that no other holder of this lock can change the
  // history between this load and the saves below.
  auto held = messenger_lock(messenger);
  auto loaded = history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History& history = *loaded;
  const std::int64_t now = now_ms();

  // The unseen ids, oldest first (the History's order for equal times).
  std::vector<std::string> unseen;
  {
    // The scan and the found records point into the history's own array. The block ends their life
    // before the history is changed below; only copied ids leave it.
    const UnseenScan scan = chat_unseen_scan(history, chat, now);
    std::vector<const json*> found;
    if (scan.messages != nullptr) {
      for (const auto& m : *scan.messages) {
        if (message_unseen(scan, m)) found.push_back(&m);
      }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const json* a, const json* b) { return created_at(*a) < created_at(*b); });
    for (const json* m : found) {
      // A receipt names messages by id, so a record without a text id is left out.
      if (const json* id = member(*m, "id"); id != nullptr && id->is_string()) unseen.push_back(id->get<std::string>());
    }
  }

  // Taken before the seen mark changes the history: the flag as it stood on entry chooses the
  // branch below.
  const bool was_unread = chat_marked_unread(history, chat);
  const bool changed = chat::chat_seen_mark(history, chat, now);
  std::optional<ReadSyncItem> read_item;
  if (was_unread) {
    auto unread_set = chat_unread_set(history, chat, false, now_ms());
    std::optional<json> unread_item;
    if (unread_set) unread_item = std::move(*unread_set);
    // So the read item is made again even when it was sent before.
    if (auto stamps = history.find("syncStamps"); stamps != history.end() && stamps->is_object()) {
      // With the stamp gone `read_sync_item` reads 0 as the last time told, so a chat whose newest
      // message is at 900 gives an item even if 900 was told before.
      stamps->erase("readsent:" + std::string(chat));
    }
    // A read item tells the other devices more than the unread one: it goes alone.
    if (read_sync_item(history, chat)) unread_item.reset();
    read_item = read_sync_item(history, chat);
    // Saved whatever `changed` says, because the stamps have been altered in this branch. It also
    // comes before the posts, so a failed save ends the run with nothing sent.
    if (auto saved = history_save(layout, keys, history, messenger.history); !saved) return fail(saved.error());
    if (unread_item) sync_post(held, layout, keys, history, *unread_item);
  } else {
    read_item = read_sync_item(history, chat);
    if (changed) {
      if (auto saved = history_save(layout, keys, history, messenger.history); !saved) return fail(saved.error());
    }
  }

  // The stamp is written only after the post succeeded; after a failure the next run makes the
  // item again. It holds the message's time, not the current one, so that it compares with later
  // `createdAt` values.
  if (read_item && sync_post(held, layout, keys, history, read_item->item)) {
    json& stamps = history["syncStamps"];
    if (!stamps.is_object()) stamps = json::object();
    stamps["readsent:" + std::string(chat)] = read_item->at;
    if (auto saved = history_save(layout, keys, history, messenger.history); !saved) return fail(saved.error());
  }

  if (unseen.empty()) return {};
  // From here on only the receipts are at stake. The chat is already marked and saved, so each
  // reason to hold them back ends in success, not in an error.
  if (chat::chat_refusal(history, chat) || chat::request_waiting(history, chat)) return {};
  const ChatKindPeer kind_peer = chat_kind_peer(history, chat);
  // The privacy rule gets a peer only for a direct chat; for other kinds it is asked without one.
  const std::optional<std::string> peer = kind_peer.kind == "direct" ? kind_peer.peer : std::nullopt;
  if (!stealth_rule(ApiCtx{layout.root(), keys}, read_receipts, peer)) return {};
  auto opened = crypto_open(held, layout, keys);
  if (!opened) return {};
  receipts_post(ApiCtx{layout.root(), keys}, opened->crypto, chat, unseen, "read");
  return {};
}

}  // namespace melvok_desktop::messages
