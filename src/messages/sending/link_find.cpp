/*
 * Picks one web link out of a text in three stages. A regular expression takes the first run that
 * looks like a link, a loop cuts sentence punctuation and unmatched closing brackets off its end,
 * and the result is turned back into UTF-8, completed with a scheme and checked. The compiled
 * pattern is shared between calls, while each call has its own matcher. When the first run fails
 * the checks, no later run is tried.
 */
#include "messages/sending/link_find.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace melvok_desktop::messages {

namespace {

// Compiled once; a pattern hands out matchers to any number of threads.
const icu::RegexPattern* link_pattern() {
  // A pattern that failed to compile stays null for the life of the process, and link_find then
  // answers none for every text.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const icu::UnicodeString source(u"(?i)\\b(?:https?://|www\\.)[^\\s<>\"\u00AB\u00BB]+");
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(source, 0, where, status));
    if (U_FAILURE(status)) p.reset();
    return p;
  }();
  return pattern.get();
}

bool trailing_stop(char16_t c) {
  switch (c) {
    case u'!': case u'"': case u'\'': case u',': case u'.': case u':': case u';': case u'?':
    case u'\u2019': case u'\u201D': case u'\u2026':
      return true;
    default:
      return false;
  }
}

// The opening partner of a closing bracket, or 0 for any other character, which tells the trimming
// loop to stop.
char16_t opener_of(char16_t c) {
  switch (c) {
    case u')': return u'(';
    case u']': return u'[';
    case u'}': return u'{';
    default: return 0;
  }
}

std::size_t count_of(const icu::UnicodeString& s, char16_t c) {
  std::size_t n = 0;
  for (int32_t i = 0; i < s.length(); ++i) n += s.charAt(i) == c ? 1 : 0;
  return n;
}

}  // namespace

std::optional<std::string> link_find(std::string_view text) {
  const icu::RegexPattern* pattern = link_pattern();
  if (pattern == nullptr) return std::nullopt;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString link = matcher->group(status);
  if (U_FAILURE(status)) return std::nullopt;

  while (link.length() > 0) {
    const char16_t last = link.charAt(link.length() - 1);
    if (trailing_stop(last)) {
      link.truncate(link.length() - 1);
      continue;
    }
    const char16_t opener = opener_of(last);
    if (opener != 0 && count_of(link, last) > count_of(link, opener)) {
      link.truncate(link.length() - 1);
      continue;
    }
    break;
  }
  if (link.length() == 0) return std::nullopt;

  std::string out;
  link.toUTF8String(out);
  if (out.size() >= 4) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(out[0]) == 'w' && lower(out[1]) == 'w' && lower(out[2]) == 'w' && out[3] == '.') out = "https://" + out;
  }
  const auto scheme_end = out.find("://");
  if (scheme_end == std::string::npos || scheme_end + 3 >= out.size() || out[scheme_end + 3] == '/') return std::nullopt;
  if (out.size() > kLinkMaxBytes) return std::nullopt;
  return out;
}

}  // namespace melvok_desktop::messages
