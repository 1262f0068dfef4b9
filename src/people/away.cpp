/*
 * Reads, judges and writes the away note, which travels encrypted inside the account record.
 * away_own fetches the record, opens it with the profile key from the history through
 * profile_decrypt, and lets away_shown_now decide whether the note applies at this moment;
 * away_set takes the reverse way and seals a new note. Both sides must agree on the short keys t,
 * u, h, d and z and on the user id and "away" label given to the cipher. Schedules are minutes of
 * the day and weekday bits, read in the note's own time zone.
 */
#include "people/away.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/clock.hpp"
#include "chat/ids.hpp"
#include "chat/names.hpp"
#include "chat/readers.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/sending/privacy.hpp"
#include "messages/sending/record_readers.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::people {
namespace {

using nlohmann::json;
using OJson = nlohmann::ordered_json;

// The largest version that survives the narrowing to 32 bits when away_set seals.
constexpr std::int64_t kKeyVersionMax = 4294967295;

bool utc_name(std::string_view name) {
  for (std::string_view n : {"UTC", "UCT", "Universal", "Zulu"}) {
    // Takes the bare name or the one behind "Etc/": "Etc/UTC" has 3 + 4 characters and leaves
    // "UTC" after the first four.
    if (name == n || (name.size() == n.size() + 4 && name.starts_with("Etc/") && name.substr(4) == n)) return true;
  }
  return false;
}

// A zone name the database holds, with the UTC names as "UTC".
std::optional<std::string> known_zone(std::string_view name) {
  if (utc_name(name)) return "UTC";
  // The clock call serves only as a probe: a name it can give no time for is no zone.
  if (name.empty() || name.size() > kZoneNameMax || !messages::zone_clock(name, 0)) return std::nullopt;
  return std::string(name);
}

// Gives none for anything but an integer, so 5.0 does not count. An unsigned value above INT64_MAX
// is capped, because the conversion would turn it negative and a far-off `u` would then read as no
// end at all.
std::optional<std::int64_t> integer_of(const json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return INT64_MAX;
    }
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<std::pair<int, int>> hours_of(const OJson& note) {
  auto h = note.find("hours");
  if (h == note.end() || !h->is_string()) return std::nullopt;
  const std::string& text = h->get_ref<const std::string&>();
  auto valid = away_hours_check(json(text));
  if (!valid) return std::nullopt;
  const auto hyphen = text.find('-');
  // Both halves passed away_hours_check just above, so the parsed values can be dereferenced.
  // "22:00-06:30" gives 1320 and 390.
  return std::pair{*day_minutes_parse(std::string_view(text).substr(0, hyphen)),
                   *day_minutes_parse(std::string_view(text).substr(hyphen + 1))};
}

std::string status_text(std::uint16_t status) { return std::to_string(status); }

}  // namespace

// Each part is one or two digits, with a leading plus allowed, so "9:05", "+9:05" and "9:5" all
// give 9 * 60 + 5 = 545. "24:00" is refused, and so are blanks and a third part.
std::optional<int> day_minutes_parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view part, int below) -> std::optional<int> {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty() || part.size() > 2) return std::nullopt;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v >= below) return std::nullopt;
    return v;
  };
  const auto hour = number(text.substr(0, colon), 24);
  const auto minute = number(text.substr(colon + 1), 60);
  if (!hour || !minute) return std::nullopt;
  return *hour * 60 + *minute;
}

std::optional<std::string> away_hours_check(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  const auto hyphen = text.find('-');
  if (hyphen == std::string::npos) return std::nullopt;
  const auto from = day_minutes_parse(std::string_view(text).substr(0, hyphen));
  const auto to = day_minutes_parse(std::string_view(text).substr(hyphen + 1));
  // Equal ends are refused, since a span such as "08:00-08:00" could mean no time or the whole
  // day.
  if (!from || !to || *from == *to) return std::nullopt;
  return text;
}

std::optional<std::pair<int, int>> zoned_weekday_minute(std::string_view zone, std::int64_t at_ms) {
  auto t = messages::zone_clock(zone, at_ms);
  if (!t) return std::nullopt;
  return std::pair{t->weekday, t->minutes};
}

std::optional<std::string> local_zone_name_of(const char* tz, const std::optional<std::string>& localtime_target) {
  // A TZ that is set decides alone: if it names no known zone the result is none, and the link is
  // not tried.
  if (tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.starts_with(':')) name.remove_prefix(1);
    // A path into the zone database names its zone; anything else must be a zone's name.
    if (auto at = name.find("zoneinfo/"); at != std::string_view::npos) name.remove_prefix(at + 9);
    return known_zone(name);
  }
  if (!localtime_target) return std::nullopt;
  const std::string& target = *localtime_target;
  const auto at = target.find("zoneinfo/");
  if (at == std::string::npos) return std::nullopt;
  // Skips the nine characters of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Berlin" becomes
  // "Europe/Berlin".
  return known_zone(std::string_view(target).substr(at + 9));
}

std::optional<std::string> local_zone_name() {
  std::optional<std::string> target;
  std::error_code ec;
  auto link = std::filesystem::read_symlink("/etc/localtime", ec);
  // When the path is no symbolic link the read fails and only TZ can name the zone.
  if (!ec) target = link.string();
  return local_zone_name_of(std::getenv("TZ"), target);
}

std::optional<OJson> profile_decrypt(const json& record, const std::optional<SecretBytes>& key,
                                     std::string_view user_id, std::int64_t now_ms) {
  if (!record.is_object()) return std::nullopt;
  auto cipher = record.find("awayCipher");
  // The length is limited before any decoding or decryption is spent on the text.
  if (cipher == record.end() || !cipher->is_string() || cipher->get_ref<const std::string&>().size() > kAwayCipherMax) {
    return std::nullopt;
  }
  auto sealed = messages::base64_strict(cipher->get_ref<const std::string&>());
  if (!sealed || !key) return std::nullopt;
  auto opened = profile_open(*key, user_id, "away", *sealed);
  if (!opened) return std::nullopt;
  // Parsed without exceptions; broken text gives a discarded value, which the object test below
  // turns into none.
  const json plain = json::parse(opened->plaintext.begin(), opened->plaintext.end(), nullptr, false);
  // Wipes the decrypted buffer as soon as it is parsed, ahead of the returns below.
  melvok_crypto::primitives::secure_zero(opened->plaintext);
  if (!plain.is_object()) return std::nullopt;
  auto t = plain.find("t");
  if (t == plain.end() || !t->is_string()) return std::nullopt;
  const std::string words = chat::text_cut(messages::text_trim(t->get_ref<const std::string&>()), kAwayWordsMax);
  if (words.empty()) return std::nullopt;
  std::optional<std::int64_t> until;
  if (auto u = plain.find("u"); u != plain.end()) {
    // Zero or a negative number means no end; an end at or before `now_ms` drops the whole note.
    if (auto v = integer_of(*u); v && *v > 0) {
      if (*v <= now_ms) return std::nullopt;  // run out
      until = v;
    }
  }
  const auto hours = away_hours_check(plain.value("h", json()));
  std::int64_t days = 0;
  if (auto d = plain.find("d"); d != plain.end()) {
    // Keeps the seven weekday bits: 130 & 127 leaves 2.
    if (auto v = integer_of(*d)) days = *v & 127;
  }
  OJson note = OJson::object();
  note["words"] = words;
  note["until"] = until ? OJson(*until) : OJson(nullptr);
  note["hours"] = hours ? OJson(*hours) : OJson(nullptr);
  note["days"] = days != 0 ? OJson(days) : OJson(nullptr);
  if (hours || days != 0) {
    auto z = plain.find("z");
    note["zone"] = z != plain.end() && z->is_string() ? chat::text_cut(z->get_ref<const std::string&>(), kZoneNameMax)
                                                      : std::string();
  } else {
    note["zone"] = nullptr;
  }
  return note;
}

// A note without a schedule shows until its end. With one, a marked weekday shows all day, and on
// the other days the hours decide; a zone that cannot be read hides the note.
bool away_shown_now(const OJson& note, std::int64_t now_ms) {
  if (!note.is_object()) return false;
  if (auto u = note.find("until"); u != note.end() && u->is_number_integer() && now_ms >= u->get<std::int64_t>()) {
    return false;
  }
  const auto hours = hours_of(note);
  std::int64_t days = 0;
  if (auto d = note.find("days"); d != note.end() && d->is_number_integer()) days = d->get<std::int64_t>() & 127;
  // Decided before the zone is looked at, because a note without a schedule carries none.
  if (!hours && days == 0) return true;
  auto z = note.find("zone");
  const std::string zone = z != note.end() && z->is_string() ? z->get<std::string>() : std::string();
  const auto at = zoned_weekday_minute(zone, now_ms);
  if (!at) return false;
  const auto [weekday, minute] = *at;
  if ((days >> weekday) & 1) return true;
  if (!hours) return false;
  const auto [from, to] = *hours;
  if (from < to) return from <= minute && minute < to;
  // The span runs over midnight: from 1320 to 390, minute 1380 and minute 60 are inside, 600 is
  // not.
  return minute >= from || minute < to;
}

Result<OJson> away_own(const DataLayout& layout, const service::KeyStore& keys) {
  auto own = chat::own_user_id(keys);
  if (!own) return fail("not linked");
  auto me = service::api_call(layout.root(), keys, "GET", "/me");
  if (!me) return fail(me.error());
  if (me->status != 200) return fail("the server did not answer (" + status_text(me->status) + ")");
  auto history = messages::history_load(layout, keys);
  if (!history) return fail(history.error());
  const auto key = profile_key_of(*history, *own);
  // One reading serves both the expiry test and `shown`, so the two cannot disagree about the
  // time.
  const std::int64_t now = clock().wall_ms();
  auto note = profile_decrypt(me->body, key, *own, now);
  // Null covers every case without a readable note: none set, no key, failed decryption or an end
  // that has passed.
  if (!note) return OJson(nullptr);
  (*note)["shown"] = away_shown_now(*note, now);
  return std::move(*note);
}

Status away_set(const DataLayout& layout, const service::KeyStore& keys, const std::optional<std::string>& words,
                std::optional<std::int64_t> until, const std::optional<std::string>& hours,
                std::optional<std::int64_t> days) {
  const std::string text = words ? chat::text_cut(messages::text_trim(*words), kAwayWordsMax) : std::string();
  json body;
  // Clearing needs neither key nor history, so it works where writing a note would fail.
  if (text.empty()) {
    body = {{"awayCipher", nullptr}};
  } else {
    auto own = chat::own_user_id(keys);
    if (!own) return fail("not linked");
    auto history = messages::history_load(layout, keys);
    if (!history) return fail(history.error());
    auto key = profile_key_of(*history, *own);
    if (!key) return fail("no_profile_key");
    std::int64_t version = 0;
    if (auto users = history->find("users"); users != history->end()) {
      if (const json* entry = chat::json_find_by_id(*own, *users)) {
        if (auto v = entry->find("keyVersion"); v != entry->end()) version = integer_of(*v).value_or(0);
      }
    }
    // A missing entry or version stays 0 and is refused here, which also keeps the cast at sealing
    // within range.
    if (version < 1 || version > kKeyVersionMax) return fail("no_profile_key");
    json note = {{"t", text}};  // the keys come out in ascending order
    if (until && clock().wall_ms() < *until) note["u"] = *until;
    const std::int64_t day_bits = days.value_or(0) & 127;
    const auto valid_hours = hours ? away_hours_check(json(*hours)) : std::nullopt;
    if (valid_hours) note["h"] = *valid_hours;
    if (day_bits != 0) note["d"] = day_bits;
    // Hours and days mean nothing without a zone, so a schedule fails when this machine's zone is
    // unknown, while a plain note does not need one.
    if (valid_hours || day_bits != 0) {
      auto zone = local_zone_name();
      if (!zone) return fail("no_time_zone");
      note["z"] = *zone;
    }
    const std::string plain = note.dump();
    auto sealed = profile_seal(*key, static_cast<std::uint32_t>(version), *own, "away",
                               melvok_crypto::primitives::as_bytes(plain));
    if (!sealed) return fail(sealed.error());
    // The version sent beside the text is the one it was sealed with.
    body = {{"awayCipher", messages::base64_text(*sealed)}, {"keyVersion", version}};
  }
  auto answer = service::api_call(layout.root(), keys, "PUT", "/me/away", &body);
  if (!answer) return fail(answer.error());
  if (answer->status == 200 || answer->status == 204) return {};
  if (answer->body.is_object()) {
    auto code = answer->body.find("code");
    // Passed on as a word of its own, so the caller can tell an outdated key from other refusals.
    if (code != answer->body.end() && *code == "key_version_mismatch") return fail("key_version_mismatch");
  }
  return fail("the server did not keep the note (" + status_text(answer->status) + ")");
}

}  // namespace melvok_desktop::people
