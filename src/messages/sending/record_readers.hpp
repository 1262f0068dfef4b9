#pragma once
// Small readers of message records shared by the chat view, the message actions, the receipts
// and the attachment code: whether a record is still shown, the lookup of a shown message,
// how an attachment is shown, a record's send time, the count of photos and videos, and the
// trimming of a text. None of them changes the History; callers hold the Messenger lock.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "chat/history.hpp"

namespace melvok_desktop::messages {

// Whether the record is shown: its `createdAt` (an integer, else 0) is after `after`, it is
// not `hiddenInChat`, and an integer `expiresAt` above 0 has not been reached by `now`.
bool message_shown(const nlohmann::json& record, std::int64_t after, std::int64_t now);

// The first record of `messages` with this id in this chat when it is shown (after the chat's
// clearing, at `now`); "gone" otherwise and when there is none. The pointer stays valid while
// the history is not changed.
Result<const nlohmann::json*> shown_message_find(const chat::History& history, std::string_view chat_id,
                                                 std::string_view message_id, std::int64_t now);

// How an attachment is shown: "phone" (view once), "voice", "note", "photo", "video" or "save".
std::string_view attachment_info(const nlohmann::json& attachment);

// The send time a record's id carries (its part after the first colon) when it lies within
// seven days before and one day after `createdAt`; otherwise `createdAt` (an integer, else 0).
std::int64_t message_sent_time(const nlohmann::json& record);

// Whether a show word and mime are counted as a photo or video (a GIF is not).
bool media_shown(std::string_view word, std::string_view mime);
// How many of the attachments are counted by `media_shown`.
std::size_t media_count(const nlohmann::json& attachments);

// How long after its `createdAt` an own message may still be edited, on the service's clock.
inline constexpr std::int64_t kEditWindowMs = 172'800'000;  // 48 hours

// Whether the record may still be edited at `service_now` (the service's clock): an own,
// sent text message without a file, contact, place or sticker, younger than kEditWindowMs.
bool message_editable(const nlohmann::json& record, std::int64_t service_now);

// The text without Unicode white space at both ends.
std::string text_trim(std::string_view text);

}  // namespace melvok_desktop::messages
