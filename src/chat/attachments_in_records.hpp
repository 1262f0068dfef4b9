#pragma once
// What a message body may say about attachments, a link preview, a place or a sticker passes
// these checks before it is filed: only well-formed values are taken, texts are cut to fixed
// lengths and only known keys are copied, so a stored record never holds more than these
// limits allow, whatever a peer sends. Texts are cut by characters (Unicode scalar values);
// byte limits refuse a value instead of cutting it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/records.hpp"

namespace melvok_desktop::chat {

// Items of one album.
inline constexpr std::size_t kAlbumItems = 10;

// The stored form of an attachment: `id` (at most 80 bytes) and `key` (at most 120 bytes)
// copied whole, `sha256` cut to 64 characters ("" when absent), `size` (0 unless an integer
// from 0 up), `mime` cut to 80 and `name` to 200 characters, `w`, `h` and `dur` when integers,
// `round`, `once` and `file` only when true, `codec` cut to 20 characters, and `thumb` only when
// it is a JPEG picture in standard Base64 of at most 16,000 bytes. None when the source is no
// object, or `id`, `key`, `name` or `mime` is missing, no string, or `id`/`key` is too long.
std::optional<Json> attachment_record(const Json& source);

// `attachment_record` over an array's elements in order, invalid ones skipped, at most 10 kept.
std::vector<Json> attachment_records_take(const Json& array);

// The English label of a stored attachment's kind: "View-once photo", "Video message", "Photo",
// "Video", "Voice message" or "File".
std::string attachment_kind_label(const Json& attachment);

// The stored form of a link preview: `url` (9 to 2,000 bytes, "http://" or "https://" in any
// case) copied whole; `title`, `desc`, `site` trimmed and cut to 200, 300 and 60 characters and
// left out when empty; a JPEG `thumb` of at most 44,000 bytes; `video` only when true. None when
// the url breaks its rule.
std::optional<Json> link_preview_record(const Json& source);

// A place text "latitude,longitude[,more...]" read as decimal numbers in standard notation; none
// without a comma, for anything else in the two fields, or beyond 90 / 180 degrees.
std::optional<std::pair<double, double>> geo_parse(std::string_view text);

// A sticker reference "pack/name", both 1 to 32 characters of a-z, 0-9 and "_".
std::optional<std::pair<std::string, std::string>> sticker_ref_parse(std::string_view text);

// The text trimmed of white space at both ends and cut to its first 64 characters.
std::string short_text(std::string_view text);

// The record's `id` cut to 120 characters; none when it is missing, no string or empty.
std::optional<std::string> record_id_cut(const Json& record);

// A JSON string's text read as one whole JSON document (white space around it allowed); none
// when the value is no string or its text is not exactly one document.
std::optional<Json> json_from_text(const Json& value);



}  // namespace melvok_desktop::chat
