#pragma once
// Asking the service to add this device to a conversation's MLS group again, when it is
// missing from it (a Welcome that could not be taken, a chat opened without a group state).
// `rejoin_request` first checks the chat at the service and asks only for a chat this device
// can really be brought back into; it writes one diagnostic event saying what it did and why.
// The sync round keeps the tables of which chats to ask for and when, with the two pacing
// functions below.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "messages/posting.hpp"

namespace melvok_desktop::messages {

// The words that say what made the round ask.
inline constexpr std::string_view kRejoinGeneral = "General";
inline constexpr std::string_view kRejoinOpened = "Opened";
inline constexpr std::string_view kRejoinWelcomeNotTaken = "WelcomeNotTaken";

enum class RejoinVerdict {
  asked,    // the service took the request, or it was asked too recently
  refused,  // asking again will not help
  retry,    // a passing failure
};

struct RejoinOutcome {
  std::uint16_t status = 0;  // the service's answer; 0 when decided without asking
  RejoinVerdict verdict = RejoinVerdict::retry;
  std::string code;  // the decision word or the service's refusal code
  bool operator==(const RejoinOutcome&) const = default;
};

// The verdict on the answer to POST /conversations/{chat}/mls/rejoin: 2xx asked; 403 asked
// with the code "rate_limited", else refused; below 400, 408, 429 and 5xx retry; the other
// 4xx refused.
RejoinVerdict rejoin_verdict(std::uint16_t status, std::string_view code);

struct ChatProbe {
  std::string kind;
  std::optional<std::string> peer;  // a chat of two's other person
  bool request = false;             // still a message request
  bool operator==(const ChatProbe&) const = default;
};

// GET /conversations/{chat}: its `kind`, for kind "direct" the first member `userId` that is
// not `own_user_id`, and `request`. None when the chat id cannot be a path segment, the
// request fails, the status is not 200 or `kind` is no string.
std::optional<ChatProbe> conversation_probe(const ApiCtx& ctx, std::string_view chat, std::string_view own_user_id);

// Asks for the chat unless it is a message request, a chat of two whose other person is
// blocked, a chat this device's account is not a member of, a group not started yet (epoch
// 0) or one whose device list at the service lacks `own_device_id`. No outcome: passed over
// without a verdict, the caller may try again later. The error: the service could not be
// reached (the request path's text); nothing is logged for it. `trigger` is one of the words
// above and goes into the diagnostic event.
Result<std::optional<RejoinOutcome>> rejoin_request(const ApiCtx& ctx, std::string_view chat,
                                                    std::string_view own_user_id, std::string_view own_device_id,
                                                    std::string_view trigger);

// ---- Pacing ----

// One key's tries: how many so far and the steady ms (the process clock) of the last one.
struct RetryMark {
  std::uint32_t tries = 0;
  std::int64_t last_try = 0;
  bool operator==(const RetryMark&) const = default;
};
using RetryTable = std::map<std::string, RetryMark, std::less<>>;

// Whether the key may be tried now: always when the table lacks it; else when at least 0,
// 600, 1,800, 7,200 or 21,600 whole seconds have passed since its last try for 0 to 4 tries
// so far; never after more tries.
bool retry_due(const RetryTable& table, std::string_view key);

// Walks `ids` from `cursor` on and gives the first id that is not in `done`, has a stamp and
// whose stamp lies at least `min_age_ms` before `now_ms` (a stamp after now counts as age 0);
// the ids passed over on the way are skipped for good. `cursor` is left after the id given
// (at the end when none was found). Stamps and now are in ms of one clock.
std::optional<std::string> due_id_next(std::span<const std::string> ids, std::size_t& cursor,
                                       const std::set<std::string, std::less<>>& done,
                                       const std::map<std::string, std::int64_t, std::less<>>& stamps,
                                       std::int64_t min_age_ms, std::int64_t now_ms);

}  // namespace melvok_desktop::messages
