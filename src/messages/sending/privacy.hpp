#pragma once
// The person's privacy rule for read receipts and typing signs: hidden from chosen people at
// all times, and from everybody during a daily time window. The rule lives with the account
// at the service (GET /me: `hiddenFrom`, `privacy.schedule`); this computer keeps it in the
// process-wide cache of the live layer (`live::stealth_cache`, emptied by
// `live::stealth_rule_forget`) for 600 seconds, a failed fetch for 20 seconds.
//
// The clock functions also serve the away-note schedule.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "live/live.hpp"
#include "messages/posting.hpp"
#include "messages/typing_policy.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

inline constexpr std::size_t kHiddenFromMax = 100;
inline constexpr std::size_t kScheduleMax = 100;
inline constexpr std::int64_t kRuleKeepMs = 600'000;
inline constexpr std::int64_t kRuleFailedKeepMs = 20'000;

// May a receipt or a typing sign go to `peer` (none: a group) now? False when `allowed` is
// false (nothing is fetched), while the rule could not be read, inside the rule's time
// window, and for a peer in `hiddenFrom`. Blocks on the service when the cache holds nothing
// valid; callers that come meanwhile wait for that one fetch. No error reaches the caller.
bool stealth_rule(const ApiCtx& ctx, bool allowed, const std::optional<std::string>& peer);

// A copy of the cached rule or failed state while it has not expired; none otherwise.
std::optional<live::StealthValue> stealth_cache_get();

// The UUID texts among the elements of an array, in order, at most 100; others are skipped.
std::vector<std::string> hidden_from_read(const nlohmann::json& value);

// "H:MM" or "HH:MM" (hour below 24, minute below 60, one or two digits each) to minutes after
// midnight.
std::optional<int> clock_minutes_parse(std::string_view text);

struct ZoneTime {
  int minutes = 0;  // after local midnight, 0-1439
  int weekday = 0;  // 0 = Monday ... 6 = Sunday
  bool operator==(const ZoneTime&) const = default;
};
// The local time of day and weekday in the IANA zone `zone` at Unix ms `at`; none for a name
// of 0 or more than 64 bytes, a name the time zone database does not hold, or a time outside
// the range the date library handles.
std::optional<ZoneTime> zone_clock(std::string_view zone, std::int64_t at);

// The hooks of the typing checks that the history and the privacy rule answer: the stranger
// test and the chat's peer read the History under the history lock; the privacy rule is asked
// with the flag true. The send check is left to its owner.
TypingHooks typing_hooks_make(std::shared_ptr<Messenger> messenger, DataLayout layout, service::KeyStore keys);

}  // namespace melvok_desktop::messages
