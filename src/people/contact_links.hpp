#pragma once
// The account's contact link and its QR code, and the person a contact link leads to: read
// from a QR code in a grey picture or found in a pasted text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "messages/messenger.hpp"
#include "people/contacts.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::people {

// The web link's prefix: the build's web origin followed by "/c#".
std::string contact_web_prefix();
inline constexpr std::string_view kContactAppPrefix = "melvok://contact?t=";

// A contact token: 16 to 32 ASCII letters, digits, "-" and "_".
bool contact_token_ok(std::string_view token);

// The token of the first acceptable contact link in `text`: the web link's first occurrence
// is tried, then the app link's; each must stand after the start of the text, white space, a
// quotation mark, "(", ":" or "<", its token must be a whole run of 16 to 32 token characters,
// and the run must end the text or stand before white space, a quotation mark, ")", ",", ".",
// ">" or (the app link only) "&".
std::optional<std::string> contact_token_find(std::string_view text, std::string_view web_prefix);

// {rows, link} of a token: the web link and its QR rows, or the QR maker's error text.
Result<Ordered> contact_mine_reply(std::string_view token);

// `contact_mine`: {rows, link} of the account's link, fetched, or made anew with `reset`.
// Errors: "the server's answer has no link", "rate_limited", "the server did not answer ("
// status ")", the service's words, the QR maker's text.
Result<Ordered> contact_mine(const DataLayout& layout, const service::KeyStore& keys, bool reset);

// The FindReply of a text's contact link: "other" without one, "dead" for a token the service
// does not know, else "person".
Result<Ordered> contact_link_resolve(messages::Messenger& messenger, const DataLayout& layout,
                                     const service::KeyStore& keys, std::string_view text);

// `contact_code`: the FindReply of the contact link in the first QR code of the picture;
// "nothing" for a picture past 2048 pixels a side, Base64 that is too long or not strict, or
// a picture without a readable code.
Result<Ordered> contact_code(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                             std::uint64_t width, std::uint64_t height, const std::string& luma);

// A FindReply without a person: {found: word}.
Ordered found_word(std::string_view word);

}  // namespace melvok_desktop::people
