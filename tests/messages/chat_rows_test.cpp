// The rows of the chat pane built from a small history: which records become rows and of which
// kind, the call, notice and place sentences, the reactions grouped onto their messages, the
// checks of pictures, links and file names, the order of the rows and of every row's keys.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "messages/sending/record_readers.hpp"
#include "messages/sending/row_texts.hpp"
#include "messages/sending/rows.hpp"

namespace mm = melvok_desktop::messages;
using nlohmann::json;
using Row = mm::Row;

namespace {

// Fixed ids in UUID form, so that rows can be compared with literal text. kOtherChat is in no
// conversation that history_with builds; it serves for records and reactions that must stay out of
// the rows of kChat.
const std::string kChat = "c0000000-0000-4000-8000-000000000001";
const std::string kGroup = "c0000000-0000-4000-8000-000000000002";
const std::string kOtherChat = "c0000000-0000-4000-8000-000000000003";
// The viewer in every test, and on purpose no entry in the users list of history_with. Own entries
// therefore show an empty name and tone 0 in the rows, while the notice sentences say "You".
const std::string kMe = "a0000000-0000-4000-8000-00000000000a";
const std::string kBob = "b0000000-0000-4000-8000-00000000000b";
const std::string kCara = "c0000000-0000-4000-8000-00000000000c";
const std::string kNameless = "d0000000-0000-4000-8000-00000000000d";  // known, without a name
const std::string kStranger = "e0000000-0000-4000-8000-00000000000e";  // not known at all

// The default creation time of a record. Several tests compare whole dumped rows that spell this
// number out, such as 1700000000000 and, one day later, 1700086400000, so a change here means
// changing those literals too.
constexpr std::int64_t kAt = 1'700'000'000'000;
// The default "now", one minute after kAt. It lies after the creation time of each record below,
// and the expiry cases are placed exactly on it and one millisecond past it.
constexpr std::int64_t kNow = kAt + 60'000;

// A JPEG picture's first bytes in standard Base64, and a PNG's.
const std::string kJpeg = "/9j/AAAA";
// Well-formed Base64, but not of a JPEG. It is the picture the checks have to refuse because of
// its content and not because of its encoding.
const std::string kPng = "iVBORw0KGgo=";

// Builds the smallest history the row builder needs: one direct chat with Bob, one group and three
// known users. The keys of `chat_extra` are merged into both conversations, so a clearing time or
// a list of pinned ids applies to whichever of the two is asked for. Bob is named by `displayName`
// and Cara by `alias`, so both ways of finding a name are used.
json history_with(const json& messages, const json& reactions = json::array(), const json& chat_extra = json::object()) {
  json direct = {{"id", kChat}, {"kind", "direct"}, {"peerUserId", kBob}};
  direct.update(chat_extra);
  json group = {{"id", kGroup}, {"kind", "group"}};
  group.update(chat_extra);
  return {
      {"conversations", json::array({direct, group})},
      {"users", json::array({
                    {{"id", kBob}, {"displayName", "Bob"}, {"nameTone", 3}},
                    {{"id", kCara}, {"alias", "Cara"}, {"nameTone", 5}},
                    {{"id", kNameless}},
                })},
      {"messages", messages},
      {"reactions", reactions},
  };
}

// A received text record of Bob's in the chat; `fields` are set over it (null removes a key).
json record(const std::string& id, const json& fields = json::object(), const std::string& chat = kChat) {
  // The defaults make a record that shows as a plain text row by itself. A case that wants no text
  // must therefore say so with an empty string or null, or "hello" is still there as something to
  // show.
  json r = {{"id", id},         {"conversationId", chat}, {"senderUserId", kBob},
            {"createdAt", kAt}, {"status", "received"},  {"text", "hello"}};
  for (const auto& [key, value] : fields.items()) {
    // Null stands for "take the key away", which is how the missing text and missing time cases
    // are made. A record that holds a real JSON null cannot be built through this helper.
    if (value.is_null()) {
      r.erase(key);
    } else {
      r[key] = value;
    }
  }
  return r;
}

// Passes the time in instead of reading a clock, so that the results do not depend on when the
// test runs. The viewer is fixed to kMe.
std::vector<mm::Row> rows_of(const json& history, const std::string& chat = kChat, std::int64_t now = kNow) {
  return mm::chat_rows_build(history, chat, now, kMe);
}

// The one row a single record makes in its chat, or none.
std::optional<mm::Row> one_row(json r, const std::string& chat = kChat) {
  // Replaces the chat set by record(), whose default is kChat. Without this a record asked for in
  // kGroup would be filed under the direct chat and give no row.
  r["conversationId"] = chat;
  auto rows = rows_of(history_with(json::array({r})), chat);
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used in
  // a function that returns one. With too many rows the test is marked as failed and the first row
  // is still handed back. Callers must check the optional before they dereference it.
  EXPECT_LE(rows.size(), 1u);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

// Keeps the order of the rows, so that comparing the result with a vector checks both which
// records were listed and in what order.
std::vector<std::string> ids_of(const std::vector<mm::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row["id"].get<std::string>());
  return out;
}

// For tests that depend on the service clock. The offset is set by a free function and stays set
// after the test that changed it, so the destructor puts it back to 0. GoogleTest destroys the
// fixture after each test, also when an ASSERT left the test early, so later tests do not inherit
// the offset.
class ServiceOffset : public ::testing::Test {
 protected:
  ~ServiceOffset() override { melvok_desktop::set_service_clock_offset(0); }
};

}  // namespace

TEST(ChatRowTexts, CallRows) {
  // Three user ids with the unknown one in the middle: all three count as people on the call, but
  // only Bob and Cara can be named.
  const std::string people = kBob + "," + kStranger + "," + kCara;
  struct Case {
    std::string status, text;
    bool outgoing, group;
    std::string shown;
    std::int64_t count;
    std::vector<std::string> names;
  };
  // The text reads as kind, seconds and, in a group, user ids, split by colons. Seconds that are
  // zero, negative, followed by letters or too big for the integer count as no duration: an
  // outgoing call then says "no answer", an incoming one just drops the time. A single plus sign
  // is accepted, "+-7" is not. The kind is matched by case, so "Video" reads as voice. Missed,
  // declined and busy calls never show a time, even when one is stored, and a missed group call
  // drops its people too.
  const std::vector<Case> cases = {
      {"call_out", "voice:0", true, false, "Outgoing voice call · no answer", 0, {}},
      {"call_out", "voice:-3", true, false, "Outgoing voice call · no answer", 0, {}},
      {"call_out", "voice:x", true, false, "Outgoing voice call · no answer", 0, {}},
      {"call_out", "voice:+7", true, false, "Outgoing voice call · 0:07", 0, {}},
      {"call_out", "voice:+-7", true, false, "Outgoing voice call · no answer", 0, {}},
      {"call_in", "voice:12abc", false, false, "Incoming voice call", 0, {}},
      {"call_in", "voice:99999999999999999999", false, false, "Incoming voice call", 0, {}},
      {"call_out", "voice:750", true, false, "Outgoing voice call · 12:30", 0, {}},
      {"call_in", "video:185", false, false, "Incoming video call · 3:05", 0, {}},
      {"call_in", "video:4500", false, false, "Incoming video call · 75:00", 0, {}},
      {"call_in", "video", false, false, "Incoming video call", 0, {}},
      {"call_in", "Video:20", false, false, "Incoming voice call · 0:20", 0, {}},
      {"call_in", "voice:0", false, false, "Incoming voice call", 0, {}},
      {"call_missed", "video:30", false, false, "Missed video call", 0, {}},
      {"call_declined", "voice:0", false, false, "Declined voice call", 0, {}},
      {"call_busy", "voice:12", true, false, "Outgoing voice call", 0, {}},
      {"call_busy", "video:12", false, false, "Incoming video call", 0, {}},
      // In a group the listed people count when they are user ids; names only when known.
      {"call_in", "voice:65:" + people, false, true, "Group call · 1:05", 3, {"Bob", "Cara"}},
      {"call_out", "video:0:" + kCara + ",not-an-id,," + kNameless, true, true, "Group video call", 2, {"Cara"}},
      {"call_in", "voice:65", false, true, "Group call · 1:05", 0, {}},
      {"call_missed", "voice:65:" + people, false, true, "Missed group call", 0, {}},
  };
  for (const auto& c : cases) {
    // The checks in the loop fail on the same line for each case, so the trace names the case in
    // the failure message.
    SCOPED_TRACE(c.status + " " + c.text + (c.group ? " in a group" : ""));
    const auto row = one_row(record("call-1", {{"status", c.status}, {"text", c.text}, {"outgoing", c.outgoing}}),
                             c.group ? kGroup : kChat);
    // Stops the whole test and not only this case, since the lines below dereference the optional.
    // Cases after a missing row are not run.
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["kind"], "call");
    EXPECT_EQ((*row)["text"], c.shown);
    EXPECT_EQ((*row)["call_people"], c.count);
    // Turns the vector into a JSON array first, so that an empty list is compared as [] and not as
    // null.
    EXPECT_EQ((*row)["call_names"], Row(c.names));
    // A call row is no person's message: no status word, no rights.
    EXPECT_EQ((*row)["status"], "");
    EXPECT_EQ((*row)["can_unsend"], false);
  }
}

TEST(ChatRowTexts, CallDurations) {
  // Minutes are not carried over into hours: 4500 s is 75 minutes and shows as 75:00, and 360,061
  // s is 6001 × 60 + 1 and shows as 6001:01. Seconds are padded to two digits, minutes are not.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {7, "0:07"}, {60, "1:00"}, {750, "12:30"}, {4500, "75:00"}, {360'061, "6001:01"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(mm::call_duration(seconds), text) << seconds;
}

TEST(ChatRowTexts, NoticeRows) {
  // A membership notice keeps its operation and user ids as JSON text inside the record's text,
  // hence the dump. A braced single id such as {kMe} becomes an array of one element here.
  auto members = [](const std::string& op, const json& users) {
    return json({{"op", op}, {"users", users}}).dump();
  };
  struct Case {
    std::string status, text;
    bool outgoing;
    std::string sender;
    std::optional<std::string> shown;  // none: no row
  };
  // A sender without a name is "Someone" in the settings and add sentences and "They" in the
  // leave, capture, timer, direct and number ones. If one listed person has no name, the whole
  // sentence falls back to "The group's members changed": Cara is not named alone when kNameless
  // was added with her. An empty add list, an unknown operation and text that is no JSON end in
  // the same fallback. A timer has a sentence for off, a day, a week and 90 days (7,776,000 /
  // 86,400 = 90); 3600 or a word gives no row.
  const std::vector<Case> cases = {
      {"members", members("perms", json::array()), false, kNameless, "Someone changed the group settings"},
      {"members", members("perms", json::array()), false, kStranger, "Someone changed the group settings"},
      {"members", members("perms", json::array()), false, kBob, "Bob changed the group settings"},
      {"members", members("perms", json::array()), true, kMe, "You changed the group settings"},
      {"members", members("admin", {kMe}), false, kBob, "Bob made You an admin"},
      {"members", members("admin", {kCara}), true, kMe, "You made Cara an admin"},
      {"members", members("admin", {kNameless}), false, kBob, "The group's members changed"},
      {"members", members("unadmin", {kMe}), false, kBob, "You are no longer an admin"},
      {"members", members("unadmin", {kCara}), false, kBob, "Cara is no longer an admin"},
      {"members", members("unadmin", {kStranger}), false, kBob, "The group's members changed"},
      {"members", members("add", {kCara}), false, kBob, "Bob added Cara"},
      {"members", members("add", {kCara, kMe}), false, kBob, "Bob added Cara and You"},
      {"members", members("add", {kCara, kBob, kMe}), false, kNameless, "Someone added Cara, Bob and You"},
      {"members", members("remove", {kCara}), true, kMe, "You removed Cara"},
      {"members", members("add", {kCara, kNameless}), false, kBob, "The group's members changed"},
      {"members", members("add", json::array()), false, kBob, "The group's members changed"},
      {"members", members("join", json::array()), false, kBob, "Bob joined the group"},
      {"members", members("leave", {kNameless}), false, kNameless, "They left the group"},
      {"members", members("create", json::array()), true, kMe, "You created the group"},
      {"members", members("rename", json::array()), false, kBob, "The group's members changed"},
      {"members", "not json", false, kBob, "The group's members changed"},
      {"capture", "rec", true, kMe, "Your screen is being recorded or shared."},
      {"capture", "shot", true, kMe, "You took a screenshot."},
      {"capture", "rec", false, kBob, "Bob is recording or sharing the screen"},
      {"capture", "shot", false, kNameless, "They took a screenshot"},
      {"capture", "", false, kStranger, "They took a screenshot"},
      {"timer", "0", false, kBob, "Bob turned disappearing messages off"},
      {"timer", "86400", true, kMe, "You set messages to disappear after a day"},
      {"timer", "604800", false, kNameless, "They set messages to disappear after a week"},
      {"timer", "7776000", false, kBob, "Bob set messages to disappear after 90 days"},
      {"timer", "3600", false, kBob, std::nullopt},
      {"timer", "day", false, kBob, std::nullopt},
      {"direct", "1", true, kMe, "You turned \"Direct only\" on: nothing of this chat goes through the server"},
      {"direct", "0", false, kNameless, "They turned \"Direct only\" off"},
      {"rules_changed", "", false, kBob, "The group's rules changed"},
      {"number_changed", "+44 20 7946 0000", false, kBob, "+44 20 7946 0000 changed their phone number"},
      {"number_changed", "", false, kBob, "Bob changed their phone number"},
      {"number_changed", "", false, kNameless, "They changed their phone number"},
      {"commit_refused", "", false, kBob, "A change that broke the group's rules was refused"},
      {"identity_changed", "", false, kBob, "The security code with this contact changed"},
      {"new_device", "", false, kBob, std::nullopt},
      {"mystery", "", false, kBob, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " " + c.text);
    // All notices are filed in the group, also those about a single contact. The sender is set for
    // each case because the name in the sentence comes from it, and `outgoing` has to agree with
    // it for the "You" forms.
    const auto row = one_row(record("notice-1", {{"status", c.status},
                                                 {"text", c.text},
                                                 {"outgoing", c.outgoing},
                                                 {"senderUserId", c.sender}}),
                             kGroup);
    // An absent sentence means that the record must not be listed at all, which is stricter than a
    // row with empty text. The `continue` also keeps the code below from dereferencing the empty
    // optional.
    if (!c.shown) {
      EXPECT_FALSE(row);
      continue;
    }
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["kind"], "notice");
    EXPECT_EQ((*row)["text"], *c.shown);
  }
}

TEST(ChatRowTexts, Places) {
  // Taken from the constant the row builder's side declares, so the expected links follow it when
  // the map address changes.
  const std::string site(mm::kPlaceMapSite);
  struct Case {
    std::string geo, label, how, link;
  };
  // The geo text is latitude, longitude, then optionally the accuracy in metres and a flag. The
  // label has five decimals without a sign, because the letter carries the direction; the link has
  // six decimals and keeps the sign. Accuracy rounds halves up: 12.5 gives 13 and 2.5 gives 3,
  // where rounding to even would give 12 and 2. 99999.4 is still shown, while 100000, a negative
  // number or a word leaves the sentence empty. The flag "p" wins over the accuracy, and "x" is
  // ignored. In the last case both numbers round to zero, and neither may appear as "-0".
  const std::vector<Case> cases = {
      {"48.8,-2.35,12.5", "48.80000° N, 2.35000° W", "Accurate to 13 m", site + "48.800000,-2.350000"},
      {"48.8,-2.35,0,p", "48.80000° N, 2.35000° W", "Set by hand", site + "48.800000,-2.350000"},
      {"-33.5,151.25", "33.50000° S, 151.25000° E", "", site + "-33.500000,151.250000"},
      {"10,20,2.5", "10.00000° N, 20.00000° E", "Accurate to 3 m", site + "10.000000,20.000000"},
      {"10,20,99999.4", "10.00000° N, 20.00000° E", "Accurate to 99999 m", site + "10.000000,20.000000"},
      {"10,20,100000", "10.00000° N, 20.00000° E", "", site + "10.000000,20.000000"},
      {"10,20,-4", "10.00000° N, 20.00000° E", "", site + "10.000000,20.000000"},
      {"10,20,about", "10.00000° N, 20.00000° E", "", site + "10.000000,20.000000"},
      {"10,20,5,x", "10.00000° N, 20.00000° E", "Accurate to 5 m", site + "10.000000,20.000000"},
      {"-0.0,0.0000004", "0.00000° N, 0.00000° E", "", site + "0.000000,0.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.geo);
    const auto row = one_row(record("place-1", {{"text", ""}, {"geo", c.geo}}));
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["kind"], "place");
    EXPECT_EQ((*row)["place"]["label"], c.label);
    EXPECT_EQ((*row)["place"]["how"], c.how);
    EXPECT_EQ((*row)["place"]["link"], c.link);
  }
  // The card's keys in their order.
  const auto row = one_row(record("place-1", {{"text", ""}, {"geo", "1,2"}}));
  ASSERT_TRUE(row);
  // Comparing the dumped text pins the order of the keys as well as their values, which a look-up
  // key by key would not notice.
  EXPECT_EQ((*row)["place"].dump(),
            R"({"label":"1.00000° N, 2.00000° E","how":"","link":")" + site + R"(1.000000,2.000000"})");
}

TEST(ChatRows, KindOfRecord) {
  // Attachment and contact card are stored in the record as JSON text, so the cases dump them. The
  // card's name has 130 characters, to go past the cut checked after the loop.
  const json attachment = {{"id", "f1"}, {"key", "k"}, {"mime", "application/pdf"}, {"name", "a.pdf"}, {"size", 10}};
  const json card = {{"name", std::string(130, 'n')}};
  struct Case {
    std::string what;
    json fields;
    std::optional<std::string> kind;  // none: no row
  };
  // Pins the order of precedence: a file goes before a contact, a contact before a place. What
  // happens to broken parts differs. An unreadable contact or a place out of range (latitude 91)
  // falls back to the text if there is any. An unreadable attachment gives no row at all, even
  // though the default text "hello" is still in the record. A record with an unknown status is
  // listed only if its id has the form of a message key: user id, time and number joined by
  // colons.
  const std::vector<Case> cases = {
      {"plain text", json::object(), "text"},
      {"empty text alone", {{"text", ""}}, std::nullopt},
      {"text missing", {{"text", nullptr}}, std::nullopt},
      {"attachment and contact", {{"attachment", attachment.dump()}, {"contact", card.dump()}}, "file"},
      {"contact and place", {{"contact", card.dump()}, {"geo", "1,2"}}, "contact"},
      {"attachment that yields no file", {{"attachment", "not json"}}, std::nullopt},
      {"attachment that is no object", {{"attachment", "17"}}, std::nullopt},
      {"place beyond range, with text", {{"geo", "91,0"}}, "text"},
      {"place beyond range, no text", {{"geo", "91,0"}, {"text", ""}}, std::nullopt},
      {"sticker", {{"sticker", "pack_1/wave"}, {"text", ""}}, "sticker"},
      {"contact that is no JSON, with text", {{"contact", "{"}}, "text"},
      {"unknown status with a message key", {{"status", "odd"}, {"id", kBob + ":1700000000000:-12345"}}, "text"},
      {"unknown status without a message key", {{"status", "odd"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto row = one_row(record("m1", c.fields));
    if (!c.kind) {
      EXPECT_FALSE(row);
      continue;
    }
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["kind"], *c.kind);
  }
  // The contact row's text is the card's name cut to 100 characters.
  const auto contact = one_row(record("m1", {{"contact", card.dump()}}));
  ASSERT_TRUE(contact);
  EXPECT_EQ((*contact)["text"], std::string(100, 'n'));
  // A sticker whose reference fails the check is still listed, without its reference.
  for (const auto& [ref, shown] : std::vector<std::pair<std::string, Row>>{
           {"pack_1/wave", "pack_1/wave"}, {"Pack/wave", nullptr}, {"../../x", nullptr}, {"pack/", nullptr}}) {
    const auto row = one_row(record("m1", {{"sticker", ref}, {"text", ""}}));
    ASSERT_TRUE(row) << ref;
    EXPECT_EQ((*row)["kind"], "sticker") << ref;
    // The expected nullptr is a JSON null, so the key has to be present with no value. This keeps
    // a refused reference apart from an empty one.
    EXPECT_EQ((*row)["sticker"], shown) << ref;
  }
}

TEST(ChatRows, OwnStatusWords) {
  // "uploading" is shown as "sending". The statuses from "seen" on have no word of their own for
  // an own message and come out as "sent".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sending", "sending"}, {"uploading", "sending"}, {"sent", "sent"},       {"delivered", "delivered"},
      {"read", "read"},       {"failed", "failed"},     {"scheduled", "scheduled"}, {"seen", "sent"},
      {"nearby", "sent"},     {"read_local", "sent"},   {"received", "sent"},
  };
  for (const auto& [stored, shown] : cases) {
    const auto row = one_row(record("m1", {{"status", stored}, {"outgoing", true}, {"senderUserId", kMe}}));
    ASSERT_TRUE(row) << stored;
    EXPECT_EQ((*row)["status"], shown) << stored;
    // Only a scheduled message cannot be unsent. One that is still sending or has failed can be.
    EXPECT_EQ((*row)["can_unsend"], stored != "scheduled") << stored;
    // Somebody else's message has no status word, whatever its record says.
    const auto incoming = one_row(record("m1", {{"status", stored}}));
    ASSERT_TRUE(incoming) << stored;
    EXPECT_EQ((*incoming)["status"], "") << stored;
    EXPECT_EQ((*incoming)["can_unsend"], false) << stored;
  }
}

TEST(ChatRows, ScheduledTime) {
  // Only a whole number that is not negative counts as a time. A negative one, a fraction and a
  // `held` that is no object all read as 0, and the last must not throw. Unlike attachment or
  // link, `held` is stored as a JSON value and not as text.
  const std::vector<std::pair<json, std::int64_t>> cases = {
      {{{"deviceAt", kAt + 5'000}, {"sid", "s1"}}, kAt + 5'000},
      {{{"deviceAt", -1}}, 0},
      {{{"deviceAt", 1.5}}, 0},
      {"not an object", 0},
  };
  for (const auto& [held, shown] : cases) {
    const auto row = one_row(record("m1", {{"status", "scheduled"}, {"outgoing", true}, {"held", held}}));
    ASSERT_TRUE(row) << held.dump();
    EXPECT_EQ((*row)["scheduled_for"], shown) << held.dump();
  }
  // Only a scheduled record has a planned time.
  const auto sent = one_row(record("m1", {{"status", "sent"}, {"outgoing", true}, {"held", {{"deviceAt", kAt}}}}));
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["scheduled_for"], 0);
}

TEST(ChatRows, ReactionsGroupedOntoTheirMessages) {
  // m2 is one millisecond younger than m1, which fixes the order of the rows and lets the checks
  // below use the indexes 0 and 1.
  const json messages = json::array({record("m1"), record("m2", {{"createdAt", kAt + 1}})});
  // Stored out of time order on purpose: the later reaction of the same emoji comes first.
  const json reactions = json::array({
      {{"messageId", "m1"}, {"userId", kCara}, {"conversationId", kChat}, {"emoji", "👍"}, {"at", kAt + 30}},
      {{"messageId", "m1"}, {"userId", kMe}, {"conversationId", kChat}, {"emoji", "👍"}, {"at", kAt + 10}},
      {{"messageId", "m1"}, {"userId", kBob}, {"conversationId", kChat}, {"emoji", "🎉"}, {"at", kAt + 20}},
      // Filed under another chat, without an emoji, or with a message id that is no text: in no row.
      {{"messageId", "m1"}, {"userId", kBob}, {"conversationId", kOtherChat}, {"emoji", "😢"}, {"at", kAt}},
      {{"messageId", "m1"}, {"userId", kBob}, {"conversationId", kChat}, {"at", kAt}},
      {{"messageId", 7}, {"userId", kBob}, {"conversationId", kChat}, {"emoji", "😢"}, {"at", kAt}},
      // Without a user id and without a time: sorted first, named by nobody.
      {{"messageId", "m2"}, {"conversationId", kChat}, {"emoji", "❤"}},
  });
  const auto rows = rows_of(history_with(messages, reactions));
  ASSERT_EQ(rows.size(), 2u);
  const std::string me = kMe, bob = kBob, cara = kCara;
  // `who` runs by time, the own reaction at +10 before Cara's at +30, although they are stored the
  // other way round. `by` and `at` come from the latest one, so `by_me` is false while `mine` is
  // true. The own entry has an empty name because kMe is not among the users. The reactions that
  // were passed over show up neither here nor in the count.
  EXPECT_EQ(rows[0]["reactions"].dump(),
            R"([{"emoji":"👍","n":2,"mine":true,"by":")" + cara + R"(","at":1700000000030,"by_me":false,"who":[)" +
                R"({"id":")" + me + R"(","name":"","tone":0,"at":1700000000010,"me":true},)" +
                R"({"id":")" + cara + R"(","name":"Cara","tone":5,"at":1700000000030,"me":false}]},)" +
                R"({"emoji":"🎉","n":1,"mine":false,"by":")" + bob + R"(","at":1700000000020,"by_me":false,"who":[)" +
                R"({"id":")" + bob + R"(","name":"Bob","tone":3,"at":1700000000020,"me":false}]}])");
  // The missing user id and time become "" and 0 instead of dropping the reaction: it still counts
  // in `n`, and the empty id is not taken for the viewer's.
  EXPECT_EQ(rows[1]["reactions"].dump(),
            R"([{"emoji":"❤","n":1,"mine":false,"by":"","at":0,"by_me":false,"who":[{"id":"","name":"","tone":0,"at":0,"me":false}]}])");

  // The latest reaction is the own one: `by_me` follows it, `mine` stays.
  json later = reactions;
  // Adds a second emoji of the viewer's to m1, so one person may stand in two groups of the same
  // message.
  later.push_back({{"messageId", "m1"}, {"userId", kMe}, {"conversationId", kChat}, {"emoji", "🎉"}, {"at", kAt + 40}});
  const auto again = rows_of(history_with(messages, later));
  ASSERT_EQ(again.size(), 2u);
  // This emoji now has the latest reaction of the message, yet its group stays second. A new
  // reaction does not move its group to the front.
  const auto& party = again[0]["reactions"][1];
  EXPECT_EQ(party["n"], 2);
  EXPECT_EQ(party["by"], kMe);
  EXPECT_EQ(party["by_me"], true);
  EXPECT_EQ(party["mine"], true);
  EXPECT_EQ(party["at"], kAt + 40);
}

TEST(ChatRows, ReactionsOnATombstoneAreNotShown) {
  const json reactions = json::array(
      {{{"messageId", "m1"}, {"userId", kBob}, {"conversationId", kChat}, {"emoji", "👍"}, {"at", kAt}}});
  const auto rows = rows_of(history_with(json::array({record("m1", {{"status", "deleted"}})}), reactions));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["kind"], "deleted");
  // An empty array and not null, so code that walks the reactions needs no special case for a
  // deleted message.
  EXPECT_EQ(rows[0]["reactions"], Row::array());
}

TEST(ChatRows, WhichRecordsAreShownAndInWhatOrder) {
  // Stored out of order and placed on the limits. "at-clearing" has exactly the clearing time and
  // "expired" ends exactly now: both are dropped, while "expiring", one millisecond later, stays.
  // The three "same" records share one time and must keep their stored order, which takes a stable
  // sort or an equal rule for ties. The bare string must be skipped without an exception.
  const json messages = json::array({
      record("before-clearing", {{"createdAt", kAt - 10}}),
      record("at-clearing", {{"createdAt", kAt - 5}}),
      record("late", {{"createdAt", kAt + 300}}),
      record("same-1", {{"createdAt", kAt + 100}}),
      record("expired", {{"createdAt", kAt + 1}, {"expiresAt", kNow}}),
      record("expiring", {{"createdAt", kAt + 2}, {"expiresAt", kNow + 1}}),
      record("hidden", {{"createdAt", kAt + 3}, {"hiddenInChat", true}}),
      record("other-chat", {{"createdAt", kAt + 4}}, kOtherChat),
      record("same-2", {{"createdAt", kAt + 100}}),
      record("no-time", {{"createdAt", nullptr}}),
      record("same-3", {{"createdAt", kAt + 100}}),
      "not a record",
  });
  auto history = history_with(messages, json::array(), {{"clearedAt", kAt - 5}});
  // With the clearing at kAt - 5 the record without a time is gone too, since its time reads as 0
  // and so lies before the clearing.
  EXPECT_EQ(ids_of(rows_of(history)), (std::vector<std::string>{"expiring", "same-1", "same-2", "same-3", "late"}));

  // Without a clearing, the earlier ones come first (a missing time reads as 0).
  history = history_with(messages);
  EXPECT_EQ(ids_of(rows_of(history)), (std::vector<std::string>{"no-time", "before-clearing", "at-clearing",
                                                                 "expiring", "same-1", "same-2", "same-3", "late"}));
  // An unknown chat and a history without messages have no rows.
  EXPECT_TRUE(rows_of(history, kStranger).empty());
  // A history without any of its lists, and below one that is not even an object, must give an
  // empty result instead of throwing.
  EXPECT_TRUE(rows_of(json::object()).empty());
  EXPECT_TRUE(rows_of(json::array()).empty());
}

TEST(ChatRows, NoticeRowCarriesEveryKeyWithItsDefault) {
  const auto row = one_row(record("n1", {{"status", "rules_changed"}, {"text", ""}}), kGroup);
  ASSERT_TRUE(row);
  const std::string bob = kBob;
  // The full text of a row pins the order of the keys and the form of each default: null, "", 0,
  // false or []. A new, renamed or moved key fails here even when the other tests pass. A notice
  // still carries its sender's name and tone.
  EXPECT_EQ(row->dump(),
            R"({"id":"n1","kind":"notice","text":"The group's rules changed","outgoing":false,"at":1700000000000,)"
            R"("scheduled_for":0,"name":"Bob","sender":")" + bob + R"(","tone":3,"sticker":null,"place":null,)"
            R"("edited":false,"forwarded":false,"quote":null,"quote_id":null,"can_edit":false,"can_unsend":false,)"
            R"("reactions":[],"status":"","files":[],"link_title":null,"link":null,"expires_at":null,)"
            R"("transcript":null,"call_people":0,"call_names":[],"pinned":false,"fx":null})");
}

TEST_F(ServiceOffset, FullTextRowKeysInOrder) {
  // The spaces around the title are there on purpose: `link_title` keeps them, while the title
  // inside `link` is trimmed.
  const json link = {{"url", "https://example.org/a"}, {"title", "  Example  "}, {"desc", "A page"},
                     {"site", "example.org"},          {"thumb", kJpeg},           {"video", true}};
  // Sets nearly every optional mark at once, so that the dump below shows values where the notice
  // row showed defaults. The reply and the link are stored as JSON text, like an attachment.
  const json r = record("m1", {{"senderUserId", kMe},
                               {"outgoing", true},
                               {"status", "delivered"},
                               {"text", "see https://example.org/a"},
                               {"editedAt", kAt + 5},
                               {"forwarded", true},
                               {"replyTo", json({{"id", "m0"}, {"preview", "earlier words"}}).dump()},
                               {"link", link.dump()},
                               {"expiresAt", kAt + 86'400'000},
                               {"transcript", "spoken"},
                               {"fx", "stars"}});
  const json reactions = json::array(
      {{{"messageId", "m1"}, {"userId", kBob}, {"conversationId", kChat}, {"emoji", "👍"}, {"at", kAt + 10}}});
  // Pinned ids are one string with a line for each id. m1 stands on the second line, so a
  // comparison with the whole string would miss it, and m9, which has no record, adds no row.
  const auto rows = rows_of(history_with(json::array({r}), reactions, {{"pinnedIds", "m9\nm1"}}));
  ASSERT_EQ(rows.size(), 1u);
  const std::string me = kMe, bob = kBob;
  // `can_edit` is true here because kNow is only a minute after the message was created. The
  // expiry is kAt plus 86,400,000 ms, one day. Name and tone stay empty because the viewer is not
  // among the users.
  EXPECT_EQ(rows[0].dump(),
            R"({"id":"m1","kind":"text","text":"see https://example.org/a","outgoing":true,"at":1700000000000,)"
            R"("scheduled_for":0,"name":"","sender":")" + me + R"(","tone":0,"sticker":null,"place":null,)"
            R"("edited":true,"forwarded":true,"quote":"earlier words","quote_id":"m0","can_edit":true,)"
            R"("can_unsend":true,"reactions":[{"emoji":"👍","n":1,"mine":false,"by":")" + bob +
            R"(","at":1700000000010,"by_me":false,"who":[{"id":")" + bob +
            R"(","name":"Bob","tone":3,"at":1700000000010,"me":false}]}],"status":"delivered","files":[],)"
            R"("link_title":"  Example  ","link":{"url":"https://example.org/a","title":"Example","desc":"A page",)"
            R"("site":"example.org","thumb":"/9j/AAAA","video":true},"expires_at":1700086400000,)"
            R"("transcript":"spoken","call_people":0,"call_names":[],"pinned":true,"fx":"stars"})");
}

TEST_F(ServiceOffset, EditRightUsesTheServiceClock) {
  const json r = record("m1", {{"senderUserId", kMe}, {"outgoing", true}, {"status", "sent"}});
  constexpr std::int64_t kOffset = 7'000;
  melvok_desktop::set_service_clock_offset(kOffset);
  // On the service's clock the window closes at createdAt + 48 h; the wall clock is behind it.
  const std::int64_t closing = kAt + mm::kEditWindowMs - kOffset;
  // A missing row also reads as "not editable". The expectation of true just below shows that the
  // record does give a row, which gives the expectations of false their meaning.
  auto editable = [&](std::int64_t now) {
    const auto rows = rows_of(history_with(json::array({r})), kChat, now);
    return rows.size() == 1 && rows[0]["can_edit"].get<bool>();
  };
  // The window is open up to, but not at, its last moment: one millisecond before `closing` the
  // edit is allowed, at `closing` it is not.
  EXPECT_TRUE(editable(closing - 1));
  EXPECT_FALSE(editable(closing));
  // A wall clock near the end of the range saturates instead of wrapping around.
  melvok_desktop::set_service_clock_offset(std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(editable(kNow));
}

TEST(ChatRows, MarksOfAPersonRow) {
  // Each case sets some fields on a text record and looks at one key of the row, named by `key`.
  // `shown` is a JSON value, so null, "" and false stay distinct.
  struct Case {
    std::string what;
    json fields;
    std::string key;
    Row shown;
  };
  const std::string long_text(130, 'q');
  const std::vector<Case> cases = {
      {"deleted preview", {{"replyTo", R"({"id":"m0","preview":"\u0001deleted"})"}}, "quote", "Message deleted"},
      {"long preview", {{"replyTo", json({{"id", "m0"}, {"preview", long_text}}).dump()}}, "quote", std::string(120, 'q')},
      {"preview no text", {{"replyTo", R"({"id":"m0","preview":5})"}}, "quote", nullptr},
      {"quote without id", {{"replyTo", R"({"preview":"p"})"}}, "quote_id", nullptr},
      {"quote with empty id", {{"replyTo", R"({"id":"","preview":"p"})"}}, "quote_id", ""},
      {"long quote id", {{"replyTo", json({{"id", long_text}}).dump()}}, "quote_id", std::string(120, 'q')},
      {"reply that is no JSON", {{"replyTo", "{"}}, "quote", nullptr},
      {"edited at 0", {{"editedAt", 0}}, "edited", false},
      {"forwarded not true", {{"forwarded", "yes"}}, "forwarded", false},
      {"blank transcript", {{"transcript", " \n\t"}}, "transcript", nullptr},
      {"long transcript", {{"transcript", std::string(8'100, 't')}}, "transcript", std::string(8'000, 't')},
      {"expiry 0", {{"expiresAt", 0}}, "expires_at", nullptr},
      {"unknown effect", {{"fx", "Fire"}}, "fx", nullptr},
      {"effect", {{"fx", "confetti"}}, "fx", "confetti"},
      {"text equal to the file's name", {{"text", "a.pdf"}, {"attachment", R"({"id":"f","key":"k","mime":"application/pdf","name":"a.pdf"})"}}, "text", ""},
      {"text other than the file's name", {{"text", "see"}, {"attachment", R"({"id":"f","key":"k","mime":"application/pdf","name":"a.pdf"})"}}, "text", "see"},
      {"not pinned", json::object(), "pinned", false},
  };
  for (const auto& c : cases) {
    const auto row = one_row(record("m1", c.fields));
    ASSERT_TRUE(row) << c.what;
    EXPECT_EQ((*row)[c.key], c.shown) << c.what;
  }
}

TEST(ChatRows, DeletedRow) {
  // The record still holds its text and effect, so the checks show that the row leaves them out
  // and not that they were missing. Of the reply only the id remains, without the quoted words.
  // The status is empty although the message is an own one.
  const auto row = one_row(record("m1", {{"status", "deleted"},
                                         {"text", "words that were"},
                                         {"outgoing", true},
                                         {"replyTo", R"({"id":"m0","preview":"p"})"},
                                         {"fx", "fire"}}));
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["kind"], "deleted");
  EXPECT_EQ((*row)["text"], "");
  EXPECT_EQ((*row)["quote_id"], "m0");
  EXPECT_EQ((*row)["quote"], nullptr);
  EXPECT_EQ((*row)["status"], "");
  EXPECT_EQ((*row)["fx"], nullptr);
  EXPECT_EQ((*row)["outgoing"], true);
  // A tombstone whose reply names no id has no quote id.
  const auto bare = one_row(record("m1", {{"status", "deleted"}, {"replyTo", R"({"id":"","preview":"p"})"}}));
  ASSERT_TRUE(bare);
  // Differs from a text row, where an empty reply id is kept as "".
  EXPECT_EQ((*bare)["quote_id"], nullptr);
}

TEST(ChatRows, LinkPreviewIsCheckedAgain) {
  // Begins like a JPEG and has a length that divides by 4, so only its size can be the reason for
  // refusing it.
  const std::string long_jpeg = "/9j/" + std::string(44'000, 'A');  // 44,004 characters
  struct Case {
    std::string what;
    json link;
    Row title;  // link_title
    Row shown;  // the RowLink, or null
  };
  // `link_title` and `link` are judged apart: an address with a refused scheme loses the card but
  // keeps its title. The scheme is compared without regard to case, and the address is passed on
  // as written. A card needs a title or a description that is not blank; a site name alone is not
  // enough. A picture that fails the check becomes null and leaves the rest of the card in place.
  // "_9j_AAAA" is kJpeg in the URL-safe alphabet, which is not accepted. Titles are cut to 200
  // characters in both places.
  const std::vector<Case> cases = {
      {"address of another scheme", {{"url", "javascript:alert(1)"}, {"title", "T"}}, "T", nullptr},
      {"file address", {{"url", "file:///etc/passwd"}, {"title", "T"}}, "T", nullptr},
      {"no title nor description", {{"url", "https://example.org"}, {"site", "example.org"}}, nullptr, nullptr},
      {"blank title only", {{"url", "https://example.org"}, {"title", "   "}}, "   ", nullptr},
      {"picture that is no JPEG", {{"url", "https://example.org"}, {"desc", "D"}, {"thumb", kPng}}, nullptr,
       {{"url", "https://example.org"}, {"title", ""}, {"desc", "D"}, {"site", ""}, {"thumb", nullptr}, {"video", false}}},
      {"picture too long", {{"url", "HTTPS://example.org"}, {"title", "T"}, {"thumb", long_jpeg}}, "T",
       {{"url", "HTTPS://example.org"}, {"title", "T"}, {"desc", ""}, {"site", ""}, {"thumb", nullptr}, {"video", false}}},
      {"picture in URL-safe Base64", {{"url", "https://example.org"}, {"title", "T"}, {"thumb", "_9j_AAAA"}}, "T",
       {{"url", "https://example.org"}, {"title", "T"}, {"desc", ""}, {"site", ""}, {"thumb", nullptr}, {"video", false}}},
      {"long title", {{"url", "https://example.org"}, {"title", std::string(250, 't')}}, std::string(200, 't'),
       {{"url", "https://example.org"}, {"title", std::string(200, 't')}, {"desc", ""}, {"site", ""}, {"thumb", nullptr}, {"video", false}}},
  };
  for (const auto& c : cases) {
    const auto row = one_row(record("m1", {{"link", c.link.dump()}}));
    ASSERT_TRUE(row) << c.what;
    EXPECT_EQ((*row)["link_title"], c.title) << c.what;
    // Compared as text so that the order of the card's keys is checked too. A refused card dumps
    // as "null" on both sides.
    EXPECT_EQ((*row)["link"].dump(), c.shown.dump()) << c.what;
  }
}

TEST(ChatRows, FilesAsShown) {
  const std::string long_jpeg = "/9j/" + std::string(16'000, 'A');  // 16,004 characters
  // Each entry tests another rule. f1: only the last part of the path is kept, the colon becomes
  // "_", and the width 200,000 is held to 100,000. f2: 90,000 seconds are held to one day, 86,400.
  // f3: a view-once photo gives away no thumbnail. f4: the character that reverses the reading
  // direction is taken out, so the real ending .exe is visible, and the negative width becomes 0.
  // f5: the thumbnail is too long. The plain string at the end is skipped.
  const json files = json::array({
      {{"id", "f1"}, {"key", "k"}, {"mime", "image/jpeg"}, {"name", "../x/hol:iday.jpg"}, {"size", 2048},
       {"w", 200'000}, {"h", 300}, {"thumb", kJpeg}},
      {{"id", "f2"}, {"key", "k"}, {"mime", "audio/mp4"}, {"name", "voice.m4a"}, {"size", 5000}, {"dur", 90'000},
       {"codec", "aac-lc"}},
      {{"id", "f3"}, {"key", "k"}, {"mime", "image/jpeg"}, {"name", "once.jpg"}, {"once", true}, {"thumb", kJpeg}},
      {{"id", "f4"}, {"key", "k"}, {"mime", "image/png"}, {"name", "\u202Egnp.exe"}, {"thumb", kPng}, {"w", -3}},
      {{"id", "f5"}, {"key", "k"}, {"mime", "image/jpeg"}, {"name", "big.jpg"}, {"size", 10}, {"thumb", long_jpeg}},
      "no object",
  });
  // The text equals the stored name and not the cleaned one "hol_iday.jpg", so it is emptied only
  // if the comparison uses the name as it was stored. The first file is also given as `attachment`
  // but must appear once, because the `files` list takes its place.
  const auto row = one_row(record("m1", {{"text", "../x/hol:iday.jpg"},
                                         {"attachment", files[0].dump()},
                                         {"files", files.dump()}}));
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["kind"], "file");
  EXPECT_EQ((*row)["text"], "");
  EXPECT_EQ((*row)["files"].dump(),
            R"([{"what":"Photo","name":"hol_iday.jpg","size":2048,"seconds":0,"view":"photo","thumb":"/9j/AAAA","w":100000,"h":300},)"
            R"({"what":"Voice message","name":"voice.m4a","size":5000,"seconds":86400,"view":"voice","thumb":null,"w":0,"h":0},)"
            R"({"what":"View-once photo","name":"once.jpg","size":0,"seconds":0,"view":"phone","thumb":null,"w":0,"h":0},)"
            R"({"what":"Photo","name":"gnp.exe","size":0,"seconds":0,"view":"photo","thumb":null,"w":0,"h":0},)"
            R"({"what":"Photo","name":"big.jpg","size":10,"seconds":0,"view":"photo","thumb":null,"w":0,"h":0}])");

  // Without a `files` list the one attachment is the file; its name is made safe as well.
  const auto single = one_row(record("m1", {{"attachment", json({{"id", "f"}, {"key", "k"}, {"mime", "text/plain"},
                                                                  {"name", "C:\\Users\\a\\NUL.txt"}}).dump()}}));
  ASSERT_TRUE(single);
  // Stops the test before the checks below index into the list, which would be undefined behaviour
  // if it were empty.
  ASSERT_EQ((*single)["files"].size(), 1u);
  // Backslashes separate folders as well, so only NUL.txt is left. Windows reserves NUL as a
  // device name even with an ending, hence the underscore in front.
  EXPECT_EQ((*single)["files"][0]["name"], "_NUL.txt");
  EXPECT_EQ((*single)["files"][0]["what"], "File");
  EXPECT_EQ((*single)["files"][0]["view"], "save");
}
