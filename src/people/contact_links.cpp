/*
 * Makes a web link with QR rows from the account's contact token, and leads a picture or a pasted
 * text back to a person. The way back is a chain: the picture gives text, the text a token, the
 * service a user row, and the local history what is already known of that person. Input without a
 * usable link ends as a `found` word in a successful reply, while failed calls travel on as
 * errors. The code keeps no state between calls.
 */
#include "people/contact_links.hpp"

#include "base/utf8.hpp"
#include "chat/records.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/path_segment.hpp"
#include "people/qr/qr.hpp"
#include "service/rest.hpp"

#ifndef MELVOK_WEB_ORIGIN
#error "MELVOK_WEB_ORIGIN must be defined by the build"
#endif

namespace melvok_desktop::people {
namespace {

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The character that ends at byte `end` (exclusive), read backwards over UTF-8.
std::optional<char32_t> char_before(std::string_view text, std::size_t end) {
  if (end == 0) return std::nullopt;
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  // Decoding forward from the found start must land exactly on `end`. For "a" followed by a stray
  // 0x80 the walk goes back to "a", decoding ends one byte short, and the result is none.
  std::size_t i = start;
  auto c = utf8::next(text, i);
  if (!c || i != end) return std::nullopt;
  return c;
}

// A refused first occurrence of `prefix` ends the search for that prefix, even when a well-formed
// link follows later in the text.
std::optional<std::string> token_after(std::string_view text, std::string_view prefix, bool app) {
  const std::size_t at = text.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  if (at > 0) {
    auto before = char_before(text, at);
    if (!before) return std::nullopt;
    const char32_t c = *before;
    if (!(utf8::white_space(c) || c == '"' || c == '\'' || c == '(' || c == ':' || c == '<')) return std::nullopt;
  }
  const std::size_t start = at + prefix.size();
  std::size_t end = start;
  while (end < text.size() && token_char(text[end])) ++end;
  const std::string_view token = text.substr(start, end - start);
  // The run was taken to its full length first, so 33 token characters are refused rather than cut
  // to 32.
  if (token.size() < 16 || token.size() > 32) return std::nullopt;
  if (end < text.size()) {
    std::size_t i = end;
    auto after = utf8::next(text, i);
    if (!after) return std::nullopt;
    const char32_t c = *after;
    // In the app link the token is the value of the query parameter `t`, so "&" may start another
    // parameter there.
    const bool ok = utf8::white_space(c) || c == '"' || c == '\'' || c == ')' || c == ',' || c == '.' || c == '>' ||
                    (app && c == '&');
    if (!ok) return std::nullopt;
  }
  return std::string(token);
}

}  // namespace

std::string contact_web_prefix() { return std::string(MELVOK_WEB_ORIGIN) + "/c#"; }

bool contact_token_ok(std::string_view token) {
  if (token.size() < 16 || token.size() > 32) return false;
  for (char c : token) {
    if (!token_char(c)) return false;
  }
  return true;
}

std::optional<std::string> contact_token_find(std::string_view text, std::string_view web_prefix) {
  if (auto token = token_after(text, web_prefix, false)) return token;
  return token_after(text, kContactAppPrefix, true);
}

Ordered found_word(std::string_view word) {
  Ordered reply = Ordered::object();
  reply["found"] = word;
  return reply;
}

Result<Ordered> contact_mine(const DataLayout& layout, const service::KeyStore& keys, bool reset) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  auto answer = reset ? service::api_call(layout.root(), keys, "POST", "/me/contact-link/reset")
                      : service::api_call(layout.root(), keys, "GET", "/me/contact-link");
  if (!answer) return fail(answer.error());
  if (answer->status == 403) return fail(std::string(kRateLimited));
  if (answer->status != 200) return fail("the server did not answer (" + std::to_string(answer->status) + ")");
  const std::string* token = chat::text_at(answer->body, "token");
  // Checked before the link is built, so the QR code carries a token that `contact_token_find`
  // would accept again.
  if (!token || !contact_token_ok(*token)) return fail("the server's answer has no link");
  return contact_mine_reply(*token);
}

Result<Ordered> contact_mine_reply(std::string_view token) {
  const std::string link = contact_web_prefix() + std::string(token);
  auto rows = qr_rows(link);
  if (!rows) return fail(rows.error());
  Ordered reply = Ordered::object();
  reply["rows"] = *rows;
  reply["link"] = link;
  return reply;
}

Result<Ordered> contact_link_resolve(messages::Messenger& messenger, const DataLayout& layout,
                                     const service::KeyStore& keys, std::string_view text) {
  auto token = contact_token_find(text, contact_web_prefix());
  if (!token) return found_word("other");
  auto segment = messages::path_segment(*token);
  if (!segment) return found_word("other");
  auto found = user_lookup(layout, keys, "/contact-links/" + *segment);
  if (!found) return fail(found.error());
  // An empty inner optional means the service answered 400 or 404; other failures have already
  // left through the error above.
  if (!*found) return found_word("dead");
  return person_found(messenger, layout, keys, std::move(**found));
}

Result<Ordered> contact_code(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                             std::uint64_t width, std::uint64_t height, const std::string& luma) {
  // Tested before decoding, so an oversized picture costs no work, and two sides of at most 2048
  // multiply to no more than 4,194,304.
  if (width > kQrPictureSideMax || height > kQrPictureSideMax || luma.size() > kQrPictureBase64Max) {
    return found_word("nothing");
  }
  auto bytes = messages::base64_strict(luma);
  if (!bytes) return found_word("nothing");
  auto text = qr_read_luma(width, height, *bytes);
  if (!text) return found_word("nothing");
  // The data folder matters only once a code was read: an unreadable picture gives "nothing" even
  // without a folder.
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  return contact_link_resolve(messenger, layout, keys, *text);
}

}  // namespace melvok_desktop::people
