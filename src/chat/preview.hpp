#pragma once
// The preview texts of messages and chat summaries. Some stored texts are machine summaries
// in a short coded form, not words:
//
//   U+0001 "deleted"                 a deleted message       -> "Message deleted"
//   U+0001 "sticker:" reference      a sticker               -> "Sticker"
//   U+0001 "capture:" ... "rec"      a screen recording      -> "Screen recording"
//   U+0001 "capture:" ...            a screenshot            -> "Screenshot"
//   any other U+0001 text            (nothing to show)       -> ""
//   "📞" / "📞 ✗"                     a call / a missed call  -> "Call" / "Missed call"
//
// Every other text shows as its first 120 characters. The labels are English texts that the
// page (and the native texts of notices) translate by their English form.
#include <functional>
#include <string>
#include <string_view>

namespace melvok_desktop::chat {

inline constexpr std::size_t kPreviewCharacters = 120;

// The text the chat list shows for a stored summary or message text.
std::string message_preview(std::string_view text);

// Whether the text is one of the machine summaries above.
bool machine_summary(std::string_view text);

// (language tag, English text) -> the native text in that language, or the English text.
using NativeText = std::function<std::string(std::string_view language, std::string_view english)>;

// The text of a desktop notice of a new message in the native-text language: the preview,
// with a machine summary's label translated; when `not_plain` (the message carries a file or
// is not a plain text message), a leading kind label ("Photo: at the lake") or a preview that
// is a kind label as a whole ("Location") is translated too.
std::string preview_localise(std::string_view language, std::string_view text, bool not_plain, const NativeText& i18n);

}  // namespace melvok_desktop::chat
