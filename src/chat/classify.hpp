#pragma once
// The one test that tells a person's message from a notice, a call record or a tombstone in
// `messages`, the id under which every device files a person's message, and the small tests
// and list readers applied to incoming bodies.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/records.hpp"

namespace melvok_desktop::chat {

// Longest a time reported by another device may run ahead of the service's clock.
inline constexpr std::int64_t kReportedTimeAheadMs = 120'000;

// Most user ids taken from a member-change body.
inline constexpr std::size_t kMemberIdsTaken = 500;

// Whether a record (its `status` and `id`, each "" when absent or no string) is a person's
// message: its status word says so, or says it is not; any other word (also "") lets the id
// decide, which must have the shape of a message key.
bool record_is_message(std::string_view status_word, std::string_view id);

// The same for a record of `messages`.
bool record_is_message(const Json& record);

// The `op` words of a member change, and the capture words ("rec", "shot"); none otherwise.
std::optional<std::string> group_op_word(std::string_view word);
std::optional<std::string> capture_word(std::string_view word);

// Whether the chat record with that id (in the `conversations` array) has `kind` "self".
bool chat_is_self(const Json& chat_records, std::string_view chat_id);

// Whether a chat record's `kind` is "group"; the record itself when it is, else null.
bool chat_record_is_group(const Json& record);
const Json* as_group_record(const Json* record);
Json* as_group_record(Json* record);

// The first n string elements of an array that are UUID texts, in order; others are skipped
// and not counted.
std::vector<std::string> uuid_list_take(const Json& array, std::size_t n);

// The first 500 string elements of an array, in order; others are skipped and not counted.
std::vector<std::string> string_list_take(const Json& array);

// The service's time now plus 120,000 ms, saturating: no time another device reports is taken
// later than this.
std::int64_t time_cap_ms();

// The body's `at` when it is an integer above 0, and then no later than `cap`; none otherwise.
std::optional<std::int64_t> stamp_capped(const Json& body, std::int64_t cap);

// Whether `flag` is set or the body's `t` is an integer.
bool t_given(bool flag, const Json& body);

// The 32-bit hash of a text's UTF-16 code units (h = h * 31 + unit, wrapping).
std::int32_t text_hash(std::string_view text);

// The id of a person's message: device id, ":", the sent ms in decimal, ":", the text's hash
// as a signed decimal.
std::string message_key(std::string_view device_id, std::int64_t sent_ms, std::string_view text);

}  // namespace melvok_desktop::chat
