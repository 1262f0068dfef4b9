/*
 * Copies pending entries out of the history's message records and later settles one of them in
 * place. Both functions recognise an entry by the same status word, so an entry that was given
 * another word no longer shows up in the listing. The listing leaves out malformed records one by
 * one instead of failing as a whole.
 */
#include "chat/scheduled.hpp"

#include "chat/chat_list.hpp"

namespace melvok_desktop::chat {
namespace {
constexpr std::string_view kScheduled = "scheduled";
}

std::vector<ScheduledEntry> scheduled_messages(const History& history) {
  std::vector<ScheduledEntry> out;
  for (const Json& record : records_of(object_get(history, history_key::messages))) {
    if (!record.is_object()) continue;
    const std::string* status_word = text_at(record, "status");
    if (!status_word || *status_word != kScheduled) continue;
    const Json& held = object_get(record, "held");
    if (!held.is_object()) continue;
    const std::string* id = text_at(record, "id");
    const std::string* chat = text_at(record, "conversationId");
    const std::string* sid = text_at(held, "sid");
    const auto created = int_at(record, "createdAt");
    if (!id || !chat || !sid || !created) continue;
    ScheduledEntry entry;
    entry.message_id = *id;
    entry.chat_id = *chat;
    entry.sid = *sid;
    entry.plain = object_get(held, "plain");
    entry.created_at = *created;
    entry.device_at = int_at(held, "deviceAt").value_or(*created);
    const auto epoch = int_at(held, "epoch");
    // The sign is tested before the cast, since -1 would turn into 18446744073709551615.
    entry.epoch = epoch && *epoch >= 0 ? static_cast<std::uint64_t>(*epoch) : 0;
    out.push_back(std::move(entry));
  }
  return out;
}

bool scheduled_settle(History& history, std::string_view message_id, bool renew, std::uint64_t epoch,
                      const std::optional<std::string>& new_status) {
  Json* record = nullptr;
  for (Json& r : records_of(messages_array(history))) {
    const std::string* status_word = text_at(r, "status");
    // The status is part of the match, so a settled record with this id is passed over and the
    // search goes on.
    if (record_has_id(r, message_id) && status_word && *status_word == kScheduled) {
      record = &r;
      break;
    }
  }
  if (!record) return false;
  if (renew) {
    Json& held = (*record)["held"];
    if (!held.is_object()) held = Json::object();
    held["epoch"] = epoch;
  }
  // With neither `renew` nor a new status, a found record stays as it is and the answer is false.
  if (!new_status) return renew;
  (*record)["status"] = *new_status;
  (*record)["held"] = nullptr;
  if (*new_status == "sent") {
    const std::string chat_id = text_or(*record, "conversationId");
    const std::string sender = text_or(*record, "senderUserId");
    const std::int64_t created = int_or(*record, "createdAt", 0);
    const std::string text = text_or(*record, "text");
    const Json* chat = history_chat(history, chat_id);
    // With `lastAt` 2000, a message created at 1500 leaves the summary alone; equal times still
    // update it.
    if (!(chat && int_or(*chat, "lastAt", 0) > created)) {
      chat_summary_touch(history, chat_id, sender, true, text, created);
    }
  }
  return true;
}

}  // namespace melvok_desktop::chat
