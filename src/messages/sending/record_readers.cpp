/*
 * Turns loosely typed JSON records into yes-or-no answers, show words, times and counts, falling
 * back to a default or a refusal when a field is unusable. shown_message_find relies on
 * message_shown for visibility, and media_count sends each attachment through attachment_info and
 * then media_shown. In attachment_info the order of the tests matters, since the first match
 * decides. No state is kept between calls.
 */
#include "messages/sending/record_readers.hpp"

#include <charconv>
#include <limits>

#include "chat/readers_values.hpp"
#include "chat/records.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;

namespace {

constexpr std::int64_t kSmallMax = 26'214'400;     // 25 MiB
constexpr std::int64_t kPhotoMax = 20'971'520;     // 20 MiB
constexpr std::int64_t kVideoMax = 268'435'456;    // 256 MiB
constexpr std::int64_t kBefore = 604'800'000;      // 7 days
constexpr std::int64_t kAfter = 86'400'000;        // 1 day

// Stops at the end of the range instead of overflowing, which is undefined for signed integers. A
// sum overflows only when both operands have the same sign, so the sign of `b` tells which end was
// passed.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// substr shortens its count to the text's length, so a text shorter than `head` simply compares
// unequal.
bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Folds only the ASCII letters, whatever the locale; other bytes must match exactly.
bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool message_shown(const json& record, std::int64_t after, std::int64_t now) {
  // A record created exactly at `after` is already hidden. With `after` at 0, a record without a
  // usable `createdAt` is hidden too.
  if (chat::int_or(record, "createdAt", 0) <= after) return false;
  if (chat::flag_set(record, "hiddenInChat")) return false;
  if (auto expires = chat::int_at(record, "expiresAt"); expires && *expires > 0 && *expires <= now) return false;
  return true;
}

bool message_editable(const json& record, std::int64_t service_now) {
  if (!chat::flag_set(record, "outgoing")) return false;
  const std::string* status = chat::text_at(record, "status");
  if (status == nullptr) return false;
  if (*status != "sent" && *status != "delivered" && *status != "read" && *status != "nearby") return false;
  // A null under these keys counts as absent; a value of another type blocks the edit, whatever it
  // holds.
  for (const char* key : {"attachment", "contact"}) {
    auto it = record.find(key);
    if (it != record.end() && !it->is_null()) return false;
  }
  if (chat::text_at(record, "geo") != nullptr || chat::text_at(record, "sticker") != nullptr) return false;
  const std::string* text = chat::text_at(record, "text");
  if (text == nullptr || text->empty()) return false;
  // A `createdAt` above the signed range reads as 0, like a missing one.
  std::int64_t created = chat::int_or(record, "createdAt", 0);
  std::int64_t age = 0;
  // On overflow the true age is beyond 64 bits. If `service_now` is the smaller, that age is
  // hugely negative and so below the window; otherwise it is far above it.
  if (__builtin_sub_overflow(service_now, created, &age)) return service_now < created;
  return age < kEditWindowMs;
}

Result<const json*> shown_message_find(const chat::History& history, std::string_view chat_id,
                                       std::string_view message_id, std::int64_t now) {
  if (!history.is_object()) return fail("gone");
  auto list = history.find("messages");
  if (list == history.end()) return fail("gone");
  for (const json& record : chat::records_of(*list)) {
    if (!chat::record_has_id(record, message_id)) continue;
    const std::string* chat = chat::text_at(record, "conversationId");
    // A match on the id alone is not enough: the search goes on until the chat matches too. That
    // first full match then decides, even if it is hidden and a later duplicate would be shown.
    if (chat == nullptr || *chat != chat_id) continue;
    if (message_shown(record, chat::chat_cleared_at(history, chat_id), now)) return &record;
    return fail("gone");
  }
  return fail("gone");
}

std::string_view attachment_info(const json& a) {
  // Tested first, so view-once wins over the mime and the size.
  if (chat::flag_set(a, "once")) return "phone";
  const std::string mime = chat::text_or(a, "mime");
  const json& size = chat::object_get(a, "size");
  const auto size_int = chat::int_value(size);
  // A missing, non-numeric or floating-point size counts as small here. An integer above kSmallMax
  // does not.
  const bool small = !size.is_number() || size.is_number_float() || (size_int && *size_int <= kSmallMax);
  if (mime.size() < 6) return "save";
  if (starts_with(mime, "audio/") && small && chat::object_get(a, "dur").is_number()) return "voice";
  if (starts_with(mime, "video/") && chat::flag_set(a, "round") && small) return "note";
  if (mime == "image/png" || mime == "image/gif" || mime == "image/jpeg" || mime == "image/webp") {
    if (chat::flag_set(a, "file")) return "save";
    // A photo whose size gives no integer is still shown as a photo, while a video below needs an
    // integer size of at least 1.
    if (!size_int || *size_int <= kPhotoMax) return "photo";
    return "save";
  }
  // A round video too big for "note" can still match here: an mp4 of 30,000,000 bytes is above
  // kSmallMax but within kVideoMax, so it becomes "video" unless `file` is set.
  if (mime == "video/mp4" || mime == "video/quicktime") {
    if (chat::flag_set(a, "file")) return "save";
    if (size_int && *size_int >= 1 && *size_int <= kVideoMax) return "video";
    return "save";
  }
  return "save";
}

std::int64_t message_sent_time(const json& record) {
  const std::int64_t c = chat::int_or(record, "createdAt", 0);
  const std::string* id = chat::text_at(record, "id");
  if (id == nullptr) return c;
  const auto colon = id->find(':');
  if (colon == std::string::npos) return c;
  std::string_view part(*id);
  // Keeps the text between the first and second colon: "ab:1700000000000:x" gives "1700000000000".
  // With a `createdAt` of 1700000005000 that lies inside the window and is returned.
  part = part.substr(colon + 1);
  part = part.substr(0, part.find(':'));
  std::string_view digits = part;
  bool negative = false;
  // std::from_chars reads a minus but no plus, so the sign is taken off here and only a minus is
  // put back.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return c;
  std::int64_t value = 0;
  // Read with the sign in place so the most negative value still fits.
  std::string text = (negative ? "-" : "") + std::string(digits);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return c;
  // sat_add keeps the window's bounds valid for a `createdAt` near either end of the 64-bit range.
  if (value > 0 && value >= sat_add(c, -kBefore) && value <= sat_add(c, kAfter)) return value;
  return c;
}

bool media_shown(std::string_view word, std::string_view mime) {
  return (word == "photo" || word == "video") && !ascii_equal_nocase(mime, "image/gif");
}

std::size_t media_count(const json& attachments) {
  std::size_t n = 0;
  for (const json& a : chat::records_of(attachments)) {
    if (media_shown(attachment_info(a), chat::text_or(a, "mime"))) ++n;
  }
  return n;
}

std::string text_trim(std::string_view text) { return std::string(chat::values::trim_white(text)); }

}  // namespace melvok_desktop::messages
