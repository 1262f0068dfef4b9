// The send path against the development service with real MLS: the computer (Sam's device)
// holds a chat of two with Ada, whose device is made with the crypto library. What the
// computer sends is opened by Ada's group; the own records, the scheduled queue, the
// service's refusals and the held identity are checked on both sides.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "base/clock.hpp"
#include "chat/bodies.hpp"
#include "chat/records.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "messages/sending/file_send.hpp"
#include "messages/sending/message_send.hpp"
#include "messages/sending/seen.hpp"
#include "messages/sending/send_check.hpp"
#include "messages/sending/text_send.hpp"
#include "own_device.hpp"

using namespace posting_test;

namespace {

// Each test gets its own service, chat and MLS group. `send`, `schedule` and `unschedule` act as
// Sam's computer, `ada_takes` reads the peer's side and `own_records` reads the sender's side, so
// a test can compare what was sent with what was filed.
class Sending : public ::testing::Test {
 protected:
  // The order matters. Ada's key packages must be on the service before the computer can add her,
  // and the group must exist locally before `mls_send` brings the service and the members in line
  // with it. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
    computer_ = std::make_unique<OwnDevice>(service_, account);
    sam_ = computer_->session().user_id;
    ada_.upload_key_packages(4);
    direct_ = make_chat(service_, "direct", {sam_, ada_.user()}, {{sam_, "admin"}, {ada_.user(), "admin"}});
    mc::GroupState rules;
    rules.direct = true;
    rules.admins = {sam_, ada_.user()};
    ok(mc::group_create(computer_->crypto(), direct_, rules), "create");
    // The timer of 30 s set here is the source of the `ttl` of 30 and of the 30,000 ms until
    // expiry that the tests expect.
    const md::chat::History start{
        {"conversations", {{{"id", direct_}, {"kind", "direct"}, {"peerUserId", ada_.user()}, {"timerSec", 30}}}}};
    computer_->save(start);
    ASSERT_TRUE(mm::mls_send(computer_->ctx(), computer_->crypto(), computer_->session(), start, direct_));
    // Ada has no group until she opens the welcome which the `mls_send` above produced. Without
    // this step she could not open any later message.
    for (const json& e : ada_.envelopes()) {
      if (e["kind"] == "welcome") ok(mc::group_join(ada_.crypto(), unb64(e["payload"])), "ada joins");
    }
    // What arrived during set-up is counted as read, so the first `ada_takes()` of a test starts
    // after it.
    ada_taken_ = ada_.envelopes().size();
  }

  // The clock and the offset are global to the process, not part of the fixture. Left as they are,
  // a stopped clock or a shifted offset would carry over into the next test.
  void TearDown() override {
    md::set_service_clock_offset(0);
    md::set_clock(std::make_shared<md::SystemClock>());
  }

  std::string message_path() const { return "/api/v1/conversations/" + direct_ + "/mls/message"; }

  // An empty `chat` stands for the fixture's own chat; a test passes another id only to see it
  // refused.
  md::Status send(const std::string& text, std::optional<std::string> reply = std::nullopt,
                  std::optional<std::string> quote = std::nullopt, std::optional<json> link = std::nullopt,
                  std::optional<std::string> fx = std::nullopt, const std::string& chat = "") {
    return mm::chat_send(computer_->messenger(), computer_->layout(), computer_->keys(), chat.empty() ? direct_ : chat,
                         text, reply, quote, link, fx);
  }
  // `at` is in milliseconds on this device's clock, not on the service's.
  md::Status schedule(const std::string& text, std::int64_t at) {
    return mm::chat_schedule(computer_->messenger(), computer_->layout(), computer_->keys(), direct_, text, std::nullopt,
                             std::nullopt, at);
  }
  // True means that the message was taken back, false that it had already been delivered. Other
  // outcomes are errors.
  md::Result<bool> unschedule(const std::string& id) {
    return mm::chat_unschedule(computer_->messenger(), computer_->layout(), computer_->keys(), direct_, id);
  }

  // What reached Ada since the last call: each application message's envelope and opened body.
  std::vector<std::pair<json, json>> ada_takes() {
    // Envelopes are opened in order and once each, since MLS keys move forward and a message key
    // is not meant to be used again. `ada_taken_` remembers the position between calls.
    std::vector<std::pair<json, json>> out;
    const auto all = ada_.envelopes();
    for (std::size_t i = ada_taken_; i < all.size(); ++i) {
      auto processed = ok(mc::message_process(ada_.crypto(), unb64(all[i]["payload"])), "ada opens");
      // Other kinds, such as commits, are processed too, because they move Ada's group to the
      // epoch that later messages need. They are not returned, so the size of the result counts
      // application messages only.
      if (auto* app = std::get_if<mc::ProcessedApplication>(&processed)) {
        out.emplace_back(all[i], json::parse(std::string(app->content.begin(), app->content.end())));
      }
    }
    ada_taken_ = all.size();
    return out;
  }

  std::vector<json> own_records() {
    std::vector<json> out;
    const md::chat::History h = computer_->history();
    for (const json& r : md::chat::records_of(md::chat::object_get(h, "messages"))) {
      // A record without an `outgoing` flag is not taken as an own one. The order of the history
      // is kept, so the newest filed record is expected last.
      if (r.value("outgoing", false) && r.value("conversationId", "") == direct_) out.push_back(r);
    }
    return out;
  }

  // Ada's voice note of 75 seconds, filed on the computer; its record id there.
  std::string voice_note_from_ada() {
    // The length of 75 s is what later shows up as "1:15" in the preview of a reply.
    const json body{{"v", 1},
                    {"type", "file"},
                    {"text", ""},
                    {"file",
                     {{"id", "att-1"}, {"key", "k1"}, {"name", "voice.m4a"}, {"mime", "audio/mp4"}, {"size", 2048},
                      {"dur", 75}, {"codec", "aac-lc"}}}};
    // EXPECT is used because an ASSERT returns without a value, which a function returning a
    // string does not allow.
    EXPECT_TRUE(mm::message_post(ada_.ctx(), ada_.crypto(), direct_, body, "msg"));
    // The note is looked up in the computer's history, so the computer has to take its envelopes
    // first.
    computer_->take();
    const md::chat::History h = computer_->history();
    for (const json& r : md::chat::records_of(md::chat::object_get(h, "messages"))) {
      // The default is true here and false in `own_records`, so a record without the flag is
      // skipped by both. The first incoming record wins, which is why this helper expects a
      // history with no earlier message from Ada.
      if (!r.value("outgoing", true)) return r["id"];
    }
    ADD_FAILURE() << "the voice note was not filed";
    return "";
  }

  // Declared first because `ada_` is constructed from it, and destroyed last because members go in
  // reverse order. The service thus outlives both devices.
  Service service_;
  std::unique_ptr<OwnDevice> computer_;
  std::string sam_;
  Device ada_{service_, "Ada"};
  std::string direct_;
  // The number of Ada's envelopes already read, used as the index of the next one.
  std::size_t ada_taken_ = 0;
};

TEST_F(Sending, ReplyToAVoiceNoteReachesThePeerFrankedOnTheServiceClock) {
  // One hour is far longer than the send takes, so a `sentAt` on the wrong clock falls outside the
  // bounds checked below.
  constexpr std::int64_t kOffset = 3'600'000;
  service_.control("POST", "/_test/clock", {{"offsetMs", kOffset}});
  md::set_service_clock_offset(kOffset);
  const std::string voice = voice_note_from_ada();
  // Empties Ada's queue, so the one message expected further down is the reply and nothing that
  // came with the voice note.
  ada_takes();

  const std::int64_t wall_before = md::clock().wall_ms();
  const json page_link{{"url", "https://example.com/plan"}, {"title", "<b>Plan</b>"}};
  // A default `Status` is success. Comparing with it, instead of testing for truth, lets gtest
  // treat the whole status as the value to report.
  ASSERT_EQ(send("  <i>sounds good</i> https://example.com/plan  ", voice, std::nullopt, page_link,
                 std::string("confetti")),
            md::Status());
  const std::int64_t wall_after = md::clock().wall_ms();

  auto got = ada_takes();
  ASSERT_EQ(got.size(), 1u);
  const auto& [envelope, body] = got[0];
  EXPECT_EQ(envelope["kind"], "msg");
  EXPECT_EQ(body["type"], "text");
  EXPECT_EQ(body["text"], "<i>sounds good</i> https://example.com/plan") << "trimmed, never escaped";
  EXPECT_EQ(body["fx"], "confetti");
  EXPECT_EQ(body["link"], (json{{"title", "<b>Plan</b>"}, {"url", "https://example.com/plan"}}));
  EXPECT_EQ(body["ttl"], 30);
  EXPECT_EQ(body["replyTo"], (json{{"id", voice}, {"preview", "\xF0\x9F\x8E\xA4 1:15"}, {"sender", ada_.user()}}));
  const std::int64_t sent_at = body["sentAt"];
  // The wall time read before and after the send brackets the moment of sending, and the offset
  // moves both ends to the service clock.
  EXPECT_GE(sent_at, wall_before + kOffset);
  EXPECT_LE(sent_at, wall_after + kOffset);

  // The tag the service kept is the one over the sealed body under its `fk`.
  ASSERT_TRUE(envelope.contains("frank"));
  const std::string fk = body["fk"];
  EXPECT_EQ(fk.size(), 43u);
  const auto bytes = [](const std::string& s) { return mc::Bytes(s.begin(), s.end()); };
  // The sealed text is the body's compact form with its keys in byte order.
  const std::string content = body.dump();
  // The tag is computed again from what Ada opened, not from the sender's data. `dump()` can stand
  // for the sealed text because this JSON type keeps its keys sorted, so parsing and writing again
  // gives the same bytes. A change to the key order or the spacing of the sealed body would break
  // the equality.
  auto tag = ok(mc::franking_tag(fk, bytes("text"), bytes(body["text"]), bytes(""), static_cast<std::uint64_t>(sent_at),
                                 bytes(content)),
                "tag");
  EXPECT_EQ(envelope["frank"], tag);

  // The own record: filed under the message key, ending after the chat's timer.
  auto mine = own_records();
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["createdAt"], sent_at);
  // `createdAt` is on the service clock, but the expiry is on the device's own, so `kOffset` is
  // not added here. With an offset of one hour the record expires at about wall + 30 s although
  // its `createdAt` is wall + 3600 s.
  EXPECT_GE(mine[0]["expiresAt"].get<std::int64_t>(), wall_before + 30'000);
  EXPECT_LE(mine[0]["expiresAt"].get<std::int64_t>(), wall_after + 30'000);
}

TEST_F(Sending, FileMessageReachesThePeerWithItsAttachmentUnchanged) {
  // An attachment as the upload leaves it, already in the stored form, so the own record
  // keeps it as it is too.
  const json attachment{{"id", "att-7"},
                        {"key", "k-7"},
                        {"sha256", std::string(64, 'a')},
                        {"size", 4096},
                        {"mime", "image/jpeg"},
                        {"name", "plan.jpg"},
                        {"w", 640},
                        {"h", 480},
                        {"thumb", "/9j/4AAQ"}};
  // Filed before the loop, so that the reply row can name its id.
  const std::string voice = voice_note_from_ada();
  ada_takes();

  // `reply` is the id of the answered message, and `error` decides which half of the loop body
  // checks the row.
  struct Case {
    std::string name;
    std::string caption;
    std::optional<std::string> reply;
    std::string error;  // "" when it is sent
    std::string text;   // the body's text when sent
  };
  // The limit applies after trimming: with a space on both sides the caption is 16,386 characters
  // long and still passes. One real character more is refused with "nothing to send", although an
  // empty caption is fine for a file.
  const std::string longest(16'384, 'x');
  const std::vector<Case> cases{
      {"no caption", "", std::nullopt, "", ""},
      {"a caption", "  look \n", std::nullopt, "", "look"},
      {"the longest caption, once trimmed", " " + longest + " ", std::nullopt, "", longest},
      {"a caption too long", longest + "x", std::nullopt, "nothing to send", ""},
      {"a reply", "look", voice, "", "look"},
      {"a reply to a message not there", "look", std::string("no-such-message"), "gone", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one chat, so requests and records pile up. Each row is measured against the
    // counts taken just before it.
    const auto posted = service_.requests_to(message_path()).size();
    const auto filed = own_records().size();
    const md::Status sent =
        mm::file_message_send(computer_->messenger(), computer_->ctx(), direct_, c.caption, attachment, c.reply, std::nullopt);
    if (!c.error.empty()) {
      EXPECT_EQ(sent.error(), c.error);
      EXPECT_EQ(service_.requests_to(message_path()).size(), posted) << "nothing is posted";
      EXPECT_EQ(own_records().size(), filed);
      // Also reads past anything that did arrive, so a failure here does not spill over into the
      // next row.
      EXPECT_TRUE(ada_takes().empty());
      continue;
    }
    ASSERT_EQ(sent, md::Status());
    auto got = ada_takes();
    ASSERT_EQ(got.size(), 1u);
    const auto& [envelope, body] = got[0];
    EXPECT_EQ(envelope["kind"], "msg");
    EXPECT_EQ(body["v"], 1);
    EXPECT_EQ(body["type"], "file");
    EXPECT_EQ(body["text"], c.text);
    EXPECT_EQ(body["file"], attachment);
    EXPECT_EQ(body["ttl"], 30);
    if (c.reply) {
      EXPECT_EQ(body["replyTo"], (json{{"id", voice}, {"preview", "\xF0\x9F\x8E\xA4 1:15"}, {"sender", ada_.user()}}));
    } else {
      // The key is left out when there is no reply; it is not sent as null.
      EXPECT_FALSE(body.contains("replyTo"));
    }

    // The computer's own record of it.
    const auto mine = own_records();
    ASSERT_EQ(mine.size(), filed + 1);
    // New records are appended, so the last one belongs to this row.
    const json& record = mine.back();
    EXPECT_EQ(record["status"], "sent");
    // The record keeps the first 4,000 characters of a text, as for every message filed.
    EXPECT_EQ(record["text"], c.text.substr(0, md::chat::kBodyTextChars));
    EXPECT_EQ(record["createdAt"], body["sentAt"]);
    // The body carries the attachment and the reply as objects, while the record stores both as
    // JSON text. They are parsed before comparing, so the key order of that text does not matter.
    EXPECT_EQ(json::parse(record["attachment"].get<std::string>()), attachment);
    if (c.reply) {
      EXPECT_EQ(json::parse(record["replyTo"].get<std::string>())["id"], voice);
    } else {
      EXPECT_FALSE(record.contains("replyTo"));
    }
  }
}

TEST_F(Sending, TheGroupUpkeepRunsOnceInTwoMinutesOfSends) {
  // Starts from the real time, because the set-up has already run on the system clock, and then
  // moves only by `advance`.
  auto manual = std::make_shared<md::ManualClock>(md::SystemClock().wall_ms(), 1);
  md::set_clock(manual);
  const std::string state_path = "/api/v1/conversations/" + direct_ + "/mls/state";
  // The set-up may have made requests to this path as well, so only the difference counts.
  const auto before = service_.requests_to(state_path).size();
  ASSERT_EQ(send("one"), md::Status());
  manual->advance(60'000);
  ASSERT_EQ(send("two"), md::Status());
  EXPECT_EQ(service_.requests_to(state_path).size(), before + 1) << "two sends within 120 s: one upkeep";
  // 60 s + 61 s puts the third send 121 s after the first, just past the limit. It is only 61 s
  // after the second, so a send in between does not extend the wait.
  manual->advance(61'000);
  ASSERT_EQ(send("three"), md::Status());
  EXPECT_EQ(service_.requests_to(state_path).size(), before + 2) << "past 120 s the upkeep runs again";
}

TEST_F(Sending, RefusalsLeaveNoRecord) {
  // The service does not take it.
  service_.script({{"path", message_path()}, {"method", "POST"}, {"status", 409}, {"body", {{"code", "exists"}}}});
  EXPECT_EQ(send("hello").error(), "the server did not take the message (409)");
  // A refused post must not leave a record, or the sender would see a message that was never
  // taken.
  EXPECT_TRUE(own_records().empty());
  EXPECT_TRUE(ada_takes().empty());

  // An answered message that is not there stops the send before anything is sealed.
  const auto posted = service_.requests_to(message_path()).size();
  EXPECT_EQ(send("hello", std::string("nope")).error(), "gone");
  EXPECT_EQ(send("   ").error(), "nothing to send");
  EXPECT_EQ(service_.requests_to(message_path()).size(), posted);

  // An id that is no chat of this device never reaches a request path.
  const auto before = service_.requests().size();
  EXPECT_EQ(send("hello", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "../../me").error(), "not_in_chat_yet");
  EXPECT_EQ(service_.requests().size(), before);
  // If the log does not exist, the text stays empty and the search below fails.
  std::ifstream log(computer_->layout().root() / "diag.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("send_refused"), std::string::npos);
}

TEST_F(Sending, ChangedIdentityHoldsTheSend) {
  // Sam verified Ada; then a new device of hers comes with an identity key of its own (a
  // fresh install), and the group upkeep brings it into the chat's group.
  ok(mc::pin_verify(computer_->crypto(), ada_.user()), "verify");
  ASSERT_EQ(mc::pin_state_get(computer_->crypto(), ada_.user()), mc::PinState::Verified);
  json fresh = service_.control("POST", "/_test/devices", {{"userId", ada_.user()}, {"name", "Ada again"}});
  // `OwnDevice` is given this answer in the place where the set-up passes a whole account, so the
  // user id is added to it.
  fresh["userId"] = ada_.user();
  OwnDevice reinstalled(service_, fresh);
  // Without uploaded key packages the new device could not be added to the group, and its identity
  // key would not reach the computer.
  auto packages = ok(mc::key_packages_make(reinstalled.crypto(), 2, false), "packages");
  json upload{{"keyPackages", {b64(packages[0]), b64(packages[1])}}, {"lastResort", nullptr}};
  ASSERT_EQ(md::service::api_call(reinstalled.ctx().data_dir, reinstalled.ctx().keys, "POST", "/mls/key-packages", &upload)->status,
            200);
  // Called directly and not through `send`, so the pin has already changed when the send under
  // test begins.
  auto repaired = mm::mls_send(computer_->ctx(), computer_->crypto(), computer_->session(), computer_->history(), direct_);
  ASSERT_TRUE(repaired) << repaired.error();
  ASSERT_EQ(mc::pin_state_get(computer_->crypto(), ada_.user()), mc::PinState::Changed);
  const auto posted = service_.requests_to(message_path()).size();
  EXPECT_EQ(send("hello").error(), "identity_held");
  // The hold takes effect before the post: no request is made and no record is filed.
  EXPECT_EQ(service_.requests_to(message_path()).size(), posted);
  EXPECT_TRUE(own_records().empty());
}

TEST_F(Sending, ClosedChatRefusesBeforeTheBuilderAndTheCheckGivesTheTimer) {
  // On success the check returns the chat's timer in seconds, here the 30 from the set-up.
  EXPECT_EQ(mm::send_allowed_check(computer_->messenger(), computer_->layout(), computer_->keys(), direct_),
            md::Result<std::uint64_t>(30));
  EXPECT_EQ(mm::send_allowed_check(computer_->messenger(), computer_->layout(), computer_->keys(),
                                   "9d1f2e3d-0000-4000-8000-0000000000ff")
                .error(),
            "not_in_chat_yet");
  md::chat::History h = computer_->history();
  h["conversations"][0]["closedAt"] = 5;
  computer_->save(h);
  EXPECT_EQ(mm::send_allowed_check(computer_->messenger(), computer_->layout(), computer_->keys(), direct_).error(),
            "chat_closed");
  // The reply id does not exist, so running the reply builder first would have answered "gone".
  EXPECT_EQ(send("hello", std::string("no-such-message")).error(), "chat_closed") << "the builder did not run";
  // `closedAt` is still set at this point, so the expected answer also shows that "direct_only"
  // comes before "chat_closed".
  h["conversations"][0]["directOnly"] = true;
  computer_->save(h);
  EXPECT_EQ(send("hello").error(), "direct_only");
}

TEST_F(Sending, ScheduledMessageIsHeldAndMarked) {
  // Small but not zero, so device time and service time can be told apart in the values below.
  constexpr std::int64_t kOffset = 7'000;
  service_.control("POST", "/_test/clock", {{"offsetMs", kOffset}});
  md::set_service_clock_offset(kOffset);
  // A still wall clock, so the bounds are exact.
  auto still = std::make_shared<md::ManualClock>(md::SystemClock().wall_ms(), 1);
  md::set_clock(still);
  const std::int64_t now = still->wall_ms();

  // A time must lie at least 30,000 ms ahead: 29,999 is refused, and exactly 30,000 is accepted
  // further down. The far end is 30 days, 30 x 86,400,000 = 2,592,000,000 ms, and one millisecond
  // more is refused.
  EXPECT_EQ(schedule("later", now + 29'999).error(), "schedule_time");
  EXPECT_EQ(schedule("later", now + 2'592'000'001).error(), "schedule_time");
  EXPECT_EQ(schedule("   ", now + 60'000).error(), "nothing to send");
  const auto since = service_.requests().size();
  ASSERT_EQ(schedule("  later  ", now + 30'000), md::Status());

  const auto posts = service_.requests_to(message_path());
  ASSERT_GE(posts.size(), 1u);
  // The body was recorded as text. `back()` is the latest post to this path, which is the accepted
  // message.
  const json post = json::parse(posts.back()["body"].get<std::string>());
  // The service is told the time on its own clock: now + 30,000 + 7,000 = now + 37,000.
  EXPECT_EQ(post["sendAt"], mm::iso_time_text(now + 30'000 + kOffset));
  const std::string at_text = post["sendAt"];
  ASSERT_EQ(at_text.size(), 24u);
  for (std::size_t i = 0; i < at_text.size(); ++i) {
    // The expected value above comes from `iso_time_text` itself, so the shape is checked
    // independently: `d` stands for a digit and any other character for itself. The size was
    // asserted before, which keeps the index inside the pattern.
    const char want = std::string_view("dddd-dd-ddTdd:dd:dd.dddZ")[i];
    if (want == 'd') {
      EXPECT_TRUE(at_text[i] >= '0' && at_text[i] <= '9') << at_text;
    } else {
      EXPECT_EQ(at_text[i], want) << at_text;
    }
  }
  EXPECT_TRUE(post.contains("frank"));
  EXPECT_GT(service_.requests().size(), since);

  auto mine = own_records();
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["status"], "scheduled");
  // The id sent with the post is kept as `sid`. Taking the message back later names it by this id.
  EXPECT_EQ(mine[0]["held"]["sid"], post["messageId"]);
  // `deviceAt` stays on the device clock, while `sentAt` inside the kept body is on the service
  // clock, 7,000 ms later.
  EXPECT_EQ(mine[0]["held"]["deviceAt"], now + 30'000);
  EXPECT_EQ(mine[0]["held"]["plain"]["text"], "later");
  EXPECT_EQ(mine[0]["held"]["plain"]["sentAt"], now + 30'000 + kOffset);
  EXPECT_TRUE(mine[0]["held"]["epoch"].is_number_unsigned());
  const json chat = computer_->history()["conversations"][0];
  // Checked first because reading an absent key of a const JSON object with `[]` is undefined.
  ASSERT_TRUE(chat.contains("lastText"));
  EXPECT_TRUE(chat["lastText"].is_null()) << "a message not delivered yet leaves the chat's summary";
  EXPECT_TRUE(chat["lastAt"].is_null());
  EXPECT_TRUE(ada_takes().empty());
}

TEST_F(Sending, TakingBackBeforeAndAfterDelivery) {
  const std::int64_t now = md::clock().wall_ms();
  ASSERT_EQ(schedule("first", now + 3'600'000), md::Status());
  const std::string first = own_records().at(0)["id"];
  EXPECT_EQ(unschedule("not-a-record").error(), "not_held");
  EXPECT_EQ(unschedule(first), md::Result<bool>(true));
  EXPECT_TRUE(own_records().empty());
  // The first call removed the record, so a second one finds nothing to take back.
  EXPECT_EQ(unschedule(first).error(), "not_held");
  // Two hours pass the due time of one hour, so a message still queued on the service would be
  // delivered now.
  service_.control("POST", "/_test/clock", {{"advanceMs", 7'200'000}});
  EXPECT_TRUE(ada_takes().empty()) << "the peer never gets it";
  // Puts the service clock back, because `now` was read before the jump and the next message is
  // scheduled from it.
  service_.control("POST", "/_test/clock", {{"offsetMs", 0}});

  ASSERT_EQ(schedule("second", now + 3'600'000), md::Status());
  const json record = own_records().at(0);
  EXPECT_EQ(service_.control("POST", "/_test/scheduled/deliver", {{"id", record["held"]["sid"]}})["state"], "sent");
  // The delivery came first, so the answer is false and not an error. The record stays and its
  // status changes from "scheduled" to "sent".
  EXPECT_EQ(unschedule(record["id"]), md::Result<bool>(false));
  EXPECT_EQ(own_records().at(0)["status"], "sent");
  auto got = ada_takes();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second["text"], "second");

  // Any other refusal keeps the record as it is.
  ASSERT_EQ(schedule("third", now + 3'600'000), md::Status());
  json third;
  // The delivered message is still among the own records, so the scheduled one is picked by its
  // status.
  for (const json& r : own_records()) {
    if (r["status"] == "scheduled") third = r;
  }
  service_.script({{"path", "/api/v1/conversations/" + direct_ + "/mls/scheduled/" + third["held"]["sid"].get<std::string>()},
                   {"method", "DELETE"},
                   {"status", 500}});
  EXPECT_EQ(unschedule(third["id"]).error(), "the server did not take it back (500)");
  // The scripted 500 is used up, so this call reaches the service. It can succeed only because the
  // failed try kept the record with its `sid`.
  EXPECT_EQ(unschedule(third["id"]), md::Result<bool>(true));
}

}  // namespace

namespace {

// The replies file of the sending commands: each answer seen here must be listed for its
// command (or among the transport texts), and every listed answer is made to happen.
class RepliesFile : public Sending {
 protected:
  // The path is built from the source directory, so the working directory of the test run does not
  // matter. A file that cannot be read makes `json::parse` throw.
  RepliesFile() {
    std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/replies-sending.json");
    file_ = json::parse(in);
  }

  // The listed entry that `text` is, for the command or among the transport texts; "" when none.
  std::string entry_of(const std::string& command, const std::string& text, bool success) const {
    auto matches = [&](const std::string& entry) {
      // A trailing `*` turns an entry into a prefix: "the server did not take the message (*"
      // covers the text ending in "(409)" and the one ending in "(503)".
      if (!entry.empty() && entry.back() == '*') return text.rfind(entry.substr(0, entry.size() - 1), 0) == 0;
      return text == entry;
    };
    // The command must be present in the file. This method is const, so `[]` does not add a
    // missing key.
    const json& listed = file_["commands"][command][success ? "success" : "errors"];
    for (const json& e : listed) {
      if (matches(e)) return e;
    }
    // Transport texts are errors only. They are tried after the command's own list, so an entry
    // found there wins.
    if (!success) {
      for (const json& e : file_["transport"]) {
        if (matches(e)) return "transport:" + e.get<std::string>();
      }
    }
    return "";
  }

  // `want` is the entry as the file writes it, including a `*`, and not the text that was
  // answered.
  void note(const std::string& command, bool success, const std::string& text, const std::string& want) {
    const std::string entry = entry_of(command, text, success);
    EXPECT_FALSE(entry.empty()) << command << " answered \"" << text << "\", which the file does not list";
    EXPECT_TRUE(entry == want || entry == "transport:" + want) << command << ": wanted " << want << ", got " << text;
    // The prefix is 10 characters long, so `substr(10)` leaves the bare entry. Transport entries
    // share one set, and it is enough that one command produces each. "ok:" keeps a success apart
    // from an error with the same wording.
    if (entry.rfind("transport:", 0) == 0) {
      seen_["transport"].insert(entry.substr(10));
    } else if (!entry.empty()) {
      seen_[command].insert((success ? "ok:" : "") + entry);
    }
  }
  // A success without a value is listed as "null", its JSON form.
  void note(const std::string& command, const md::Status& s, const std::string& want) {
    note(command, s.has_value(), s ? "null" : s.error(), want);
  }
  void note(const std::string& command, const md::Result<bool>& r, const std::string& want) {
    note(command, r.has_value(), r ? (*r ? "true" : "false") : r.error(), want);
  }

  // Runs `f` while the chat's record carries `key`: true.
  template <class F>
  void with_flag(const std::string& key, F f) {
    md::chat::History h = computer_->history();
    h["conversations"][0][key] = true;
    computer_->save(h);
    f();
    // The history is read again because `f` may have changed it; saving the earlier copy would
    // undo that.
    h = computer_->history();
    h["conversations"][0].erase(key);
    computer_->save(h);
  }

  md::Status schedule_with(const std::string& chat, const std::string& text, std::optional<std::string> reply,
                           std::int64_t at) {
    return mm::chat_schedule(computer_->messenger(), computer_->layout(), computer_->keys(), chat, text, reply,
                             std::nullopt, at);
  }

  // The reverse of `note`: that one fails on an answer the file lacks, this one on an entry that
  // did not occur. It has to run after the last `note`.
  void everything_seen() {
    for (const auto& [command, listed] : file_["commands"].items()) {
      for (const json& e : listed["success"]) EXPECT_TRUE(seen_[command].count("ok:" + e.get<std::string>())) << command << " " << e;
      for (const json& e : listed["errors"]) EXPECT_TRUE(seen_[command].count(e)) << command << " never answered " << e;
    }
    for (const json& e : file_["transport"]) EXPECT_TRUE(seen_["transport"].count(e)) << "never answered " << e;
  }

  json file_;
  // Collected entries by command, with the transport entries under the key "transport".
  std::map<std::string, std::set<std::string>> seen_;
};

// The steps build on one another and some cannot be undone, so their order is part of the test: a
// held identity and a revoked device come at the end.
TEST_F(RepliesFile, EveryAnswerIsListedAndEveryListedAnswerHappens) {
  const std::string elsewhere = "9d1f2e3d-0000-4000-8000-0000000000ff";
  const std::int64_t now = md::clock().wall_ms();
  auto script_post = [&](int status) {
    service_.script({{"path", message_path()}, {"method", "POST"}, {"status", status}, {"body", {{"code", "x"}}}});
  };

  note("chat_send", send("hi"), "null");
  note("chat_send", send(" \n "), "nothing to send");
  note("chat_send", send("hi", std::string("missing")), "gone");
  note("chat_send", send("hi", std::nullopt, std::nullopt, std::nullopt, std::nullopt, elsewhere), "not_in_chat_yet");
  // The flag is `true` here and not a time, and the chat still counts as closed.
  with_flag("closedAt", [&] { note("chat_send", send("hi"), "chat_closed"); });
  with_flag("directOnly", [&] { note("chat_send", send("hi"), "direct_only"); });
  script_post(409);
  note("chat_send", send("hi"), "the server did not take the message (*");

  // This message stays scheduled and is one of the two held records used further down.
  note("chat_schedule", schedule("later", now + 600'000), "null");
  note("chat_schedule", schedule("", now + 600'000), "nothing to send");
  note("chat_schedule", schedule("later", now + 1'000), "schedule_time");
  note("chat_schedule", schedule_with(direct_, "later", std::string("missing"), now + 600'000), "gone");
  note("chat_schedule", schedule_with(elsewhere, "later", std::nullopt, now + 600'000), "not_in_chat_yet");
  with_flag("closedAt", [&] { note("chat_schedule", schedule("later", now + 600'000), "chat_closed"); });
  with_flag("directOnly", [&] { note("chat_schedule", schedule("later", now + 600'000), "direct_only"); });
  script_post(503);
  note("chat_schedule", schedule("later", now + 600'000), "the server did not take the message (*");

  ASSERT_EQ(schedule("two", now + 600'000), md::Status());
  std::vector<json> held;
  for (const json& r : own_records()) {
    if (r["status"] == "scheduled") held.push_back(r);
  }
  // These are "later" from the first schedule call and "two". The refused calls in between left no
  // record.
  ASSERT_EQ(held.size(), 2u);
  note("chat_unschedule", unschedule(held[0]["id"]), "true");
  note("chat_unschedule", unschedule(held[0]["id"]), "not_held");
  service_.script({{"path", "/api/v1/conversations/" + direct_ + "/mls/scheduled/" + held[1]["held"]["sid"].get<std::string>()},
                   {"method", "DELETE"},
                   {"status", 502}});
  note("chat_unschedule", unschedule(held[1]["id"]), "the server did not take it back (*");
  // The 502 kept the second record, so it can now be delivered behind the computer's back to get
  // the answer "false".
  service_.control("POST", "/_test/scheduled/deliver", {{"id", held[1]["held"]["sid"]}});
  note("chat_unschedule", unschedule(held[1]["id"]), "false");

  // The service connection's own texts.
  {
    // An empty key store and a new data folder give a device that was never linked. The scope
    // keeps them away from the fixture's computer.
    melvok_test::FakeKeyStore empty;
    melvok_test::TempDir data;
    mm::Messenger bare;
    note("chat_send", mm::chat_send(bare, md::DataLayout(data.path()), empty.keys(), direct_, "hi", std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt),
         "not linked");
  }
  script_post(426);
  note("chat_send", send("hi"), "update_required");
  // The client tries a dropped request again, so every try is dropped.
  service_.script({{"path", message_path()}, {"method", "POST"}, {"drop", true}, {"times", 0}});
  note("chat_send", send("hi"), "no connection to the server: *");
  // The drop script stays in force for every request to the path, so without the reset the sends
  // below would be dropped as well.
  service_.control("POST", "/_test/reset");
  // A refused access token whose renewal cannot be settled, is refused, or finds the device gone.
  auto refused_renewal = [&](int status, const std::string& code, const std::string& path = "",
                             const std::string& method = "POST") {
    service_.script({{"path", path.empty() ? message_path() : path}, {"method", method}, {"status", 401}});
    service_.script({{"path", "/api/v1/devices"}, {"method", "GET"}, {"status", 401}});
    // The answer to the refresh decides the outcome: 500 gives "offline", 401 with
    // `invalid_refresh_token` gives "relink", and 401 with `device_revoked` gives "unlinked".
    service_.script({{"path", "/api/v1/auth/refresh"}, {"method", "POST"}, {"status", status}, {"body", {{"code", code}}}});
  };
  refused_renewal(500, "x");
  note("chat_send", send("hi"), "offline");
  refused_renewal(401, "invalid_refresh_token");
  note("chat_send", send("hi"), "relink");

  // Has to be scheduled before the identity is held, since scheduling is refused from then on. The
  // last step needs this record to take back.
  ASSERT_EQ(schedule("kept", now + 600'000), md::Status());
  json kept;
  for (const json& r : own_records()) {
    if (r["status"] == "scheduled") kept = r;
  }

  // Held identity, for both senders (Sam verified Ada, then her new install came in).
  ok(mc::pin_verify(computer_->crypto(), ada_.user()), "verify");
  json fresh = service_.control("POST", "/_test/devices", {{"userId", ada_.user()}, {"name", "Ada again"}});
  fresh["userId"] = ada_.user();
  OwnDevice reinstalled(service_, fresh);
  auto packages = ok(mc::key_packages_make(reinstalled.crypto(), 1, false), "packages");
  json upload{{"keyPackages", {b64(packages[0])}}, {"lastResort", nullptr}};
  ASSERT_EQ(md::service::api_call(reinstalled.ctx().data_dir, reinstalled.ctx().keys, "POST", "/mls/key-packages", &upload)->status,
            200);
  // Brings the new device into the group, which changes the verified pin before the two senders
  // are tried.
  ASSERT_TRUE(mm::mls_send(computer_->ctx(), computer_->crypto(), computer_->session(), computer_->history(), direct_));
  note("chat_send", send("hi"), "identity_held");
  note("chat_schedule", schedule("later", now + 600'000), "identity_held");
  // The hold covers sending only; marking the chat as seen still succeeds.
  note("chat_seen", mm::chat_seen(computer_->messenger(), computer_->layout(), computer_->keys(), direct_), "null");

  // Last: the device was revoked, and this computer forgets its data.
  refused_renewal(401, "device_revoked",
                  "/api/v1/conversations/" + direct_ + "/mls/scheduled/" + kept["held"]["sid"].get<std::string>(), "DELETE");
  note("chat_unschedule", unschedule(kept["id"]), "unlinked");

  // Nothing may be noted after this, since it compares everything collected so far with the file.
  everything_seen();
}

}  // namespace
