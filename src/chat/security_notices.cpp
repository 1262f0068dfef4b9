/*
 * Turns the crypto store's pending events into records in the history's message list. The events
 * are taken first, so a call uses them up even when it writes no notice for them. A status word
 * selects the kinds worth showing, and an id built from the event, that word and the minute keeps
 * repeats out.
 */
#include "chat/security_notices.hpp"

#include "chat/records.hpp"
#include "chat/standing.hpp"
#include "melvok-crypto/lib/pins.hpp"

namespace melvok_desktop::chat {

std::string_view security_notice_status(melvok_crypto::EventKind kind) {
  switch (kind) {
    case melvok_crypto::EventKind::KeyChanged:
      return "identity_changed";
    case melvok_crypto::EventKind::RulesChanged:
      return "rules_changed";
    case melvok_crypto::EventKind::CommitRefused:
      return "commit_refused";
    case melvok_crypto::EventKind::NewDevice:
      // Falls through to the empty view, which the writer reads as "skip this event".
      break;
  }
  return {};
}

std::string security_notice_id(const melvok_crypto::SecurityEvent& event, std::string_view status,
                               std::int64_t now_ms) {
  std::string id = "notice:";
  id += event.conversation_id;
  id += ':';
  id += event.user_id;
  id += ':';
  id += event.device_id;
  id += ':';
  id += status;
  id += ':';
  // 125,000 ms gives 2, as does everything from 120,000 to 179,999; a repeat at 180,000 gets a new
  // id.
  id += std::to_string(now_ms / 60'000);
  return id;
}

bool security_notices_write(const melvok_crypto::CryptoHandle& crypto, History& history,
                            std::string_view own_user_id, std::int64_t now_ms) {
  auto events = melvok_crypto::events_take(crypto);
  if (!events || !history.is_object()) return false;

  if (object_get(history, kKeysNoticesFrom).is_null()) {
    // Notices begin now: what was noticed before the history knew of them is not shown.
    history[std::string(kKeysNoticesFrom)] = now_ms;
    return true;
  }

  bool changed = false;
  for (const melvok_crypto::SecurityEvent& event : *events) {
    const std::string_view status = security_notice_status(event.kind);
    if (status.empty()) continue;
    if (!chat_listed(history, event.conversation_id)) continue;
    std::string id = security_notice_id(event, status, now_ms);
    // Notices appended earlier in this loop are seen too, so two equal events in one batch give
    // one notice.
    if (message_exists(history, id)) continue;
    Json notice = Json::object();
    notice["id"] = std::move(id);
    notice["conversationId"] = event.conversation_id;
    notice["senderUserId"] = event.user_id;
    notice["senderDeviceId"] = event.device_id;
    notice["text"] = "";
    // One millisecond back, so the notice is dated before a message stamped `now_ms` itself.
    notice["createdAt"] = now_ms - 1;
    notice["outgoing"] = event.user_id == own_user_id;
    notice["status"] = status;
    messages_array(history).push_back(std::move(notice));
    changed = true;
  }
  return changed;
}

}  // namespace melvok_desktop::chat
