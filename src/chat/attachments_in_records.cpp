/*
 * Rebuilds loosely typed JSON from message bodies as small records, and reads a few compact texts
 * such as a place or a sticker reference. The record builders start from an empty object and copy
 * a key only after its own check, so an unknown key has no way in. A broken required value ends
 * the read with no result, while a broken optional one is left out or replaced by a default. The
 * helpers in the unnamed namespace do the shared checks, and nothing here keeps state between
 * calls.
 */
#include "chat/attachments_in_records.hpp"

#include "chat/names.hpp"
#include "chat/readers_values.hpp"
#include "chat/records.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <sodium.h>

#include "base/utf8.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::chat {

namespace {

constexpr std::size_t kAttachmentIdBytes = 80;
constexpr std::size_t kAttachmentKeyBytes = 120;
constexpr std::size_t kAttachmentThumbBytes = 16'000;
constexpr std::size_t kLinkThumbBytes = 44'000;
constexpr std::size_t kUrlLeast = 9;
constexpr std::size_t kUrlMost = 2'000;
constexpr std::size_t kStickerPart = 32;

// A standard Base64 text (with its padding) of at most `most` bytes whose bytes begin as a
// JPEG picture does (FF D8 FF).
bool jpeg_thumb(const Json& value, std::size_t most) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > most) return false;
  // Four Base64 characters give three bytes; the extra 3 cover a last group that is not full,
  // since the division rounds down. A text of 10 characters gets 10 / 4 * 3 + 3 = 9 bytes.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // The null after the text's size means that no character is skipped, so a space or line break
  // stops the decoding. Because `end` is passed, libsodium reports success even when it stops
  // early; comparing `end` with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  // The picture itself is not decoded, so these bytes tell the kind and not that the image is
  // whole.
  return length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// `substr` clamps its length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Trimmed and cut; left out of `out` when nothing is left.
void trimmed_text_copy(const Json& source, Json& out, std::string_view key, std::size_t n) {
  const std::string* t = text_at(source, key);
  if (!t) return;
  // Trimming comes first so that leading white space does not use up the `n` characters.
  std::string v = text_cut(values::trim_white(*t), n);
  if (!v.empty()) out[key] = std::move(v);
}

// A decimal number in standard notation: optional sign, digits with an optional fraction (at
// least one digit in all), optional exponent; nothing else. The grammar is checked here, the
// value read by `from_chars` (which never looks at the locale).
std::optional<double> decimal_read(std::string_view s) {
  std::size_t i = 0;
  // `from_chars` accepts no leading plus, so it gets the text from `body` on, and a minus is
  // applied to the result at the end.
  const bool negative = i < s.size() && (s[i] == '+' || s[i] == '-') ? s[i++] == '-' : false;
  const std::size_t body = i;
  std::size_t digits = 0;
  // Where the first digit that is not zero stands, as a power of ten (for numbers that are out
  // of a double's range: too large, or so small that they are zero).
  std::optional<long long> lead_power;
  long long int_digits = 0, frac_zeros = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // For a whole-number digit, 0 is only a mark; the real power is known once all digits before
    // the point are counted. Leading zeros are not counted.
    if (s[i] != '0' && !lead_power) lead_power = 0;
    if (lead_power) ++int_digits;
    ++i, ++digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // In "0.05" one zero follows the point, so the 5 stands at -1 - 1 = -2.
      if (s[i] != '0' && !lead_power) lead_power = -frac_zeros - 1;
      if (!lead_power) ++frac_zeros;
      ++i, ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  // Only the whole-number loop can leave 0 here, as a fraction digit gives -1 or less. "0123"
  // counts three digits, so its first one stands at 10^2.
  if (lead_power && *lead_power == 0) lead_power = int_digits - 1;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const bool exp_negative = i < s.size() && (s[i] == '+' || s[i] == '-') ? s[i++] == '-' : false;
    const std::size_t exp_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Past the cap, digits are still consumed but no longer added, so `exponent` stays below
      // 10,000,000,000 and cannot overflow however long the text is.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    // An exponent mark needs a digit: "1e" and "1e+" are refused.
    if (i == exp_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(s.data() + body, s.data() + s.size(), value, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  // `from_chars` gives the same error for too large and too small and leaves `value` unset, so the
  // leading digit decides. "1e400" gives 0 + 400, above 0, hence infinity; "1e-400" gives -400,
  // hence zero.
  if (ec == std::errc::result_out_of_range) {
    const bool huge = lead_power && *lead_power + exponent > 0;
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

bool sticker_part(std::string_view part) {
  if (part.empty() || part.size() > kStickerPart) return false;
  for (const char c : part) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace


std::optional<Json> attachment_record(const Json& source) {
  if (!source.is_object()) return std::nullopt;
  const std::string* id = text_at(source, "id");
  const std::string* key = text_at(source, "key");
  const std::string* name = text_at(source, "name");
  const std::string* mime = text_at(source, "mime");
  if (!id || !key || !name || !mime) return std::nullopt;
  // These two are refused instead of cut, since a shortened id or key would be a different one.
  if (id->size() > kAttachmentIdBytes || key->size() > kAttachmentKeyBytes) return std::nullopt;

  Json out = Json::object();
  out["id"] = *id;
  out["key"] = *key;
  out["sha256"] = text_cut(text_or(source, "sha256"), 64);
  const auto size = int_at(source, "size");
  out["size"] = size && *size >= 0 ? *size : 0;
  out["mime"] = text_cut(*mime, 80);
  out["name"] = text_cut(*name, 200);
  for (const char* k : {"w", "h", "dur"}) {
    if (const auto v = int_at(source, k)) out[k] = *v;
  }
  for (const char* k : {"round", "once", "file"}) {
    if (flag_set(source, k)) out[k] = true;
  }
  if (const std::string* codec = text_at(source, "codec")) out["codec"] = text_cut(*codec, 20);
  // Decoding serves only as a test; what is stored is the source's own Base64 text.
  if (const Json& thumb = object_get(source, "thumb"); jpeg_thumb(thumb, kAttachmentThumbBytes)) out["thumb"] = thumb;
  return out;
}

std::vector<Json> attachment_records_take(const Json& array) {
  std::vector<Json> out;
  for (const Json& item : records_of(array)) {
    // The cap counts records kept, not elements seen: of 12 elements with 3 invalid, the other 9
    // are all kept.
    if (out.size() == kAlbumItems) break;
    if (auto stored = attachment_record(item)) out.push_back(std::move(*stored));
  }
  return out;
}

std::string attachment_kind_label(const Json& attachment) {
  const std::string mime = text_or(attachment, "mime");
  const bool short_mime = mime.size() < 6;
  // The order of the tests decides. `once` on an image wins even over `file`, and `round` matters
  // only for a video: a round "image/png" goes on and becomes "Photo".
  if (flag_set(attachment, "once") && starts_with(mime, "image/")) return "View-once photo";
  if (flag_set(attachment, "round")) {
    if (short_mime) return "File";
    if (starts_with(mime, "video/")) return "Video message";
  }
  if (short_mime) return "File";
  const bool as_file = flag_set(attachment, "file");
  if (!as_file && starts_with(mime, "image/")) return "Photo";
  if (!as_file && starts_with(mime, "video/")) return "Video";
  if (!starts_with(mime, "audio/")) return "File";
  // Audio is a voice message only when it carries a `codec`; the `file` flag plays no part here.
  return text_at(attachment, "codec") ? "Voice message" : "File";
}

std::optional<Json> link_preview_record(const Json& source) {
  const std::string* url = text_at(source, "url");
  if (!url || url->size() < kUrlLeast || url->size() > kUrlMost) return std::nullopt;
  if (!starts_with_ascii_nocase(*url, "http://") && !starts_with_ascii_nocase(*url, "https://")) return std::nullopt;
  Json out = Json::object();
  out["url"] = *url;
  trimmed_text_copy(source, out, "title", 200);
  trimmed_text_copy(source, out, "desc", 300);
  trimmed_text_copy(source, out, "site", 60);
  if (const Json& thumb = object_get(source, "thumb"); jpeg_thumb(thumb, kLinkThumbBytes)) out["thumb"] = thumb;
  if (flag_set(source, "video")) out["video"] = true;
  return out;
}

std::optional<std::pair<double, double>> geo_parse(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto rest = text.substr(comma + 1);
  const auto lat = decimal_read(text.substr(0, comma));
  // Whatever follows a second comma is ignored, so "48.5,2.25,15" gives 48.5 and 2.25. A space
  // after the comma is not skipped and makes the field invalid.
  const auto lon = decimal_read(rest.substr(0, rest.find(',')));
  if (!lat || !lon) return std::nullopt;
  // An infinity from an overflowing number fails here, and the negated form would refuse a NaN
  // too.
  if (!(std::fabs(*lat) <= 90.0) || !(std::fabs(*lon) <= 180.0)) return std::nullopt;
  return std::pair{*lat, *lon};
}

std::optional<std::pair<std::string, std::string>> sticker_ref_parse(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The split is at the first slash; a second one lands in `name`, where `sticker_part` refuses
  // it.
  const auto pack = text.substr(0, slash), name = text.substr(slash + 1);
  if (!sticker_part(pack) || !sticker_part(name)) return std::nullopt;
  return std::pair{std::string(pack), std::string(name)};
}

std::string short_text(std::string_view text) { return text_cut(values::trim_white(text), 64); }

std::optional<std::string> record_id_cut(const Json& record) {
  const std::string* id = text_at(record, "id");
  if (!id || id->empty()) return std::nullopt;
  return text_cut(*id, 120);
}

std::optional<Json> json_from_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto doc = service::json_read(value.get_ref<const std::string&>());
  if (!doc) return std::nullopt;
  return std::move(doc->value);
}

}  // namespace melvok_desktop::chat
