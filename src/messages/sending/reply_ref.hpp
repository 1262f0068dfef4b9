#pragma once
// The `replyTo` object of a reply: the answered message's id, its sender and a short preview
// for the quote plate. The preview is data: it is cut, never escaped or marked up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "chat/history.hpp"

namespace melvok_desktop::messages {

inline constexpr std::size_t kReplyPreviewUnits = 120;

// {id, sender, preview} for the shown person's message `reply_id` of the chat at `now` (wall
// clock ms); "gone" when it is missing, not shown, deleted or not a person's message. A
// `quote` that the answered text holds (CR LF read as LF, trimmed) is the preview instead of
// the whole text.
Result<nlohmann::json> reply_ref_build(const chat::History& history, std::string_view chat_id,
                                       std::string_view reply_id, const std::optional<std::string>& quote,
                                       std::int64_t now);

// The text cut before the first character that would take it past `units` UTF-16 code units.
std::string utf16_cut(std::string_view text, std::size_t units);

}  // namespace melvok_desktop::messages
