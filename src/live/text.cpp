#include "live/text.hpp"

#include <vector>

#include "base/utf8.hpp"

namespace melvok_desktop::live {

namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Controls, zero-width and direction-changing characters, and the byte-order mark.
bool removed(char32_t c) {
  return utf8::control(c) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian, the year counted from
// March), every division truncating.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t m = month <= 2 ? month + 12 : month;
  return 365 * y + y / 4 - y / 100 + y / 400 + (153 * m - 457) / 5 + day - 719469;
}

std::optional<unsigned> digits(std::string_view s, std::size_t at, std::size_t n) {
  unsigned v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[at + k];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

}  // namespace

bool uuid_check(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return false;
    } else if (!hex_digit(t[i])) {
      return false;
    }
  }
  return true;
}

std::string name_tidy(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size() && kept < 40) {
    const auto cp = utf8::next(text, i);
    if (!cp) {
      ++i;  // a byte that is not UTF-8 is dropped
      continue;
    }
    if (utf8::white_space(*cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (removed(*cp)) continue;
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
      if (++kept == 40) break;
    }
    utf8::append(out, *cp);
    ++kept;
  }
  return out;
}

std::string platform_word(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (out.size() == 16) break;
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::int64_t> iso_time_ms(std::string_view s) {
  if (s.size() < 20 || s.back() != 'Z') return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::int64_t ms = 0;
  if (s[19] == '.') {
    // The fraction's first three characters, padded with "0" on the right ("5" is 500 ms);
    // what follows them is never looked at. Anything but a point after the seconds is passed
    // over up to the "Z".
    std::string three(s.substr(20, s.size() - 21).substr(0, 3));
    three.resize(3, '0');
    const auto fraction = digits(three, 0, 3);
    if (!fraction) return std::nullopt;
    ms = *fraction;
  }
  const std::int64_t days = days_from_civil(*year, *month, *day);
  return ((days * 24 + *hour) * 60 + *minute) * 60'000 + static_cast<std::int64_t>(*second) * 1000 + ms;
}

bool header_value_ok(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace melvok_desktop::live
