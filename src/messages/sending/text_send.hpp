#pragma once
// The page's text commands: a text sent now, a text handed to the service for delivery at a
// chosen time, and a scheduled text taken back. Texts are data: they are trimmed and checked
// for size, never escaped or turned into markup.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "messages/sending/message_send.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

inline constexpr std::size_t kTextMaxBytes = 16'384;
inline constexpr std::int64_t kScheduleNearestMs = 30'000;
inline constexpr std::int64_t kScheduleFarthestMs = 2'592'000'000;  // 30 days

// The trimmed text, or "nothing to send" when it is empty or longer than 16,384 bytes.
Result<std::string> send_text_check(std::string_view text);

// The page's link preview as it may go with the text: copied through the stored form's caps,
// and kept only when its `url` is the text's own link (or neither has one) and it has a
// `title` or a `desc`; none otherwise.
std::optional<nlohmann::json> link_preview_keep(const std::optional<nlohmann::json>& link, std::string_view text);

// The send effect as written into a body: "fire", "stars", "hearts" or "confetti"; none else.
std::optional<std::string> send_effect(const std::optional<std::string>& fx);

// The builders handed to `message_send`: {v 1, type "text", text, link?, fx?, replyTo?} and,
// for a scheduled text, {v 1, type "text", text, replyTo?}.
BodyBuilder text_body_build(std::string conversation, std::string text, std::optional<std::string> reply,
                            std::optional<std::string> quote, std::optional<nlohmann::json> link,
                            std::optional<std::string> fx);
BodyBuilder scheduled_body_build(std::string conversation, std::string text, std::optional<std::string> reply,
                                 std::optional<std::string> quote);

// Sends the text now. Errors: "nothing to send", "gone" (the answered message), and those of
// `message_send`.
Status chat_send(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                 std::string_view conversation, std::string_view text, const std::optional<std::string>& reply,
                 const std::optional<std::string>& quote, const std::optional<nlohmann::json>& link,
                 const std::optional<std::string>& fx, SendTimes* times = nullptr);

// Hands the text to the service for delivery at `at` (Unix ms on this computer's clock, 30 s
// to 30 days ahead). Errors: "nothing to send", "schedule_time", "gone", and those of
// `message_send`.
Status chat_schedule(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                     std::string_view conversation, std::string_view text, const std::optional<std::string>& reply,
                     const std::optional<std::string>& quote, std::int64_t at);

// Takes a scheduled text back: true when the service gave it back (the record is removed),
// false when it had gone out already (the record is "sent"). Errors: the history's texts,
// "not_held", the service client's words, and "the server did not take it back (" status ")".
Result<bool> chat_unschedule(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                             std::string_view conversation, std::string_view message);

}  // namespace melvok_desktop::messages
