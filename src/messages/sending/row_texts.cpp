/*
 * Builds the English wording for call, notice and place rows out of a status and a compact text.
 * call_text splits its text at colons and commas; notice_text chooses by status and passes member
 * changes to members_text, which tries a sentence naming everybody before a general one. The small
 * parsers return none for malformed input, and each caller picks its own fallback: a call takes 0
 * seconds, a timer gives no notice, a place leaves its accuracy out.
 */
#include "messages/sending/row_texts.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "chat/names.hpp"
#include "chat/records.hpp"
#include "live/text.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::messages {

namespace {

// A whole text read as a decimal integer with an optional sign; none for anything else,
// including a value beyond the 64-bit range.
std::optional<std::int64_t> integer_read(std::string_view text) {
  // std::from_chars accepts a minus but no plus, so one plus is removed by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end must be reached, so "12a" and "5 " give none instead of 12 and 5.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A whole text read as a decimal number (an optional "+" allowed); none otherwise.
std::optional<double> number_read(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  // This also reads exponents, "inf" and "nan"; the range test in place_text keeps the last two
  // out.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A fixed-point number with `decimals` digits after the point, whatever the process locale.
std::string fixed(double value, int decimals) {
  char buffer[64];
  // Adding zero turns a negative zero into zero, so no "-0.000000" is written.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value + 0.0, std::chars_format::fixed,
                                          decimals);
  // Reached when the digits do not fit the buffer, as for 1e300, which needs 301 of them.
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

// The field number `index` (from 0) of a comma-separated text; none when it has fewer fields.
std::optional<std::string_view> field(std::string_view text, std::size_t index) {
  // Drops one field per round. For index 2 of "52.5,13.4,8,p" the rest is "8,p", and the cut at
  // the next comma gives "8".
  for (std::size_t i = 0; i < index; ++i) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    text.remove_prefix(comma + 1);
  }
  return text.substr(0, text.find(','));
}

// Needs at least one name, which member_change_named ensures by returning early on an empty list.
// Two names give "A and B", three give "A, B and C".
std::string names_joined(const std::vector<std::string>& names) {
  if (names.size() == 1) return names.front();
  std::string out;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  out += " and ";
  out += names.back();
  return out;
}

// "You" for the own user, else the shown name; none when that person has no shown name.
std::optional<std::string> person_named(const chat::History& history, const nlohmann::json& user,
                                        std::string_view own_user) {
  if (!user.is_string()) return std::nullopt;
  const auto& id = user.get_ref<const std::string&>();
  if (id == own_user) return "You";
  std::string name = chat::user_name_by_id(history, id);
  if (name.empty()) return std::nullopt;
  return name;
}

// The sentence of a member change that names its people; none when it cannot name them all.
std::optional<std::string> member_change_named(const chat::History& history, const nlohmann::json& change,
                                               const std::string& actor, std::string_view own_user) {
  const std::string* op = chat::text_at(change, "op");
  if (op == nullptr) return std::nullopt;
  const nlohmann::json& users = chat::object_get(change, "users");
  const auto listed = chat::records_of(users);
  // Needs no users, so it is settled before the list is looked at.
  if (*op == "perms") return actor + " changed the group settings";
  if (*op == "admin" || *op == "unadmin") {
    if (listed.empty()) return std::nullopt;
    const nlohmann::json& target = listed.front();
    if (*op == "admin") {
      const auto named = person_named(history, target, own_user);
      if (!named) return std::nullopt;
      return actor + " made " + *named + " an admin";
    }
    // Handled apart from person_named, whose "You" would give "You is no longer an admin".
    if (target.is_string() && target.get_ref<const std::string&>() == own_user) return "You are no longer an admin";
    const auto named = person_named(history, target, own_user);
    if (!named) return std::nullopt;
    return *named + " is no longer an admin";
  }
  if (*op == "add" || *op == "remove") {
    // A change that names nobody says nothing about who came or went.
    if (listed.empty()) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(listed.size());
    for (const nlohmann::json& user : listed) {
      auto named = person_named(history, user, own_user);
      // One person without a name gives up the whole sentence, so a partial list is not passed off
      // as the full one. members_text then uses its general wording.
      if (!named) return std::nullopt;
      names.push_back(std::move(*named));
    }
    return actor + (*op == "add" ? " added " : " removed ") + names_joined(names);
  }
  return std::nullopt;
}

std::string members_text(const chat::History& history, std::string_view text, bool outgoing,
                         std::string_view sender_name, std::string_view own_user) {
  const auto read = service::json_read(text);
  const nlohmann::json change = read ? read->value : nlohmann::json();
  const std::string someone = outgoing ? "You" : !sender_name.empty() ? std::string(sender_name) : "Someone";
  // Joining, leaving and creating give none here and are worded below. An add or remove that could
  // not name everybody falls through to the last line.
  if (auto named = member_change_named(history, change, someone, own_user)) return std::move(*named);
  // An unknown sender is "They" in the sentences below, but "Someone" in those that name other
  // people.
  const std::string they = outgoing ? "You" : !sender_name.empty() ? std::string(sender_name) : "They";
  const std::string* op = chat::text_at(change, "op");
  if (op != nullptr) {
    if (*op == "join") return they + " joined the group";
    if (*op == "leave") return they + " left the group";
    if (*op == "create") return they + " created the group";
  }
  return "The group's members changed";
}

}  // namespace

std::string call_duration(std::int64_t seconds) {
  // Minutes are not split into hours: 3725 seconds gives "62:05".
  const std::int64_t minutes = seconds / 60;
  // The remainder takes the sign of the dividend, so the absolute value avoids a second minus: -75
  // gives "-1:15".
  const std::int64_t rest = std::llabs(seconds % 60);
  std::string out = std::to_string(minutes);
  out += ':';
  if (rest < 10) out += '0';
  out += std::to_string(rest);
  return out;
}

CallText call_text(const chat::History& history, std::string_view status, std::string_view text, bool outgoing,
                   bool group) {
  // The text has the form media, seconds, people, divided by colons, and the later parts may be
  // absent. "video:75" gives the media "video", 75 seconds and no people part.
  const auto colon = text.find(':');
  const std::string_view media = text.substr(0, colon);
  const std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  const auto second = rest.find(':');
  // Missing or unreadable seconds count as 0, which the wording below treats as a call without a
  // duration.
  const std::int64_t s = integer_read(rest.substr(0, second)).value_or(0);
  // Media other than exactly "video" is worded as a voice call.
  const bool video = media == "video";
  const std::string word = video ? "video call" : "voice call";

  CallText out;
  if (group) {
    const std::string label = video ? "Group video call" : "Group call";
    // Returns before the people are read, so a missed group call carries no count or names.
    if (status == "call_missed") {
      out.text = "Missed group call";
      return out;
    }
    out.text = s > 0 ? label + " · " + call_duration(s) : label;
    if (second == std::string_view::npos) return out;
    std::string_view people = rest.substr(second + 1);
    while (true) {
      const auto comma = people.find(',');
      const std::string_view piece = people.substr(0, comma);
      if (live::uuid_check(piece)) {
        // Each valid id is counted, but only those with a known name are listed, so `names` can be
        // shorter than `people`. A repeated id counts again.
        ++out.people;
        std::string name = chat::user_name_by_id(history, piece);
        if (!name.empty()) out.names.push_back(std::move(name));
      }
      // Tested after the piece is handled, because the last piece has no comma behind it.
      if (comma == std::string_view::npos) break;
      people.remove_prefix(comma + 1);
    }
    return out;
  }

  if (status == "call_in") {
    out.text = s > 0 ? "Incoming " + word + " · " + call_duration(s) : "Incoming " + word;
  } else if (status == "call_out") {
    // Only an outgoing call without a duration says "no answer"; an incoming one just leaves the
    // time out.
    out.text = s >= 1 ? "Outgoing " + word + " · " + call_duration(s) : "Outgoing " + word + " · no answer";
  } else if (status == "call_missed") {
    out.text = "Missed " + word;
  } else if (status == "call_declined") {
    out.text = "Declined " + word;
  } else {
    // Another status falls back on the direction flag and shows no duration.
    out.text = (outgoing ? "Outgoing " : "Incoming ") + word;
  }
  return out;
}

std::optional<std::string> notice_text(const chat::History& history, std::string_view status, std::string_view text,
                                       bool outgoing, std::string_view sender_name, std::string_view own_user) {
  const std::string actor = outgoing ? "You" : !sender_name.empty() ? std::string(sender_name) : "They";
  if (status == "members") return members_text(history, text, outgoing, sender_name, own_user);
  if (status == "capture") {
    const bool recording = text == "rec";
    // The own user's sentences are written out in full, since "You" does not fit before "is
    // recording".
    if (outgoing) return recording ? "Your screen is being recorded or shared." : "You took a screenshot.";
    return actor + (recording ? " is recording or sharing the screen" : " took a screenshot");
  }
  if (status == "timer") {
    const auto seconds = integer_read(text);
    if (!seconds) return std::nullopt;
    // Only off and three lengths have wording: 86,400 seconds is one day, 604,800 is seven and
    // 7,776,000 is ninety. Another number gives no notice, just like unreadable text.
    switch (*seconds) {
      case 0: return actor + " turned disappearing messages off";
      case 86'400: return actor + " set messages to disappear after a day";
      case 604'800: return actor + " set messages to disappear after a week";
      case 7'776'000: return actor + " set messages to disappear after 90 days";
      default: return std::nullopt;
    }
  }
  if (status == "direct") {
    return actor + " turned \"Direct only\" " +
           (text == "1" ? "on: nothing of this chat goes through the server" : "off");
  }
  if (status == "rules_changed") return "The group's rules changed";
  // The text, when there is one, takes the place of the actor in the sentence.
  if (status == "number_changed") return (text.empty() ? actor : std::string(text)) + " changed their phone number";
  if (status == "commit_refused") return "A change that broke the group's rules was refused";
  if (status == "identity_changed") return "The security code with this contact changed";
  return std::nullopt;
}

RowPlace place_text(std::string_view geo, double latitude, double longitude) {
  RowPlace out;
  // The letter carries the sign, so the number is written without it: a latitude of -33.86 reads
  // "33.86000° S". Zero counts as N and E.
  out.label = fixed(std::fabs(latitude), 5) + "° " + (latitude < 0 ? "S" : "N") + ", " + fixed(std::fabs(longitude), 5) +
              "° " + (longitude < 0 ? "W" : "E");
  // With fewer than four fields this is an empty optional, which does not equal "p", so the
  // accuracy is tried instead. A place marked "p" ignores its accuracy field.
  if (field(geo, 3) == std::string_view("p")) {
    out.how = "Set by hand";
  } else if (const auto accuracy_field = field(geo, 2)) {
    const auto accuracy = number_read(*accuracy_field);
    if (accuracy && *accuracy > 0 && *accuracy < 100'000) {
      // Rounded to whole metres, so 12.6 reads "13 m". The range test above keeps the value small
      // enough for the cast.
      out.how = "Accurate to " + std::to_string(static_cast<std::int64_t>(std::round(*accuracy))) + " m";
    }
  }
  // Unlike the label, the link keeps the minus signs and has six decimals instead of five.
  out.link = std::string(kPlaceMapSite) + fixed(latitude, 6) + "," + fixed(longitude, 6);
  return out;
}

}  // namespace melvok_desktop::messages
