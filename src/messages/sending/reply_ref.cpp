/*
 * Finds the answered record, picks one preview from what it carries and cuts that to
 * kReplyPreviewUnits. reply_ref_build gets the record from shown_message_find, so a hidden or
 * expired message fails there. An attachment comes first, then a contact, then a place without
 * text, then the text or a quote from it. The cut comes last and applies to whichever was picked.
 */
#include "messages/sending/reply_ref.hpp"

#include <algorithm>

#include "chat/attachments_in_records.hpp"
#include "chat/classify.hpp"
#include "chat/records.hpp"
#include "messages/sending/record_readers.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;

namespace {

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Drops a CR only when an LF follows, so a lone CR stays: "a\r\nb" becomes "a\nb".
std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// "m:ss" of a duration in seconds, negatives as 0, at most one day.
std::string duration_text(const json& dur) {
  // The caller must have checked that `dur` is a number; get throws for a string or null.
  double seconds = dur.get<double>();
  std::int64_t whole = 0;
  // The cap is tested before the cast, because converting a double too big for the integer is
  // undefined. 75.9 becomes 75 and reads "1:15"; a day or more reads "1440:00".
  if (seconds > 0) whole = seconds >= 86'400.0 ? 86'400 : static_cast<std::int64_t>(seconds);
  const std::int64_t s = whole % 60;
  return std::to_string(whole / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

std::string attachment_preview(const json& a) {
  const std::string mime = chat::text_or(a, "mime");
  // Comes before the `once` test, so view-once audio with a length keeps its microphone label.
  if (starts_with(mime, "audio/") && chat::object_get(a, "dur").is_number()) {
    return "\xF0\x9F\x8E\xA4 " + duration_text(chat::object_get(a, "dur"));  // microphone
  }
  if (chat::flag_set(a, "once")) return "\xF0\x9F\x93\xB7 View-once photo";
  const bool file = chat::flag_set(a, "file");
  if (starts_with(mime, "image/") && !file) return "\xF0\x9F\x93\xB7 Photo";
  // Tested without regard to `file`, so a round video marked as a file is still a video message.
  if (starts_with(mime, "video/") && chat::flag_set(a, "round")) return "\xF0\x9F\x8E\xA5 Video message";
  if (starts_with(mime, "video/") && !file) return "\xF0\x9F\x8E\xA5 Video";
  return "\xF0\x9F\x93\x8E " + chat::text_or(a, "name");  // paper clip
}

}  // namespace

std::string utf16_cut(std::string_view text, std::size_t units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the UTF-8 sequence, so valid text is cut only between
    // characters. Four bytes cost two units, a surrogate pair. With a limit of 3, the first of two
    // emoji uses 2 and the second would reach 4, so it is left out.
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Keeps `i` within the text when it ends in the middle of a sequence.
    len = std::min(len, text.size() - i);
    const std::size_t cost = len == 4 ? 2 : 1;
    if (used + cost > units) break;
    used += cost;
    i += len;
  }
  return std::string(text.substr(0, i));
}

Result<json> reply_ref_build(const chat::History& history, std::string_view chat_id, std::string_view reply_id,
                             const std::optional<std::string>& quote, std::int64_t now) {
  auto found = shown_message_find(history, chat_id, reply_id, now);
  if (!found) return fail(found.error());
  const json& record = **found;
  if (chat::text_or(record, "status") == chat::status::deleted || !chat::record_is_message(record)) return fail("gone");

  const auto attachment = chat::json_from_text(chat::object_get(record, "attachment"));
  const auto contact = chat::json_from_text(chat::object_get(record, "contact"));
  // A place is kept as its plain "latitude,longitude" text, not as JSON.
  const std::string* geo = chat::text_at(record, "geo");
  const std::string text = chat::text_or(record, "text");

  std::string preview;
  if (attachment && attachment->is_object()) {
    preview = attachment_preview(*attachment);
  } else if (contact && contact->is_object()) {
    preview = chat::text_or(*contact, "name");
  } else if (geo != nullptr && text.empty()) {
    preview = "\xF0\x9F\x93\x8D Location";  // round pushpin
  } else {
    preview = crlf_to_lf(text);
    if (quote) {
      const std::string q = text_trim(crlf_to_lf(*quote));
      // A quote counts only if the answered text contains it; a blank or foreign one leaves the
      // whole text as the preview.
      if (!q.empty() && preview.find(q) != std::string::npos) preview = q;
    }
  }
  return json{{"id", reply_id}, {"preview", utf16_cut(preview, kReplyPreviewUnits)},
              {"sender", chat::text_or(record, "senderUserId")}};
}

}  // namespace melvok_desktop::messages
