#pragma once
// Away notes: a short text a person leaves on their profile, with an optional end time and a
// weekly schedule (daily hours and whole days, in the writer's time zone) outside of which
// others do not see it. The note travels sealed under the writer's profile key (label "away")
// as the `awayCipher` of their record; its plaintext is compact JSON with the keys `t` (words),
// `u` (end, Unix ms), `h` ("HH:MM-HH:MM"), `d` (day bits, bit 0 Monday) and `z` (IANA zone).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "people/profile_cipher.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::people {

inline constexpr std::size_t kAwayCipherMax = 1024;  // characters of Base64
inline constexpr std::size_t kAwayWordsMax = 140;
inline constexpr std::size_t kZoneNameMax = 64;

// Minutes after midnight of "H:MM" or "HH:MM" (hour below 24, minute below 60). Unlike the
// privacy schedule's reader this one tolerates a "+" before either number, as the notes that
// the phones write may carry one.
std::optional<int> day_minutes_parse(std::string_view text);

// The text when it is two clock times joined by a hyphen that give different minutes.
std::optional<std::string> away_hours_check(const nlohmann::json& value);

// (weekday 0 = Monday .. 6, minute of the day) in the zone at Unix ms; none for an empty,
// over-long or unknown zone name or a time the zone database cannot place.
std::optional<std::pair<int, int>> zoned_weekday_minute(std::string_view zone, std::int64_t at_ms);

// The computer's IANA zone name: from TZ, else the /etc/localtime link; the UTC names give
// "UTC"; none for a fixed offset, a POSIX rule or an undetermined zone.
std::optional<std::string> local_zone_name();
// The same from given sources (what TZ holds, where /etc/localtime points), for tests.
std::optional<std::string> local_zone_name_of(const char* tz, const std::optional<std::string>& localtime_target);

// The away note object ({words, until, hours, days, zone}) of a person record, opened with the
// person's key; none when there is no key, the cipher is missing, over-long, not Base64,
// does not open, is not a note with words, or has run out at `now_ms`.
std::optional<nlohmann::ordered_json> profile_decrypt(const nlohmann::json& record,
                                                      const std::optional<SecretBytes>& key, std::string_view user_id,
                                                      std::int64_t now_ms);

// Whether others see the note at `now_ms`: before its end, and inside its days or hours in its
// zone when it has a schedule.
bool away_shown_now(const nlohmann::ordered_json& note, std::int64_t now_ms);

// The account's own note with `shown`, or null.
Result<nlohmann::ordered_json> away_own(const DataLayout& layout, const service::KeyStore& keys);

// Seals and stores a new own note, or removes it when `words` is null or blank.
Status away_set(const DataLayout& layout, const service::KeyStore& keys, const std::optional<std::string>& words,
                std::optional<std::int64_t> until, const std::optional<std::string>& hours,
                std::optional<std::int64_t> days);

}  // namespace melvok_desktop::people
