// The service lookups of the sync pieces against the development service: the chat probe,
// and the rejoin request's checks before it asks (message requests, chats this account is
// not in, groups not started, devices not listed, answers that cannot be read), each with
// the diagnostic event it writes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "messages/diag_log.hpp"
#include "messages/sync/rejoin.hpp"
#include "posting_support.hpp"
#include "support/files.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::messages;
using namespace posting_test;

namespace {

// Ada asks and Ben is the other member. Tests read two traces of a lookup: the lines it added to
// the diagnostic log, and the requests the service received.
class SyncService : public ::testing::Test {
 protected:
  // The events of the diagnostic log, each without its time: "event field=value ...".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    const auto path = me_.ctx().data_dir / "diag.log";
    if (!std::filesystem::exists(path)) return out;
    std::istringstream in(melvok_test::file_read(path));
    // Cuts the time off at the first space. A line without a space is kept whole, because find
    // gives npos and npos + 1 wraps to 0.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

  // Builds the expected log line. An empty detail still leaves "detail=" at its end, so the
  // comparison is exact for reasons that carry none.
  std::string skip_event(const std::string& chat, const std::string& why, const std::string& detail = "") const {
    return "rejoin_skip chat=" + diag_short_id(chat) + " why=" + why + " detail=" + detail;
  }

  // The answer has two layers. An error means that the service could not be reached; a value
  // without an outcome means that the chat was passed over; an outcome carries the status, the
  // verdict and its reason.
  Result<std::optional<RejoinOutcome>> ask(const std::string& chat) const {
    return rejoin_request(me_.ctx(), chat, me_.user(), me_.device(), kRejoinGeneral);
  }

  // Counts the rejoin requests that reached the service. Zero shows that the checks stopped the
  // request before it was sent, which the returned outcome alone would not prove.
  std::size_t asks_of(const std::string& chat) const {
    return service_.requests_to("/api/v1/conversations/" + chat + "/mls/rejoin").size();
  }

  // Declared before the devices because they are made with it: members are built in this order and
  // destroyed in the reverse one.
  Service service_;
  Device me_{service_, "Ada"};
  Device other_{service_, "Ben"};
};

TEST_F(SyncService, ProbeReadsKindPeerAndRequest) {
  const std::string group = make_chat(service_, "group", {me_.user(), other_.user()});
  EXPECT_EQ(conversation_probe(me_.ctx(), group, me_.user()), (ChatProbe{"group", std::nullopt, false}));

  const std::string direct = make_chat(service_, "direct", {me_.user(), other_.user()});
  // The peer is the member who is not asking, so the same chat gives Ben to Ada and Ada to Ben. A
  // group has no peer.
  EXPECT_EQ(conversation_probe(me_.ctx(), direct, me_.user()), (ChatProbe{"direct", other_.user(), false}));
  EXPECT_EQ(conversation_probe(other_.ctx(), direct, other_.user()), (ChatProbe{"direct", me_.user(), false}));

  // Ben asked Ada: a request for her, not for him.
  const std::string asked = service_.control(
      "POST", "/_test/conversations",
      {{"kind", "direct"}, {"memberIds", {other_.user(), me_.user()}}, {"request", true}})["id"];
  EXPECT_EQ(conversation_probe(me_.ctx(), asked, me_.user()), (ChatProbe{"direct", other_.user(), true}));
  EXPECT_EQ(conversation_probe(other_.ctx(), asked, other_.user()), (ChatProbe{"direct", me_.user(), false}));

  // Unknown, not readable, or no path segment: none.
  const std::string elsewhere = make_chat(service_, "group", {other_.user()});
  EXPECT_FALSE(conversation_probe(me_.ctx(), elsewhere, me_.user()));
  // The two scripted answers each spoil one half: first a good status with a kind that is no
  // string, then a readable body with status 503. Either is enough for no result.
  service_.script({{"path", "/api/v1/conversations/" + group}, {"status", 200}, {"body", {{"kind", 5}}}});
  EXPECT_FALSE(conversation_probe(me_.ctx(), group, me_.user()));
  service_.script({{"path", "/api/v1/conversations/" + group}, {"status", 503}, {"body", {{"kind", "group"}}}});
  EXPECT_FALSE(conversation_probe(me_.ctx(), group, me_.user()));
  const auto before = service_.requests().size();
  // As a path segment ".." would point at another address. It is turned down before anything is
  // sent, which the unchanged request count shows.
  EXPECT_FALSE(conversation_probe(me_.ctx(), "..", me_.user()));
  EXPECT_EQ(service_.requests().size(), before);
}

TEST_F(SyncService, RejoinPassesOverChatsItCannotAskFor) {
  // A chat this account is not in.
  const std::string elsewhere = make_chat(service_, "group", {other_.user()});
  auto unknown = ask(elsewhere);
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_FALSE(*unknown);

  // A group that has not started: epoch 0.
  const std::string fresh = make_chat(service_, "group", {me_.user(), other_.user()});
  auto not_started = ask(fresh);
  ASSERT_TRUE(not_started) << not_started.error();
  EXPECT_FALSE(*not_started);

  // Both chats are passed over without an error, so the log is what tells the reasons apart. For
  // the group that has not started, the detail is its epoch, 0.
  EXPECT_EQ(events(), (std::vector<std::string>{skip_event(elsewhere, "chat_unknown"),
                                                 skip_event(fresh, "NotStarted", "0")}));
  EXPECT_EQ(asks_of(elsewhere) + asks_of(fresh), 0u);
  // A group's block list is never read.
  EXPECT_TRUE(service_.requests_to("/api/v1/blocks").empty());
}

TEST_F(SyncService, RejoinStateAnswersDecideBeforeAsking) {
  const std::string chat = make_chat(service_, "group", {me_.user(), other_.user()});
  const std::string state_path = "/api/v1/conversations/" + chat + "/mls/state";
  struct Case {
    json script;  // the state's answer
    // Empty when the chat is passed over without a verdict; set when the state answer itself
    // settles the matter, as 403 and 404 do.
    std::optional<RejoinOutcome> want;
    std::string event;
  };
  // The rows follow the checks: first the status, then the epoch, then the device list. An epoch
  // that is missing, negative or a fraction counts as not started, and the log shows it as
  // received, for example "null" or "1.5". With epoch 3 the list decides, and a device id that is
  // a number matches nothing.
  const std::vector<Case> cases = {
      {{{"status", 404}, {"body", {{"code", "not_found"}}}}, RejoinOutcome{404, RejoinVerdict::refused, "not_a_member"},
       skip_event(chat, "not_a_member", "404")},
      {{{"status", 403}}, RejoinOutcome{403, RejoinVerdict::refused, "not_a_member"}, skip_event(chat, "not_a_member", "403")},
      {{{"status", 200}, {"body", {{"devices", json::array()}}}}, std::nullopt, skip_event(chat, "NotStarted", "null")},
      {{{"status", 200}, {"body", {{"epoch", -2}}}}, std::nullopt, skip_event(chat, "NotStarted", "-2")},
      {{{"status", 200}, {"body", {{"epoch", 1.5}}}}, std::nullopt, skip_event(chat, "NotStarted", "1.5")},
      {{{"status", 200},
        {"body", {{"epoch", 3}, {"devices", {{{"userId", other_.user()}, {"deviceId", other_.device()}}}}}}},
       std::nullopt,
       skip_event(chat, "NotListed", "3")},
      {{{"status", 200}, {"body", {{"epoch", 3}, {"devices", {{{"deviceId", 7}}}}}}}, std::nullopt,
       skip_event(chat, "NotListed", "3")},
      {{{"status", 503}}, std::nullopt, skip_event(chat, "state_unreadable", "503")},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.dump());
    // The case is const, so the path is added to a copy. SCOPED_TRACE names the script in a
    // failure, since all rows share the same checks.
    json script = c.script;
    script["path"] = state_path;
    service_.script(script);
    auto got = ask(chat);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
    const auto all = events();
    // Exactly one new line per row. seen carries the count from row to row, because the log is not
    // emptied in between.
    ASSERT_EQ(all.size(), seen + 1);
    EXPECT_EQ(all.back(), c.event);
    seen = all.size();
  }
  EXPECT_EQ(asks_of(chat), 0u);

  // The service out of reach: the error, and nothing logged.
  service_.script({{"path", state_path}, {"drop", true}, {"times", 0}});
  // The scripted answer drops the connection, so this is the outer error and not an empty outcome.
  // Compare the 503 row above: there an answer came, and the chat was merely passed over.
  auto dropped = ask(chat);
  ASSERT_FALSE(dropped);
  EXPECT_NE(dropped.error().find("no connection to the server"), std::string::npos) << dropped.error();
  EXPECT_EQ(events().size(), seen);
}

TEST_F(SyncService, RejoinNeverAsksForAMessageRequest) {
  const std::string asked = service_.control(
      "POST", "/_test/conversations",
      {{"kind", "direct"}, {"memberIds", {other_.user(), me_.user()}}, {"request", true}})["id"];
  auto got = rejoin_request(me_.ctx(), asked, me_.user(), me_.device(), kRejoinWelcomeNotTaken);
  ASSERT_TRUE(got) << got.error();
  // Status 0 stands where an HTTP status would be, as no rejoin answer exists. Being refused
  // differs from being passed over: the outcome is present and names its reason.
  EXPECT_EQ(*got, (RejoinOutcome{0, RejoinVerdict::refused, "request"}));
  EXPECT_EQ(events(), (std::vector<std::string>{skip_event(asked, "request")}));
  // Stopped before the block list and the group's state.
  EXPECT_TRUE(service_.requests_to("/api/v1/blocks").empty());
  EXPECT_TRUE(service_.requests_to("/api/v1/conversations/" + asked + "/mls/state").empty());
  EXPECT_EQ(asks_of(asked), 0u);
}

}  // namespace
