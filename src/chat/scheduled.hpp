#pragma once
// Scheduled messages as the history keeps them: a record of `status` "scheduled" whose `held`
// object carries what this device needs to seal the message again ({sid, plain, epoch,
// deviceAt?}). The service holds the sealed copy in the chat's scheduled queue; here the
// pending entries are listed, a new epoch is noted after an entry was sealed again, and an
// entry is settled as "sent" or "failed" (`held` null), which brings the chat's summary up to a
// sent message. Nothing here locks or saves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/records.hpp"

namespace melvok_desktop::chat {

// One pending scheduled message, copied out of the history.
struct ScheduledEntry {
  std::string message_id;
  std::string chat_id;
  std::string sid;       // the service's id of the entry in the chat's scheduled queue
  Json plain;            // the body in clear; null when absent
  std::int64_t created_at = 0;
  std::int64_t device_at = 0;  // `held.deviceAt` when an integer, else `createdAt`
  std::uint64_t epoch = 0;     // `held.epoch` when a non-negative integer, else 0
};

// The pending scheduled messages in `messages` order: objects of status "scheduled" with a
// `held` object, string `id`, `conversationId` and `held.sid`, and an integer `createdAt`.
std::vector<ScheduledEntry> scheduled_messages(const History& history);

// For the first record with that id that is still "scheduled": with `renew`, `held.epoch` =
// epoch; with a new status, `status` = it and `held` null, and for "sent" the chat's summary
// moves to the message unless the chat's `lastAt` is after it. Gives whether anything changed.
bool scheduled_settle(History& history, std::string_view message_id, bool renew, std::uint64_t epoch,
                      const std::optional<std::string>& new_status);

}  // namespace melvok_desktop::chat
