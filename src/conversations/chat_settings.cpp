/*
 * Changes how a chat is kept, or the device's strict switch, and stores the result. Marking and
 * clearing share one path: take the Messenger lock, open the crypto store, load the history, edit
 * it, save it, and only then tell the account's other devices. Muting asks the service first,
 * without the lock, and copies the accepted end into the record afterwards. The timer is handed to
 * the message send as a body builder, and the strict switch touches only the crypto state.
 */
#include "conversations/chat_settings.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "chat/clearing.hpp"
#include "chat/expiry.hpp"
#include "chat/readers.hpp"
#include "chat/records.hpp"
#include "ground/ground.hpp"
#include "live/text.hpp"
#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/history_file.hpp"
#include "messages/path_segment.hpp"
#include "messages/posting.hpp"
#include "messages/sending/message_send.hpp"
#include "messages/sending/seen.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::conversations {
namespace {

using json = nlohmann::json;
namespace mc = melvok_crypto;

// Used for mute ends only; chat_mark and chat_clear take their times from now_ms. A clock before
// 1970 is read as 0.
std::int64_t wall_now() { return std::max<std::int64_t>(0, clock().wall_ms()); }

// Tells the account's other devices of a change: a "sync" message into the self chat, when
// there is one and this device holds its group. Its outcome is not looked at.
void own_devices_tell(const DataLayout& layout, const service::KeyStore& keys, const mc::CryptoHandle& crypto,
                      const chat::History& history, const json& item) {
  const auto self = chat::conversation_find(history);
  // Leaving quietly is fine for the callers: the change is already saved by then and simply stays
  // on this device.
  if (!self || !mc::conversation_known(crypto, *self)) return;
  const json body{{"v", 1}, {"type", "sync"}, {"sync", item}};
  (void)messages::message_post(messages::ApiCtx{layout.root(), keys}, crypto, *self, body, "sync");
}

// The crypto store and the history that `chat_mark` and `chat_clear` work on, under the lock.
struct Opened {
  mc::CryptoHandle crypto;
  chat::History history;
};

// The lock is passed in and not taken here, so the caller has to keep it for as long as it works
// on the returned store and history.
Result<Opened> open_for_change(messages::MessengerLock& held, const DataLayout& layout,
                               const service::KeyStore& keys) {
  auto opened = messages::crypto_open(held, layout, keys);
  if (!opened) return fail(opened.error());
  mc::CryptoHandle crypto = opened->crypto;
  auto loaded = messages::history_load(layout, keys, held.messenger().history);
  if (!loaded) return fail(loaded.error());
  return Opened{std::move(crypto), std::move(*loaded)};
}

// "pin" and "archive": the record's time key and the sync item.
Result<json> flag_time_set(chat::History& history, std::string_view chat_id, std::string_view what, bool on,
                           std::int64_t t) {
  json* record = chat::history_chat(history, chat_id);
  if (record == nullptr) return fail("gone");
  // The same value goes into the record and the sync item, so this device and the others store the
  // same time.
  const json at = on ? json(t) : json(nullptr);
  (*record)[what == "pin" ? "pinnedAt" : "archivedAt"] = at;
  // The stamp is set when the flag goes off too. Pinning at 1000 gives `pinnedAt` 1000 and stamp
  // 1000; unpinning at 2000 gives null and stamp 2000, so the time of the removal is not lost.
  chat::sync_stamp_set(history, std::string(what) + ":" + std::string(chat_id), t);
  return sync_item(what, chat_id, at, t);
}

}  // namespace

// Only these exact values pass; an hour (3600) or a negative number is refused.
bool timer_allowed(std::int64_t seconds) {
  return seconds == 0 || seconds == 86'400 || seconds == 604'800 || seconds == 7'776'000;
}

std::optional<std::int64_t> mute_end(std::optional<std::uint64_t> hours, std::int64_t wall_ms) {
  std::int64_t end = kMuteForeverMs;
  if (hours) {
    // Zero hours and no hours are opposites: zero ends the mute, while an absent value mutes
    // without end.
    if (*hours == 0) return std::nullopt;
    // The cap is applied while the number is still unsigned, so a huge request can neither turn
    // negative in the cast nor overflow the product. At wall time 1,000,000, 8 hours end at
    // 29,800,000; 10,000 hours count as 8760, which adds 31,536,000,000 ms.
    end = wall_ms + static_cast<std::int64_t>(std::min(*hours, kMuteHoursMax)) * kHourMs;
  }
  if (end <= wall_ms) return std::nullopt;
  return std::min(end, kMuteForeverMs);
}

// `at` is the new value, null when a flag was taken off; `t` is the time of the change and is
// present either way.
json sync_item(std::string_view op, std::string_view chat, const json& at, std::int64_t t) {
  return json{{"op", op}, {"id", chat}, {"at", at}, {"t", t}};
}

Status chat_mark(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                 std::string_view conversation, std::string_view what, bool on) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  if (!live::uuid_check(conversation)) return fail("gone");
  auto held = messages::messenger_lock(messenger);
  auto opened = open_for_change(held, layout, keys);
  if (!opened) return fail(opened.error());
  chat::History& history = opened->history;
  // Read once, so that the record, its stamp and the sync item all carry the same time.
  const std::int64_t t = now_ms();

  // Starts as a failure, so a `what` that matches no branch comes out as "unknown" before anything
  // is saved.
  Result<json> item = fail("unknown");
  if (what == "pin" || what == "archive") {
    item = flag_time_set(history, conversation, what, on, t);
  } else if (what == "unread") {
    item = messages::chat_unread_set(history, conversation, on, t);
  }
  if (!item) return fail(item.error());
  // Saving comes before telling, so the other devices never hear of a change that this one failed
  // to keep.
  if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) return saved;
  own_devices_tell(layout, keys, opened->crypto, history, *item);
  return {};
}

Status chat_clear(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                  std::string_view conversation, bool remove) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  if (!live::uuid_check(conversation)) return fail("gone");
  {
    auto held = messages::messenger_lock(messenger);
    auto opened = open_for_change(held, layout, keys);
    if (!opened) return fail(opened.error());
    chat::History& history = opened->history;
    const std::int64_t t = now_ms();

    const json* found = chat::chat_record(history, conversation);
    if (found == nullptr) return fail("gone");
    // Checked before the first edit, so a refused removal leaves the history as it was.
    if (remove && chat::text_or(*found, "kind") != "direct") return fail("not_a_chat_of_two");
    const std::string_view op = remove ? "delchat" : "clear";

    chat::chat_history_clear(history, conversation, t);
    // Fetched anew as a writable record after the clearing, which changes the history that `found`
    // points into.
    json* record = chat::history_chat(history, conversation);
    (*record)["pinnedIds"] = "";
    (*record)["pinnedMessageId"] = nullptr;
    // Any value here that is not null makes home_rows leave the chat out of the list.
    if (remove) (*record)["hiddenAt"] = t;
    chat::sync_stamp_set(history, std::string(op) + ":" + std::string(conversation), t);
    const json item = sync_item(op, conversation, json(t), t);

    if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) return saved;
    // The sweep has to follow the save. If files went first and the save then failed, the stored
    // history would still name files that are gone.
    chat::files_sweep(layout, chat::files_in_use(history));
    own_devices_tell(layout, keys, opened->crypto, history, item);
  }
  // Reached only after a successful save and with the Messenger lock released, since every failure
  // above has already returned.
  if (remove) ground::ground_photo_remove(layout, std::string(conversation));
  return {};
}

Status chat_mute(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                 std::string_view conversation, std::optional<std::uint64_t> hours) {
  const std::int64_t wall = wall_now();
  // Worked out once, so the service and the chat record get the same end however long the request
  // takes.
  const std::optional<std::int64_t> end = mute_end(hours, wall);
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  if (!live::uuid_check(conversation)) return fail("gone");
  auto segment = messages::path_segment(conversation);
  if (!segment) return fail("gone");

  const json body{{"until", end ? json(messages::iso_time_text(*end)) : json(nullptr)}};
  // The request runs before the Messenger lock is taken, so a slow answer does not hold up other
  // work that needs the lock.
  auto answer = service::api_call(layout.root(), keys, "PUT", "/conversations/" + *segment + "/mute", &body);
  if (!answer) return fail(answer.error());
  if (answer->status >= 300) return fail("the server did not take it (" + std::to_string(answer->status) + ")");

  auto held = messages::messenger_lock(messenger);
  // Loaded only after the answer, so changes saved while the request was under way are kept.
  auto loaded = messages::history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  // The service has already taken the mute, so a chat without a local record counts as success,
  // with nothing to write.
  if (chat::chat_record(history, conversation) == nullptr) return {};
  const json wanted = end ? json(*end) : json(nullptr);
  json* record = chat::history_chat(history, conversation);
  // An equal value means there is nothing to store, and the history file is not written again.
  if (chat::object_get(*record, "mutedUntil") == wanted) return {};
  (*record)["mutedUntil"] = wanted;
  return messages::history_save(layout, keys, history, messenger.history);
}

Status chat_timer(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                  std::string_view conversation, std::int64_t seconds) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  if (!live::uuid_check(conversation)) return fail("not_in_chat_yet");
  const std::string chat_id(conversation);
  // The builder owns a copy of the id and does not rely on the caller's view. It checks the timer
  // against the history that the send passes in, not one loaded beforehand.
  auto builder = [chat_id, seconds](chat::History& history, std::int64_t, const std::string&) -> Result<json> {
    if (!timer_allowed(seconds) || chat::timer_sec(history, chat_id) == seconds) return fail("unchanged");
    return json{{"v", 1}, {"type", "timer"}, {"timer", {{"sec", seconds}}}};
  };
  return messages::message_send(messenger, layout, keys, conversation, "timer", builder);
}

Status strict_set(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys, bool on,
                  const std::function<void()>& recheck) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  // Failures are kept here instead of being returned at once, so control still leaves the block,
  // frees the lock and reaches `recheck`.
  Status outcome;
  {
    auto held = messages::messenger_lock(messenger);
    auto opened = messages::crypto_open(held, layout, keys);
    if (!opened) {
      outcome = fail(opened.error());
    } else {
      // Declared after `held`, so the state lock is let go before the Messenger lock.
      auto guard = mc::state_lock(opened->crypto);
      guard.app().strict = on;
      if (auto saved = mc::state_save(guard); !saved) outcome = fail(mc::crypto_error_text(saved.error()));
    }
  }
  // An empty function is allowed and skipped. The outcome returned is that of opening and saving;
  // `recheck` does not affect it.
  if (recheck) recheck();
  return outcome;
}

}  // namespace melvok_desktop::conversations
