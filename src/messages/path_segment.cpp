/*
 * Turns an id into one percent-encoded path segment; "a/b" becomes "a%2Fb".
 */
#include "messages/path_segment.hpp"

namespace melvok_desktop::messages {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

Result<std::string> path_segment(std::string_view id) {
  // Encoding could not defuse the dot names, since "." is unreserved and would pass through
  // unchanged.
  if (id.empty() || id == "." || id == "..") return fail("bad_id");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (const char ch : id) {
    // Where char is signed, a byte such as 0xC3 is negative and would index kHex out of range; as
    // unsigned it gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

}  // namespace melvok_desktop::messages
