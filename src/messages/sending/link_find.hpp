#pragma once
// The web link of a text: the first "http://", "https://" or "www." run that starts at a word
// boundary and runs to white space, "<", ">", a straight double quote or a guillemet, with the
// punctuation that ends a sentence and unmatched closing brackets taken off its end. Word
// boundaries and white space are Unicode's (ICU's regular expressions), so a letter such as
// "é" directly before "https" starts no link and a no-break space ends one.
#include <optional>
#include <string>
#include <string_view>

namespace melvok_desktop::messages {

inline constexpr std::size_t kLinkMaxBytes = 2000;

// The link, with "https://" put in front of one that begins with "www." (any case); none when
// the text holds no link, the link has nothing but "/" after "://", or it is longer than 2,000
// bytes. Text that is not UTF-8 is read with its bad bytes replaced.
std::optional<std::string> link_find(std::string_view text);

}  // namespace melvok_desktop::messages
