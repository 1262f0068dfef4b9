/*
 * Sorts stored records into people's messages and everything else, and takes lists and times out
 * of incoming bodies, skipping values of the wrong type. The status word is asked first; when it
 * settles nothing, the id must have the shape that `message_key` writes. `message_key` and
 * `message_key_shape` therefore have to change together, and `text_hash` must give the same number
 * wherever the same text is filed. Nothing here keeps state between calls.
 */
#include "chat/classify.hpp"

#include <array>
#include <limits>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "live/text.hpp"

namespace melvok_desktop::chat {

namespace {

// A word in neither list that does not start with "call_" leaves the choice to the id. A new
// status word for a notice belongs in `kOtherWords`, or a notice with a message-shaped id would
// count as a message.
constexpr std::array<std::string_view, 11> kMessageWords = {"sending", "sent",     "delivered",  "read",
                                                             "seen",    "failed",   "scheduled",  "uploading",
                                                             "received", "read_local", "nearby"};
constexpr std::array<std::string_view, 10> kOtherWords = {"timer",        "direct",         "deleted",        "capture",
                                                           "members",      "new_device",     "rules_changed",  "number_changed",
                                                           "commit_refused", "identity_changed"};
constexpr std::size_t kStringsTaken = 500;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view w) {
  for (const auto word : words) {
    if (word == w) return true;
  }
  return false;
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex_or_dash(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'; }

// An optional sign, then at least one digit and nothing else, from -2^31 to 2^31 - 1.
bool signed_32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t v = 0;
  for (const char c : s) {
    if (!digit(c)) return false;
    // Past 2^31 the value stops growing, so a digit run of any length cannot overflow: the most it
    // reaches is 21,474,836,489. Later characters are still checked to be digits.
    if (v <= 2'147'483'648) v = v * 10 + (c - '0');
  }
  // The negative side reaches one further because a hash can be -2147483648; 2147483648 passes
  // only with a minus sign.
  return negative ? v <= 2'147'483'648 : v <= 2'147'483'647;
}

// The shape of a message key: 36 hexadecimal digits or dashes, ":", decimal digits, ":", a
// signed 32-bit integer.
bool message_key_shape(std::string_view id) {
  const auto first = id.find(':');
  if (first == std::string_view::npos) return false;
  const auto second = id.find(':', first + 1);
  if (second == std::string_view::npos || id.find(':', second + 1) != std::string_view::npos) return false;
  const auto device = id.substr(0, first);
  const auto time = id.substr(first + 1, second - first - 1);
  if (device.size() != 36) return false;
  for (const char c : device) {
    if (!hex_or_dash(c)) return false;
  }
  if (time.empty()) return false;
  // A minus sign fails here, so a key built from a negative time does not have the shape.
  for (const char c : time) {
    if (!digit(c)) return false;
  }
  return signed_32(id.substr(second + 1));
}

std::optional<std::string> word_of(std::string_view word, std::initializer_list<std::string_view> accepted) {
  for (const auto w : accepted) {
    if (w == word) return std::string(word);
  }
  return std::nullopt;
}

}  // namespace

bool record_is_message(std::string_view status_word, std::string_view id) {
  if (one_of(kMessageWords, status_word)) return true;
  // Asked before the id, so a record with status "deleted" is no message even when its id has the
  // shape of a message key.
  if (one_of(kOtherWords, status_word)) return false;
  if (status_word.size() >= 5 && status_word.substr(0, 5) == "call_") return false;
  return message_key_shape(id);
}

bool record_is_message(const Json& record) {
  const std::string* s = text_at(record, "status");
  const std::string* id = text_at(record, "id");
  return record_is_message(s ? std::string_view(*s) : std::string_view(), id ? std::string_view(*id) : std::string_view());
}

std::optional<std::string> group_op_word(std::string_view word) {
  return word_of(word, {"add", "join", "leave", "admin", "perms", "create", "remove", "unadmin"});
}

std::optional<std::string> capture_word(std::string_view word) { return word_of(word, {"rec", "shot"}); }

bool chat_is_self(const Json& chat_records, std::string_view chat_id) {
  auto run = records_of(chat_records);
  const Json* chat = find_by_id(run, chat_id);
  const std::string* kind = chat ? text_at(*chat, "kind") : nullptr;
  return kind && *kind == "self";
}

bool chat_record_is_group(const Json& record) {
  const std::string* kind = text_at(record, "kind");
  return kind && *kind == "group";
}

const Json* as_group_record(const Json* record) { return record && chat_record_is_group(*record) ? record : nullptr; }
Json* as_group_record(Json* record) { return record && chat_record_is_group(*record) ? record : nullptr; }

std::vector<std::string> uuid_list_take(const Json& array, std::size_t n) {
  std::vector<std::string> out;
  for (const Json& v : records_of(array)) {
    if (out.size() >= n) break;
    if (v.is_string() && live::uuid_check(v.get_ref<const std::string&>())) out.push_back(v.get<std::string>());
  }
  return out;
}

std::vector<std::string> string_list_take(const Json& array) {
  std::vector<std::string> out;
  for (const Json& v : records_of(array)) {
    if (out.size() >= kStringsTaken) break;
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::int64_t time_cap_ms() {
  std::int64_t out = 0;
  // A sum past the 64-bit range becomes the largest value; a wrapped, negative cap would drag
  // every reported time below zero.
  if (__builtin_add_overflow(now_ms(), kReportedTimeAheadMs, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

std::optional<std::int64_t> stamp_capped(const Json& body, std::int64_t cap) {
  const auto at = int_at(body, "at");
  if (!at || *at <= 0) return std::nullopt;
  return std::min(*at, cap);
}

bool t_given(bool flag, const Json& body) { return flag || int_at(body, "t").has_value(); }

std::int32_t text_hash(std::string_view text) {
  // Unsigned, because its overflow wraps by definition while signed overflow is undefined. For
  // "ab" it runs 0, 97, 97 * 31 + 98 = 3105; an empty text gives 0.
  std::uint32_t h = 0;
  auto add = [&h](std::uint32_t unit) { h = h * 31u + unit; };
  for (std::size_t i = 0; i < text.size();) {
    // On success `utf8::next` has to move `i` on itself, since no other step does; the failure
    // branch steps one byte.
    const auto c = utf8::next(text, i);
    if (!c) {
      // A byte that is not UTF-8 stands for U+FFFD, as a text decoder would read it.
      add(0xFFFD);
      ++i;
    } else if (*c >= 0x10000) {
      // A code point above U+FFFF counts as two surrogate units: U+1F4DE leaves v = 0xF4DE and
      // adds 0xD83D, then 0xDCDE.
      const std::uint32_t v = *c - 0x10000;
      add(0xD800 + (v >> 10));
      add(0xDC00 + (v & 0x3FF));
    } else {
      add(*c);
    }
  }
  // The upper half of the range turns negative, 0xFFFFFFFF becoming -1, hence the optional sign in
  // a key's last part.
  return static_cast<std::int32_t>(h);
}

std::string message_key(std::string_view device_id, std::int64_t sent_ms, std::string_view text) {
  std::string out(device_id);
  out += ':';
  out += std::to_string(sent_ms);
  out += ':';
  out += std::to_string(text_hash(text));
  return out;
}

}  // namespace melvok_desktop::chat
