// The message actions' body builders against seeded histories (reactions, deletions, edits,
// pins), the edit window, the deletion only from this computer with its file sweep, and the
// info sheet of an own message with its contract file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/secrets.hpp"
#include "chat/apply.hpp"
#include "chat/own_sync/sync_join.hpp"
#include "chat/pins.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/sending/message_actions.hpp"
#include "messages/sending/message_info.hpp"
#include "messages/sending/record_readers.hpp"
#include "service/fake_key_store.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using namespace melvok_desktop::messages;
using nlohmann::json;

namespace {

// Seeded records belong to `kChat`, unless a test files one elsewhere. `kOther` has no
// conversation entry of its own; it serves to show that an id found in one chat does not count in
// another.
const std::string kChat = "4a1f2e3d-0000-4000-8000-0000000000c1";
const std::string kOther = "4a1f2e3d-0000-4000-8000-0000000000c2";
const std::string kMe = "0b8c1d2e-0000-4000-8000-0000000000a1";
const std::string kMyDevice = "0b8c1d2e-0000-4000-8000-0000000000d1";
const std::string kAda = "0b8c1d2e-0000-4000-8000-00000000a11a";
const std::string kBen = "0b8c1d2e-0000-4000-8000-00000000b0b0";
// 100 seconds after the `createdAt` that `record` writes, so seeded messages are slightly old at
// the moment `build` passes on.
constexpr std::int64_t kNow = 1'700'000'100'000;

// A person's message id as every device files it.
std::string message_id(int n) { return kMyDevice + ":" + std::to_string(1'700'000'000'000 + n) + ":" + std::to_string(n); }
// These ids are built while the program starts, from `kMyDevice`; it must stay defined above them
// in this file, or they would be built from a string not yet constructed. `kTheirs` carries the
// same device prefix, so only `outgoing: false` in its record makes it somebody else's.
const std::string kMine = message_id(1);
const std::string kTheirs = message_id(2);
// Notices and calls have ids of another shape than `message_id` gives, and their seeded records
// have empty text.
const std::string kNotice = "timer:" + kChat + ":1";
const std::string kCall = "call:" + kChat + ":1";
const std::string kGoneMine = message_id(3);

// Each record gets the same `createdAt`, so a test that depends on age changes that field or moves
// the time instead.
json record(const std::string& id, const std::string& chat, bool outgoing, const std::string& status,
            const std::string& text = "hello") {
  return json{{"id", id},         {"conversationId", chat}, {"outgoing", outgoing},
              {"status", status}, {"text", text},           {"createdAt", 1'700'000'000'000}};
}

// A null `at` leaves the key out altogether, which is how the table below gets a reaction with no
// stamp. `chat` can differ from the message's own chat, as the deletion test needs.
json reaction(const std::string& message, const std::string& user, const std::string& emoji, json at,
              const std::string& chat = kChat) {
  json r{{"messageId", message}, {"userId", user}, {"conversationId", chat}, {"emoji", emoji}};
  if (!at.is_null()) r["at"] = at;
  return r;
}

// The order of the messages is part of the contract: tests reach into `h["messages"][0]` for
// `kMine` and `[1]` for `kTheirs`. Add new seeds at the end.
md::chat::History seeded(json reactions = json::array()) {
  return md::chat::History{
      {"conversations", {{{"id", kChat}, {"kind", "direct"}, {"peerUserId", kAda}}}},
      {"messages",
       {record(kMine, kChat, true, "sent"), record(kTheirs, kChat, false, "received"),
        record(kNotice, kChat, false, "timer", ""), record(kCall, kChat, false, "call_missed", ""),
        record(kGoneMine, kChat, true, "deleted", "")}},
      {"reactions", std::move(reactions)}};
}

// The history comes in by value, so whatever a builder does with it, the caller's own copy stays
// the same for the next case. The time passed is the constant `kNow`; tests of the edit window
// move the clock instead.
md::Result<json> build(const BodyBuilder& builder, md::chat::History history) {
  return builder(history, kNow, kMe);
}

// ---- Reactions ----

struct ReactCase {
  // For a refused case only `error` counts: the loop moves on before it looks at `op`, `shown` or
  // `set`.
  const char* name;
  json reactions;
  std::string emoji;
  std::string op;     // "" when refused
  std::string shown;  // the body's `emoji`
  // Oldest first, with a newly added emoji last; the comparison is of JSON lists, so a wrong order
  // fails too.
  std::vector<std::string> set;
  std::string error;
};

TEST(ReactionBody, TogglesTheOwnSetOfAtMostThree) {
  const std::string up = "\xF0\x9F\x91\x8D", heart = "\xE2\x9D\xA4\xEF\xB8\x8F", laugh = "\xF0\x9F\x98\x82",
                    fire = "\xF0\x9F\x94\xA5";
  // Eight characters of four bytes each: 32 bytes, but 8 x 2 = 16 UTF-16 units, exactly the limit.
  // One more "a" makes 17 and is refused, so a limit counted in bytes or in characters would fail
  // one of the two cases.
  std::string sixteen;
  for (int i = 0; i < 8; ++i) sixteen += "\xF0\x9F\x98\x80";  // 8 characters beyond U+FFFF
  // Worked through for "a fourth drops the oldest": the stamps 30, 10 and 20 sort to up, heart,
  // laugh; adding fire makes four, so up goes and heart, laugh, fire remain. When a removal leaves
  // something, the op is still "add" and names the newest one left: up taken from up 10, heart 20
  // gives "add" heart. Only an emptied set gives "remove". The float stamp 99.5 would make up the
  // newest; read as 0 it is the oldest and is dropped.
  const std::vector<ReactCase> cases{
      {"a first reaction", json::array(), up, "add", up, {up}, ""},
      {"the same again takes it away", json::array({reaction(kMine, kMe, up, 10)}), up, "remove", up, {}, ""},
      {"a fourth drops the oldest",
       json::array({reaction(kMine, kMe, laugh, 30), reaction(kMine, kMe, up, 10), reaction(kMine, kMe, heart, 20)}),
       fire, "add", fire, {heart, laugh, fire}, ""},
      {"taking one away names the newest left",
       json::array({reaction(kMine, kMe, up, 10), reaction(kMine, kMe, heart, 20)}), up, "add", heart, {heart}, ""},
      {"other people's and other messages' reactions do not count",
       json::array({reaction(kMine, kAda, up, 5), reaction(kTheirs, kMe, heart, 6), reaction(kMine, kMe, laugh, 7)}),
       up, "add", up, {laugh, up}, ""},
      {"a missing stamp is the oldest; equal stamps keep the list's order",
       json::array({reaction(kMine, kMe, heart, 20), reaction(kMine, kMe, laugh, 20), reaction(kMine, kMe, up, nullptr)}),
       fire, "add", fire, {heart, laugh, fire}, ""},
      {"a float stamp reads as 0",
       json::array({reaction(kMine, kMe, heart, 20), reaction(kMine, kMe, laugh, 30), reaction(kMine, kMe, up, 99.5)}),
       fire, "add", fire, {heart, laugh, fire}, ""},
      {"16 UTF-16 units", json::array(), sixteen, "add", sixteen, {sixteen}, ""},
      {"17 UTF-16 units", json::array(), sixteen + "a", "", "", {}, "nothing to send"},
      {"a single space", json::array(), " ", "", "", {}, "nothing to send"},
      {"empty", json::array(), "", "", "", {}, "nothing to send"},
      {"a leading space is kept", json::array(), " " + up, "add", " " + up, {" " + up}, ""},
  };
  for (const ReactCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The emoji asked for goes in here, while `c.shown` is what must come out; they differ when
    // taking one away leaves others.
    auto body = build(reaction_body_build(kChat, kMine, c.emoji), seeded(c.reactions));
    if (!c.error.empty()) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), c.error);
      continue;
    }
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, (json{{"v", 1},
                           {"type", "reaction"},
                           {"reaction", {{"id", kMine}, {"emoji", c.shown}, {"op", c.op}, {"set", c.set}}}}));
  }
}

// Six ids, one answer: a notice, a call, a deleted message, an expired one, a hidden one and an id
// without a record are all "gone", so the caller cannot tell them apart.
TEST(ReactionBody, OnlyAShownPersonsMessageTakesOne) {
  md::chat::History h = seeded();
  // Expired and hidden records are no longer shown.
  h["messages"].push_back(record(message_id(4), kChat, false, "received"));
  // Equal to the time `build` hands over, not earlier: the message counts as expired from that
  // very millisecond.
  h["messages"].back()["expiresAt"] = kNow;
  h["messages"].push_back(record(message_id(5), kChat, false, "received"));
  h["messages"].back()["hiddenInChat"] = true;
  for (const std::string& id : {kNotice, kCall, kGoneMine, message_id(4), message_id(5), std::string("no-such")}) {
    SCOPED_TRACE(id);
    auto body = build(reaction_body_build(kChat, id, "x"), h);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "gone");
  }
  // The lookup comes first: an over-long emoji on a notice is still "gone".
  auto body = build(reaction_body_build(kChat, kNotice, std::string(17, 'x')), h);
  // On a live message 17 units are "nothing to send", so "gone" here shows which check runs first.
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "gone");
  // The same message asked for in another chat.
  body = build(reaction_body_build(kOther, kMine, "x"), h);
  // `kMine` is live and takes reactions in its own chat, so only the chat id can cause this
  // refusal.
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "gone");
}

TEST(Utf16Units, CountsSurrogatePairsTwice) {
  EXPECT_EQ(utf16_units(""), 0u);
  EXPECT_EQ(utf16_units("ab"), 2u);
  EXPECT_EQ(utf16_units("\xC3\xA9"), 1u);                      // é
  EXPECT_EQ(utf16_units("\xE2\x9D\xA4\xEF\xB8\x8F"), 2u);      // ❤️: two BMP characters
  EXPECT_EQ(utf16_units("\xF0\x9F\x91\x8D"), 2u);              // 👍
  // Three bytes of a four-byte character give 3, more than the 2 of the whole one above: broken
  // text is still counted, one unit for each byte, rather than skipped.
  EXPECT_EQ(utf16_units("\xF0\x9F\x91"), 3u);                  // a cut sequence: byte by byte
}

// ---- Deletions for everyone ----

TEST(DeleteBody, OnlyOwnLiveMessagesOfAnyAge) {
  // Unlike an edit, a deletion has no time window: the next line sets the creation to one
  // millisecond after the epoch, and the body is still built.
  md::chat::History h = seeded();
  h["messages"][0]["createdAt"] = 1;  // years old
  auto body = build(delete_body_build(kChat, kMine), h);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, (json{{"v", 1}, {"type", "delete"}, {"delete", {{"ids", {kMine}}}}}));

  // An outgoing record that is a notice, so being outgoing is not enough to allow a deletion.
  h["messages"].push_back(record("notice:own", kChat, true, "timer", ""));
  // "gone" means that no record was found, "cannot_delete" that there is one which may not be
  // deleted. The already deleted `kGoneMine` therefore gets "cannot_delete" here, where a reaction
  // to it gets "gone".
  const std::vector<std::pair<std::string, std::string>> refused{
      {kTheirs, "cannot_delete"}, {kGoneMine, "cannot_delete"}, {"notice:own", "cannot_delete"}, {"no-such", "gone"}};
  for (const auto& [id, word] : refused) {
    SCOPED_TRACE(id);
    auto refusal = build(delete_body_build(kChat, id), h);
    ASSERT_FALSE(refusal);
    EXPECT_EQ(refusal.error(), word);
  }
}

// ---- The edit window and edits ----

class ManualTime : public ::testing::Test {
 protected:
  // The clock is set for the whole process, not for this fixture, so each test starts from a fresh
  // one standing at `kNow`.
  void SetUp() override {
    clock_ = std::make_shared<md::ManualClock>(kNow);
    md::set_clock(clock_);
  }
  // Both settings outlive the test. Left in place, a stopped clock or a shifted service time would
  // leak into tests that run later in the same process.
  void TearDown() override {
    md::set_service_clock_offset(0);
    md::set_clock(std::make_shared<md::SystemClock>());
  }
  // Kept beside the one handed to `set_clock`: it is the same object, so a test that moves it
  // moves the time the code reads.
  std::shared_ptr<md::ManualClock> clock_;
};

// `message_editable` gets the time as an argument, so this table needs no clock and runs outside
// the `ManualTime` fixture.
TEST(MessageEditable, Table) {
  const json base = record(kMine, kChat, true, "sent", "hi");
  constexpr std::int64_t created = 1'700'000'000'000;
  struct Case {
    const char* name;
    json change;  // merged into the base record
    // Milliseconds between creation and the time asked about; a negative age puts the creation in
    // the future, which still counts as editable.
    std::int64_t age;
    bool editable;
  };
  // The window is half open: an age of `kEditWindowMs - 1` is inside, `kEditWindowMs` itself is
  // outside. Rows that vary status, direction or content keep the age at 0, so time cannot be the
  // reason for their refusal.
  const std::vector<Case> cases{
      {"sent", json::object(), 0, true},
      {"delivered", {{"status", "delivered"}}, 0, true},
      {"read", {{"status", "read"}}, 0, true},
      {"nearby", {{"status", "nearby"}}, 0, true},
      {"sending", {{"status", "sending"}}, 0, false},
      {"failed", {{"status", "failed"}}, 0, false},
      {"scheduled", {{"status", "scheduled"}}, 0, false},
      {"no status", {{"status", nullptr}}, 0, false},
      {"somebody else's", {{"outgoing", false}}, 0, false},
      {"a photo", {{"attachment", R"({"id":"att"})"}}, 0, false},
      {"a null attachment", {{"attachment", nullptr}, {"contact", nullptr}}, 0, true},
      {"a contact", {{"contact", {{"name", "Ada"}}}}, 0, false},
      {"a place", {{"geo", "51.5,0.1"}}, 0, false},
      {"a sticker", {{"sticker", "pack/1"}}, 0, false},
      {"a non-text place value", {{"geo", json::object()}}, 0, true},
      {"empty text", {{"text", ""}}, 0, false},
      {"no text", {{"text", nullptr}}, 0, false},
      {"one ms inside the window", json::object(), kEditWindowMs - 1, true},
      {"at the window's end", json::object(), kEditWindowMs, false},
      {"created in the future", json::object(), -5'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json r = base;
    // A merge patch removes a key whose new value is null, so "no status" and "no text" are
    // checked with the field absent.
    r.merge_patch(c.change);
    EXPECT_EQ(message_editable(r, created + c.age), c.editable);
  }
  // A missing or out-of-range `createdAt` reads as 0: long past at any present time.
  json r = base;
  // With the creation read as 0, the time asked about is itself the age: `kEditWindowMs - 1` is
  // just inside, `kNow` far outside.
  r.erase("createdAt");
  EXPECT_TRUE(message_editable(r, kEditWindowMs - 1));
  EXPECT_FALSE(message_editable(r, kNow));
  r["createdAt"] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(message_editable(r, kNow));
  // Extreme clocks do not wrap around.
  r["createdAt"] = std::numeric_limits<std::int64_t>::max();
  // The plain difference, smallest minus largest, does not fit in 64 signed bits. The answer must
  // match that of any message created in the future: editable.
  EXPECT_TRUE(message_editable(r, std::numeric_limits<std::int64_t>::min()));
}

TEST_F(ManualTime, EditChecksInOrderOnTheServiceClock) {
  constexpr std::int64_t created = 1'700'000'000'000;
  constexpr std::int64_t offset = 600'000;  // the service runs ten minutes ahead
  // Without an offset, service time and computer time would be equal, and the test could not tell
  // which of them the window is measured on.
  md::set_service_clock_offset(offset);
  md::chat::History h = seeded();
  h["messages"][0]["text"] = "hello";
  struct Case {
    const char* name;
    std::string id;
    // Says how old the message is by the service's clock; the loop works out the computer's time
    // from it.
    std::int64_t service_age;  // service now minus createdAt
    std::string text;
    std::string error;  // "" when sent with `sent_text`
    std::string sent_text;
  };
  const std::string longest(kEditTextMax, 'x');
  // One byte over the limit but not one character over, so this case fails if the length is taken
  // in bytes.
  const std::string multi = std::string(kEditTextMax - 1, 'x') + "\xC3\xA9";  // 4000 characters, 4001 bytes
  // The rows also fix the order of checks. Text that is both somebody else's and too long is
  // "cannot_edit", so the right to edit comes before the text. Spaces are trimmed before the
  // comparison with the stored text: "  hello  " becomes "hello" and is "unchanged".
  const std::vector<Case> cases{
      {"inside the window", kMine, kEditWindowMs - 1, "  hello there \n", "", "hello there"},
      {"at the window's end", kMine, kEditWindowMs, "hello there", "cannot_edit", ""},
      {"its own text padded", kMine, 0, "  hello  ", "unchanged", ""},
      {"only spaces", kMine, 0, "   ", "nothing to send", ""},
      {"4000 characters", kMine, 0, longest, "", longest},
      {"4000 characters of more bytes", kMine, 0, multi, "", multi},
      {"4001 characters", kMine, 0, longest + "x", "nothing to send", ""},
      {"somebody else's, too long too", kTheirs, 0, longest + "x", "cannot_edit", ""},
      {"not there", "no-such", 0, "x", "gone", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The offset is taken off here because the service clock adds it back. At age 0 the computer
    // shows 1'699'999'400'000 and the service 1'700'000'000'000. Read from the computer's clock
    // alone, the message at the window's end would seem ten minutes younger and pass. `build`
    // passes the same `kNow` for every row, so the differing results come from this clock.
    clock_->set_wall(created + c.service_age - offset);
    auto body = build(edit_body_build(kChat, c.id, c.text), h);
    if (!c.error.empty()) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), c.error);
      continue;
    }
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, (json{{"v", 1}, {"type", "edit"}, {"edit", {{"id", c.id}, {"text", c.sent_text}}}}));
  }
}

// ---- Pins ----

md::Result<json> pin_body(const md::chat::History& h, const std::string& id, bool pin) {
  return build(pin_body_build(kChat, id, pin), h);
}

TEST(PinBody, PinsPersonsMessagesAndUnpinsPinnedIds) {
  md::chat::History h = seeded();
  // The pinned ids are one string with a line break between them. The second has no message
  // record, which the unpin below relies on.
  h["conversations"][0]["pinnedIds"] = kMine + "\nvanished-id";
  auto pinned = pin_body(h, kMine, true);
  ASSERT_TRUE(pinned) << pinned.error();
  EXPECT_EQ(*pinned, (json{{"v", 1}, {"type", "pinmsg"}, {"pinmsg", {{"id", kMine}, {"op", "pin"}}}}))
      << "a pinned message is pinned again";
  // Pinning is not limited to own messages.
  EXPECT_TRUE(pin_body(h, kTheirs, true));

  auto unpinned = pin_body(h, "vanished-id", false);
  ASSERT_TRUE(unpinned) << unpinned.error() << ": the record is not looked at";
  EXPECT_EQ(*unpinned, (json{{"v", 1}, {"type", "pinmsg"}, {"pinmsg", {{"id", "vanished-id"}, {"op", "unpin"}}}}));

  // The two directions check different things: a pin needs a shown person's message, otherwise
  // "gone"; an unpin needs the id in the pinned list, otherwise "unchanged". That is why "no-such"
  // gets a different word each way.
  const std::vector<std::tuple<std::string, bool, std::string>> refused{
      {kNotice, true, "gone"},      {kCall, true, "gone"},         {kGoneMine, true, "gone"},
      {"no-such", true, "gone"},    {kTheirs, false, "unchanged"}, {"no-such", false, "unchanged"}};
  for (const auto& [id, pin, word] : refused) {
    SCOPED_TRACE(id + (pin ? " pin" : " unpin"));
    auto body = pin_body(h, id, pin);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), word);
  }
}

TEST(PinBody, FiftyOnePinsKeepTheNewestFifty) {
  md::chat::History h{{"conversations", {{{"id", kChat}, {"kind", "direct"}, {"peerUserId", kAda}}}},
                      {"messages", json::array()}};
  // Ids 100 to 150, one more than the list may hold.
  for (int i = 0; i < 51; ++i) h["messages"].push_back(record(message_id(100 + i), kChat, false, "received"));
  const md::chat::ApplyContext context{md::chat::sync_apply_bound()};
  for (int i = 0; i < 51; ++i) {
    auto body = pin_body(h, message_id(100 + i), true);
    ASSERT_TRUE(body) << body.error();
    (*body)["sentAt"] = kNow + i;
    // Applying each pin before the next body is built lets the list grow as it would in use. The
    // times rise by one millisecond, so a higher number is a newer pin.
    md::chat::message_apply(h, {kChat, kMe, kMyDevice, kMe, kMyDevice, *body, kNow + i}, kNow + i, context);
  }
  const auto pinned = md::chat::pinned_ids_read(h, kChat);
  // Of the 51 pins, 100 was the first and falls out; 101 to 150 remain, oldest at the front.
  ASSERT_EQ(pinned.size(), 50u);
  EXPECT_EQ(pinned.front(), message_id(101));
  EXPECT_EQ(pinned.back(), message_id(150));
  // The dropped pin's message still exists, yet unpinning it is "unchanged": the list decides.
  auto first = pin_body(h, message_id(100), false);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "unchanged");
}

// ---- Deleting only here ----

class LocalDelete : public ::testing::Test {
 protected:
  void SetUp() override { store_.put(md::kEntryStorageKey, std::string(64, 'c')); }
  // A failed assertion in here ends only this helper, not the test that called it, though the test
  // is still marked as failed.
  void save(const md::chat::History& h) { ASSERT_TRUE(history_save(layout_, keys_, h, messenger_.history)); }
  md::chat::History load() { return history_load(layout_, keys_).value(); }
  // Opening a file for writing does not create its folder, hence the first step. The content is a
  // placeholder; the tests look only at whether the name is still there.
  void file(const std::string& name) {
    std::filesystem::create_directories(layout_.files());
    std::ofstream(layout_.files() / name) << "sealed";
  }
  bool has_file(const std::string& name) const { return std::filesystem::exists(layout_.files() / name); }

  // Members are built in the order they are declared: `keys_` is taken from `store_` and `layout_`
  // from `dir_`, so each source must stay above its user.
  melvok_test::FakeKeyStore store_;
  md::service::KeyStore keys_ = store_.keys();
  melvok_test::TempDir dir_;
  md::DataLayout layout_{dir_.path()};
  Messenger messenger_;
};

// Seven messages are saved and two go: both copies of `kMine` in `kChat`. The copy in `kOther`
// stays, so records are matched by id and chat, while reactions are matched by message id alone.
TEST_F(LocalDelete, RemovesEveryCopyItsReactionsAndItsFiles) {
  md::chat::History h = seeded(json::array({reaction(kMine, kAda, "a", 1), reaction(kMine, kBen, "b", 2, kOther),
                                            reaction(kTheirs, kAda, "c", 3)}));
  json photo = record(kMine, kChat, true, "sent");
  photo["attachment"] = R"({"id":"att-gone"})";  // kept as JSON text
  h["messages"].push_back(photo);                               // a second copy of the same id
  h["messages"].push_back(record(kMine, kOther, true, "sent"));  // the same id in another chat
  // Index 1 is `kTheirs`, which survives and so keeps its file; "att-gone" is named only by a copy
  // that is deleted.
  h["messages"][1]["attachment"] = R"({"id":"att-kept"})";
  save(h);
  file("att-gone");
  file("att-kept");

  ASSERT_EQ(message_delete(messenger_, layout_, keys_, kChat, kMine, false), md::Status());
  const md::chat::History after = load();
  std::vector<std::pair<std::string, std::string>> left;
  for (const json& r : after["messages"]) left.emplace_back(r["id"], r["conversationId"]);
  EXPECT_EQ(left, (std::vector<std::pair<std::string, std::string>>{
                      {kTheirs, kChat}, {kNotice, kChat}, {kCall, kChat}, {kGoneMine, kChat}, {kMine, kOther}}));
  EXPECT_EQ(after["reactions"], json::array({reaction(kTheirs, kAda, "c", 3)}))
      << "reactions filed under another chat go too";
  EXPECT_FALSE(has_file("att-gone"));
  EXPECT_TRUE(has_file("att-kept"));
}

TEST_F(LocalDelete, AnIdOnlyInAnotherChatIsGoneAndNothingIsSaved) {
  md::chat::History h = seeded();
  h["messages"].push_back(record(message_id(9), kOther, true, "sent"));
  save(h);
  // No message names this file, so it would show a sweep that ran despite the refusal.
  file("stray");
  // Comparing the loaded history cannot reveal a save of identical content; the file's time can.
  const auto before = std::filesystem::last_write_time(layout_.history());
  auto done = message_delete(messenger_, layout_, keys_, kChat, message_id(9), false);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "gone");
  EXPECT_EQ(load(), h);
  EXPECT_EQ(std::filesystem::last_write_time(layout_.history()), before);
  EXPECT_TRUE(has_file("stray")) << "a refusal sweeps nothing";
}

TEST_F(LocalDelete, AnUnreadableHistoryIsTheReply) {
  std::ofstream(layout_.history()) << "not sealed";
  auto done = message_delete(messenger_, layout_, keys_, kChat, kMine, false);
  ASSERT_FALSE(done);
  // A history that fails to open must not pass for a message that is missing, so only that word is
  // ruled out and the error's own text is left free.
  EXPECT_NE(done.error(), "gone");
}

// ---- Message info ----

using Listed = std::vector<std::pair<std::string, std::int64_t>>;  // user, at

struct InfoCase {
  const char* name;
  // Keyed by user id; null means that the record gets no `by` at all.
  json by;
  Listed read;
  Listed delivered;
};

TEST(MessageInfo, ReadAndDeliveredLists) {
  const std::string carl = "0b8c1d2e-0000-4000-8000-00000000c0c0";
  // A person appears in one list at most: d 5 with r 9 gives read at 9 and no delivered entry. An
  // unusable r does not hide a good d, so the value past the signed range leaves Ada delivered at
  // 4. Order is by time first: Ada at 8 comes last although her id sorts first, and Ben and Carl,
  // both at 3, fall back to their ids.
  const std::vector<InfoCase> cases{
      {"read and delivered: read once", {{kAda, {{"d", 5}, {"r", 9}}}}, {{kAda, 9}}, Listed{}},
      {"only delivered", {{kAda, {{"d", 5}}}}, Listed{}, {{kAda, 5}}},
      {"floats and neither are left out",
       {{kAda, {{"d", 5.0}, {"r", 6.5}}}, {kBen, json::object()}, {carl, {{"r", "7"}}}},
       Listed{},
       Listed{}},
      {"a value past the signed range is absent",
       {{kAda, {{"r", std::numeric_limits<std::uint64_t>::max()}, {"d", 4}}}},
       Listed{},
       {{kAda, 4}}},
      {"earliest first, equal times in user-id order",
       {{carl, {{"r", 3}}}, {kBen, {{"r", 3}}}, {kAda, {{"r", 8}}}},
       {{kBen, 3}, {carl, 3}, {kAda, 8}},
       Listed{}},
      {"no by", nullptr, {}, {}},
      {"by that is no object", json::array({1}), Listed{}, Listed{}},
  };
  // Builds the expected rows. Carl has no user record and Ben an empty name, and both must come
  // out as `kUnnamedMember`.
  auto people = [&](const Listed& listed) {
    json out = json::array();
    for (const auto& [user, at] : listed) {
      const std::string name = user == kAda ? "Ada" : std::string(kUnnamedMember);  // Ben's name is empty
      out.push_back({{"at", at}, {"name", name}, {"user", user}});
    }
    return out;
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    md::chat::History h = seeded();
    h["users"] = {{{"id", kAda}, {"displayName", "Ada"}}, {{"id", kBen}, {"displayName", ""}}};
    if (!c.by.is_null()) h["messages"][0]["by"] = c.by;
    auto info = message_info_build(h, kChat, kMine);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info, (json{{"sent", 1'700'000'000'000},
                           {"status", "sent"},
                           {"read", people(c.read)},
                           {"delivered", people(c.delivered)},
                           {"sees_reads", true}}));
  }
}

TEST(MessageInfo, OnlyOwnMessagesOfThatChat) {
  md::chat::History h = seeded();
  h["messages"].push_back(record(kTheirs, kChat, true, "sent"));  // a later own copy is not looked for
  // Own and sent, but filed under another chat, so asking for it in `kChat` is refused just like
  // an unknown id.
  h["messages"].push_back(record(message_id(7), kOther, true, "sent"));
  for (const std::string& id : {kTheirs, message_id(7), std::string("no-such")}) {
    SCOPED_TRACE(id);
    auto info = message_info_build(h, kChat, id);
    if (id == kTheirs) {
      ASSERT_TRUE(info) << "the first own record counts, an incoming one before it is passed over";
      continue;
    }
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "no_such_message");
  }
  // Missing fields do not refuse the sheet; they reach the page as null.
  h["messages"][0].erase("createdAt");
  h["messages"][0].erase("status");
  auto info = message_info_build(h, kChat, kMine);
  ASSERT_TRUE(info);
  EXPECT_TRUE((*info)["sent"].is_null());
  EXPECT_TRUE((*info)["status"].is_null());
}

// The info sheet the page reads, from a seeded history: the compact text byte for byte.
TEST(MessageInfo, ContractFile) {
  md::chat::History h = seeded();
  h["users"] = {{{"id", kAda}, {"displayName", "Ada"}}, {{"id", kBen}, {"alias", "Ben <work>"}}};
  h["messages"][0]["status"] = "read";
  // Covers the three kinds of row at once: Ada has read, Ben only received, and the third person
  // has read but has no user record. That person read at 1'700'000'004'000, before Ada at
  // 1'700'000'090'000, and so is listed first.
  h["messages"][0]["by"] = {{kAda, {{"d", 1'700'000'001'000}, {"r", 1'700'000'090'000}}},
                            {kBen, {{"d", 1'700'000'002'000}}},
                            {"0b8c1d2e-0000-4000-8000-00000000c0c0", {{"d", 1'700'000'003'000}, {"r", 1'700'000'004'000}}}};
  auto info = message_info_build(h, kChat, kMine);
  ASSERT_TRUE(info) << info.error();
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/message_info.json");
  ASSERT_TRUE(in) << "the contract file is missing";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Compares text, not parsed JSON, so the fixture must match in key order and spacing too:
  // `dump()` writes no spaces and sorts the keys by name. It adds no final line break, which is
  // why those at the file's end are cut off first.
  EXPECT_EQ(info->dump(), text);
}

}  // namespace
