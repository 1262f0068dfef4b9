// Away notes: the hours' reader, the note read from a record, when a note is shown, and the
// computer's zone name.
#include "people/away.hpp"

#include <gtest/gtest.h>

#include "messages/base64.hpp"

namespace melvok_desktop::people {
namespace {

using nlohmann::json;
using OJson = nlohmann::ordered_json;
using melvok_crypto::primitives::as_bytes;

// The user id goes into the seal together with the label, so a note opens only for the user it was
// sealed for.
constexpr const char* kUser = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// Monday 2024-01-01 00:00 UTC.
constexpr std::int64_t kMonday = 1704067200000;
// Times are in milliseconds. The cases below give the time of day in minutes, so kMonday + 510 *
// kMinute is 08:30 UTC.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 1440 * kMinute;

// A fixed key, so sealing and opening in separate calls agree. The largest value is 31 * 7 = 217,
// which still fits in a byte.
SecretBytes key() {
  SecretBytes k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i * 7);
  return k;
}

// Seals a plain text into the record form that profile_decrypt reads. The defaults give a note
// that opens; passing another user or label gives one that is sealed correctly but must not open
// as this user's away note.
json record_of(const std::string& plain, std::string_view user = kUser, std::string_view label = "away") {
  auto sealed = profile_seal(key(), 1, user, label, as_bytes(plain));
  return {{"awayCipher", messages::base64_text(*sealed)}};
}

TEST(AwayHours, TakeTwoDifferentClockTimesAndALeadingPlus) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"18:00-09:00", true}, {"9:05-17:30", true}, {"+9:00-17:+30", true}, {"00:00-23:59", true},
      {"09:00-09:00", false}, {"9:00-9:0", false},  {"24:00-09:00", false}, {"18:60-09:00", false},
      {"18:00", false},       {"18:00-", false},   {"1800-0900", false},   {"18:000-09:00", false},
      {"++9:00-10:00", false}, {"-9:00-10:00", false}, {"a:00-10:00", false},
  };
  // A plus is accepted before the hour and before the minutes, but not twice, and a minus is
  // refused. Start and end must differ, so 09:00-09:00 is no range.
  for (const auto& c : cases) EXPECT_EQ(away_hours_check(json(c.text)).has_value(), c.valid) << c.text;
  EXPECT_FALSE(away_hours_check(json(5)));
  // 23 * 60 + 59 = 1439, the last minute of a day. 24:00 would be 1440 and is refused.
  EXPECT_EQ(day_minutes_parse("+23:+59"), 1439);
}

TEST(AwayNote, IsReadFromTheSealedRecord) {
  const std::int64_t now = kMonday;
  // Without words there is no note, but a bad extra field only turns into null. Days are seven
  // bits: 255 is cut to 127, while 128 leaves none and gives null. The zone is kept only beside
  // hours or days, so it is null with 128 and an empty text when days are given without a zone. An
  // end of 0 or 2.5 counts as no end, but one equal to now has already passed.
  const struct {
    std::string plain;
    const char* note;  // nullptr: no note
  } cases[] = {
      {R"({"t":"  Out  "})", R"({"words":"Out","until":null,"hours":null,"days":null,"zone":null})"},
      {R"({"d":31,"h":"22:00-06:00","t":"Away","u":1704067200001,"z":"Europe/Berlin"})",
       R"({"words":"Away","until":1704067200001,"hours":"22:00-06:00","days":31,"zone":"Europe/Berlin"})"},
      {R"({"t":"Away","u":1704067200000})", nullptr},  // ran out now
      {R"({"t":"Away","u":0,"h":"09:00-09:00"})", R"({"words":"Away","until":null,"hours":null,"days":null,"zone":null})"},
      {R"({"t":"Away","u":2.5,"d":255})", R"({"words":"Away","until":null,"hours":null,"days":127,"zone":""})"},
      {R"({"t":"Away","d":128,"z":"UTC"})", R"({"words":"Away","until":null,"hours":null,"days":null,"zone":null})"},
      {R"({"t":"   "})", nullptr},
      {R"({"words":"Away"})", nullptr},
      {R"(["Away"])", nullptr},
      {R"(not json)", nullptr},
  };
  for (const auto& c : cases) {
    auto note = profile_decrypt(record_of(c.plain), key(), kUser, now);
    if (c.note == nullptr) {
      EXPECT_FALSE(note) << c.plain;
    } else {
      ASSERT_TRUE(note) << c.plain;
      // Comparing the text also pins the key order, which does not depend on the order in the
      // sealed note.
      EXPECT_EQ(note->dump(), c.note);
    }
  }
  const std::string words(200, 'w');
  EXPECT_EQ((*profile_decrypt(record_of(R"({"t":")" + words + R"("})"), key(), kUser, now))["words"],
            std::string(140, 'w'));
  // Another person's or label's note, no key, a cipher over 1024 characters: nothing.
  EXPECT_FALSE(profile_decrypt(record_of(R"({"t":"x"})", "3f2504e0-4f89-41d3-9a0c-0305e82c3302"), key(), kUser, now));
  EXPECT_FALSE(profile_decrypt(record_of(R"({"t":"x"})", kUser, "about"), key(), kUser, now));
  EXPECT_FALSE(profile_decrypt(record_of(R"({"t":"x"})"), std::nullopt, kUser, now));
  // The JSON around the words adds 8 bytes, making 768, and base64 turns those into 1024
  // characters. What the seal adds takes the text over the limit. Long words alone would just be
  // cut to 140, so the refusal comes from the cipher's length.
  const std::string long_words(760, 'w');
  const json big = record_of(R"({"t":")" + long_words + R"("})");
  ASSERT_GT(big["awayCipher"].get<std::string>().size(), kAwayCipherMax);
  EXPECT_FALSE(profile_decrypt(big, key(), kUser, now));
}

TEST(AwayNote, IsShownByItsEndDaysAndHoursInItsZone) {
  // Builds a note directly in the form that profile_decrypt returns, so the cases can also hold
  // values that reading would have dropped, such as equal hours.
  auto note = [](json until, json hours, json days, json zone) {
    return OJson{{"words", "x"}, {"until", until}, {"hours", hours}, {"days", days}, {"zone", zone}};
  };
  const std::int64_t saturday = kMonday + 5 * kDay;
  const std::int64_t sunday = kMonday + 6 * kDay;
  // The start counts and the end does not: 22:00-06:00 shows at minute 359 and not at 360. Day
  // bits begin with Monday as 1, so 31 is Monday to Friday and 64 is Sunday. With both set, one is
  // enough: Sunday noon shows by its day though outside 18:00-09:00, and Monday 08:59 shows by its
  // hours. An unknown or empty zone hides a note with hours instead of falling back to UTC, but
  // equal hours count as none and then need no zone.
  const struct {
    OJson note;
    std::int64_t at;
    bool shown;
  } cases[] = {
      {note(nullptr, nullptr, nullptr, nullptr), kMonday, true},
      {note(kMonday, nullptr, nullptr, nullptr), kMonday, false},
      {note(kMonday + 1, nullptr, nullptr, nullptr), kMonday, true},
      {note(nullptr, "22:00-06:00", nullptr, "UTC"), kMonday + 22 * 60 * kMinute, true},
      {note(nullptr, "22:00-06:00", nullptr, "UTC"), kMonday + 359 * kMinute, true},
      {note(nullptr, "22:00-06:00", nullptr, "UTC"), kMonday + 360 * kMinute, false},
      {note(nullptr, "22:00-06:00", nullptr, "UTC"), kMonday + 1319 * kMinute, false},
      {note(nullptr, nullptr, 31, "UTC"), kMonday + 12 * 60 * kMinute, true},
      {note(nullptr, nullptr, 31, "UTC"), saturday + 12 * 60 * kMinute, false},
      {note(nullptr, "18:00-09:00", 64, "UTC"), sunday + 12 * 60 * kMinute, true},
      {note(nullptr, "18:00-09:00", 64, "UTC"), kMonday + 12 * 60 * kMinute, false},
      {note(nullptr, "18:00-09:00", 64, "UTC"), kMonday + 539 * kMinute, true},
      {note(nullptr, "18:00-09:00", 64, "UTC"), kMonday + 540 * kMinute, false},
      // 08:30 UTC is 09:30 in Berlin in winter.
      {note(nullptr, "09:00-10:00", nullptr, "Europe/Berlin"), kMonday + 510 * kMinute, true},
      {note(nullptr, "09:00-10:00", nullptr, "UTC"), kMonday + 510 * kMinute, false},
      // Sunday 23:30 UTC is already Monday in Berlin.
      {note(nullptr, nullptr, 1, "Europe/Berlin"), sunday + 1410 * kMinute, true},
      {note(nullptr, nullptr, 1, "UTC"), sunday + 1410 * kMinute, false},
      {note(nullptr, "09:00-10:00", nullptr, "Mars/Base"), kMonday + 570 * kMinute, false},
      {note(nullptr, "09:00-10:00", nullptr, ""), kMonday + 570 * kMinute, false},
      {note(nullptr, "09:00-09:00", nullptr, "Mars/Base"), kMonday, true},
  };
  for (const auto& c : cases) EXPECT_EQ(away_shown_now(c.note, c.at), c.shown) << c.note.dump() << " at " << c.at;
}

TEST(LocalZone, ComesFromTzOrTheLocaltimeLinkAndNamesUtcSo) {
  // A TZ value goes before the link, and an empty one counts as unset. A leading colon and the
  // path up to the zoneinfo folder are dropped, so /usr/share/zoneinfo/Asia/Tokyo gives
  // Asia/Tokyo. Other names for UTC, such as Etc/Zulu, become "UTC". A rule text like CET-1CEST,
  // an unknown zone and a link outside zoneinfo give no name.
  const struct {
    const char* tz;
    std::optional<std::string> link;
    std::optional<std::string> name;
  } cases[] = {
      {"Europe/Berlin", std::nullopt, "Europe/Berlin"},
      {":America/New_York", "/usr/share/zoneinfo/Europe/Berlin", "America/New_York"},
      {"Etc/UTC", std::nullopt, "UTC"},
      {"UTC", std::nullopt, "UTC"},
      {"Etc/Zulu", std::nullopt, "UTC"},
      {"/usr/share/zoneinfo/Asia/Tokyo", std::nullopt, "Asia/Tokyo"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", std::nullopt, std::nullopt},
      {"Nowhere/Land", std::nullopt, std::nullopt},
      {nullptr, "/usr/share/zoneinfo/Europe/Paris", "Europe/Paris"},
      {"", "../usr/share/zoneinfo/Etc/UCT", "UTC"},
      {nullptr, "/etc/alternatives/fixed-offset", std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
  };
  // Streaming a null char pointer is not allowed, so the message puts a text in its place when TZ
  // is unset.
  for (const auto& c : cases) EXPECT_EQ(local_zone_name_of(c.tz, c.link), c.name) << (c.tz ? c.tz : "(no TZ)");
}

}  // namespace
}  // namespace melvok_desktop::people
