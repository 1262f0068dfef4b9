// The development service's groups over real HTTPS: new groups and chats of two, the rules
// every change is held to (admins only, the one admin, the cap, blocks, people's group
// privacy, unknown people), the live frames each membership change sends to every member,
// the close with its "gone" envelopes and the posts refused after it, the big-group line,
// requests and mutes, and the blocks and reports round trips.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "service/devservice_line.hpp"
#include "service/devservice_process.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"

using melvok_test::DevService;
using melvok_test::ServiceLine;
using nlohmann::json;

namespace {

// `body` is the parsed reply, or nlohmann's discarded value when the reply is not JSON, as with a
// 204 that has no body. Look at `status` first, since indexing a discarded value by key throws.
struct Answer {
  int status = 0;
  json body;
};

// Well formed as an id but never handed out by these tests, so routes answer it with 404 and not
// with the 400 a malformed id gets.
const std::string kNobody = "0f8fad5b-d9cb-469f-a165-70867728950e";

class Groups : public ::testing::Test {
 protected:
  void SetUp() override { service_.use(); }
  // Runs before `service_` is destroyed. What the hooks set does not live in the fixture, so it
  // would otherwise carry over into the next test of the same process.
  void TearDown() override {
    melvok_desktop::service::test_hooks::set_api_base("");
    melvok_desktop::service::test_hooks::set_extra_ca_file("");
  }

  // Goes through the test control and not `call`, which needs an access token that only this reply
  // brings. The other helpers read `userId`, `deviceId` and `accessToken` from the returned
  // object, so tests pass it around whole. A null `privacy` leaves the key out of the request.
  json account(const std::string& name, const json& privacy = nullptr) {
    json body{{"displayName", name}, {"device", {{"name", name}}}};
    if (!privacy.is_null()) body["privacy"] = privacy;
    return service_.control("POST", "/_test/accounts", body);
  }
  // The reply has its own `deviceId` and `accessToken` for the same person, so it can stand in for
  // the account in `call`, `queue` or a ServiceLine.
  json second_device(const json& of) { return service_.control("POST", "/_test/devices", {{"userId", of["userId"]}}); }
  // `a` must hold `userId`: on a const json, operator[] does not add a missing key and must not be
  // asked for one.
  static std::string uid(const json& a) { return a["userId"]; }

  // A request as `device`, with a JSON body when one is given.
  Answer call(const json& device, const std::string& method, const std::string& path, const json& body = nullptr) {
    melvok_desktop::service::HttpRequest request;
    request.method = method;
    request.url = service_.origin() + "/api/v1" + path;
    request.headers.push_back({"authorization", "Bearer " + device["accessToken"].get<std::string>()});
    // A null `body` means no body and no content type, so a bare JSON null cannot be sent this
    // way. An empty object is not null and goes out as `{}`, which the mute test relies on.
    if (!body.is_null()) {
      request.body = body.dump();
      request.headers.push_back({"content-type", "application/json"});
    }
    auto answer = melvok_desktop::service::api_agent()->send(request);
    // Only a request that got no answer at all throws, and GoogleTest then fails the test. Error
    // statuses such as 404 or 409 come back as ordinary answers for the test to check.
    if (!answer) throw std::runtime_error(path + ": " + answer.error());
    // The last argument turns parse exceptions off, so an empty or non-JSON reply becomes a
    // discarded value and the status still reaches the caller.
    return {answer->status, json::parse(answer->body, nullptr, false)};
  }

  // A group made by `admin` through the service's own route.
  std::string group(const json& admin, const std::vector<json>& others) {
    // Starts as an array so that no `others` gives `[]` and not null.
    json ids = json::array();
    for (const json& o : others) ids.push_back(o["userId"]);
    auto made = call(admin, "POST", "/conversations", {{"kind", "group"}, {"memberIds", ids}});
    // Throws because the ASSERT macros work only in functions that return void. A test never goes
    // on with an id that was not made.
    if (made.status != 200) throw std::runtime_error("group not made: " + made.body.dump());
    return made.body["id"];
  }
  // The group's permissions named in `permissions` (and its cap) through the test control.
  void rules(const std::string& chat, const json& permissions, const json& cap_max = nullptr) {
    // Only what is passed is sent: an empty `permissions` object names no permission, and `capMax`
    // is left out unless given, so `rules(small, json::object(), 3)` is about the cap alone.
    json body{{"permissions", permissions}};
    if (!cap_max.is_null()) body["capMax"] = cap_max;
    service_.control("POST", "/_test/conversations/" + chat + "/permissions", body);
  }
  // The status is dropped, so after a refusal this is the error body. Use it for an account that
  // is in the chat, and `call` where the status matters.
  json record(const json& as, const std::string& chat) { return call(as, "GET", "/conversations/" + chat).body; }
  // Reads the waiting envelopes through the test control, by device id and without the device's
  // token, so it works for somebody who has been removed too.
  std::vector<json> queue(const json& device) {
    auto got = service_.control("GET", "/_test/envelopes?deviceId=" + device["deviceId"].get<std::string>())["envelopes"];
    return {got.begin(), got.end()};
  }
  // Gives an empty string for a body that is not an object and for one without `code`, so a
  // success and a refusal without a code look alike here. Check the status beside it.
  static std::string code(const Answer& a) { return a.body.is_object() ? a.body.value("code", "") : ""; }

  // The roles of the current members (those without `leftAt`) of a record.
  static std::map<std::string, std::string> roles_of(const json& record) {
    // Keyed by user id, so the order of the members does not matter, but two current entries for
    // one person would fold into one. Tests that care about repeats also check the size of
    // `members`.
    std::map<std::string, std::string> out;
    for (const json& m : record["members"]) {
      if (m["leftAt"].is_null()) out[m["userId"]] = m["role"];
    }
    return out;
  }

  // GoogleTest builds a new fixture for each test, so each has its own object. ServiceLine objects
  // are locals of the test body and are gone before this is destroyed.
  DevService service_;
};

// The tests post this only where a refusal is expected. It is well formed so that the answer comes
// from the sender's place in the group or the closed chat, and not from a 400 for its shape.
json message_body(const std::string& kind = "msg") {
  return {{"messageId", "0123456789abcdef0123456789abcdef"}, {"kind", kind}, {"payload", "aGVsbG8="}};
}

}  // namespace

TEST_F(Groups, NewGroupMakesTheCreatorItsAdminAndIsListedForItsMembersOnly) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy"), dee = account("Dee");
  // Repeats and the creator's own id in the list count once and not at all.
  auto made = call(ada, "POST", "/conversations",
                   {{"kind", "group"}, {"memberIds", {uid(ben), uid(cy), uid(ben), uid(ada)}}});
  ASSERT_EQ(made.status, 200) << made.body.dump();
  const std::string id = made.body["id"];
  EXPECT_EQ(made.body["kind"], "group");
  // Compared as an array, so order counts: the creator first, then the others as first named. Four
  // ids went in (Ben, Cy, Ben, Ada) and three members come out.
  EXPECT_EQ(made.body["memberIds"], (json{uid(ada), uid(ben), uid(cy)}));
  EXPECT_EQ(made.body["members"], (json{{{"userId", uid(ada)}, {"role", "admin"}, {"leftAt", nullptr}},
                                        {{"userId", uid(ben)}, {"role", "member"}, {"leftAt", nullptr}},
                                        {{"userId", uid(cy)}, {"role", "member"}, {"leftAt", nullptr}}}));
  EXPECT_EQ(made.body["permissions"], (json{{"add", "admins"}, {"info", "admins"}, {"send", "all"}, {"sendNow", "all"}}));
  EXPECT_EQ(made.body["cap"], (json{{"max", 1000}}));
  EXPECT_EQ(made.body["closedAt"], nullptr);
  EXPECT_EQ(made.body["mutedUntil"], nullptr);
  EXPECT_EQ(made.body["request"], false);
  // Compares the whole record, `mutedUntil` and `request` included. Those two belong to each
  // account, and match here only because neither Ada nor Ben has a mute or an open request.
  EXPECT_EQ(record(ben, id), made.body);

  auto listed = [&](const json& as) {
    std::set<std::string> ids;
    for (const json& c : call(as, "GET", "/conversations").body) ids.insert(c["id"].get<std::string>());
    return ids;
  };
  // Every account also lists its own self conversation, so Cy has two ids and Dee, who is in no
  // group, has one.
  EXPECT_EQ(listed(cy), (std::set<std::string>{id, cy["selfConversationId"]}));
  EXPECT_EQ(listed(dee), (std::set<std::string>{dee["selfConversationId"]}));
  // An outsider gets 404, the same status as for something that does not exist, and not 403.
  EXPECT_EQ(call(dee, "GET", "/conversations/" + id).status, 404);

  // A chat of two is made once for a pair.
  auto two = call(ada, "POST", "/conversations", {{"kind", "direct"}, {"memberIds", {uid(dee)}}});
  ASSERT_EQ(two.status, 200);
  EXPECT_EQ(two.body["kind"], "direct");
  // Dee names Ada this time and gets the id of the chat Ada made, so the pair has no direction.
  EXPECT_EQ(call(dee, "POST", "/conversations", {{"kind", "direct"}, {"memberIds", {uid(ada)}}}).body["id"], two.body["id"]);

  // In turn: a group with nobody else, a kind that cannot be asked for, a chat of two naming two
  // others, and no `memberIds` at all. The people named are real, so only the shape can be at
  // fault.
  for (const json& bad : {json{{"kind", "group"}, {"memberIds", json::array()}}, json{{"kind", "self"}, {"memberIds", {uid(ben)}}},
                          json{{"kind", "direct"}, {"memberIds", {uid(ben), uid(cy)}}}, json{{"kind", "group"}}}) {
    EXPECT_EQ(call(ada, "POST", "/conversations", bad).status, 400) << bad.dump();
  }
}

TEST_F(Groups, PeopleWhoCannotBeInTheGroupAreRefusedWithTheirIds) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  // Nothing here makes Ada a contact of Picky, so "contacts" refuses her just as "nobody" does.
  const json shy = account("Shy", {{"groups", "nobody"}}), picky = account("Picky", {{"groups", "contacts"}});
  const json blocker = account("Blocker"), blocked = account("Blocked");
  // One block in each direction: Blocker blocks Ada, and Ada blocks Blocked. Both are expected to
  // give the same code.
  ASSERT_EQ(call(blocker, "PUT", "/blocks/" + uid(ada)).status, 204);
  ASSERT_EQ(call(ada, "PUT", "/blocks/" + uid(blocked)).status, 204);
  const std::string small = group(ada, {ben});
  // Two members under a cap of 3 leaves one place. Some adds below name two or three people, which
  // would be 4 or 5 members, yet must be refused for the people and not with `group_full`: the
  // people are checked before the cap.
  rules(small, json::object(), 3);

  struct Case {
    const char* what;
    std::vector<std::string> ids;
    int status;
    std::string code;
    json values;  // beside `code`
  };
  // Cy may be added, and stands among the refused in three cases so that `userIds` must name only
  // those who cannot join. Shy and Picky are expected in the order they were asked for.
  const std::vector<Case> cases = {
      {"unknown person", {uid(cy), kNobody}, 404, "member_not_found", {{"userIds", {kNobody}}}},
      {"blocks the adder", {uid(blocker)}, 403, "blocked", {{"userIds", {uid(blocker)}}}},
      {"blocked by the adder", {uid(cy), uid(blocked)}, 403, "blocked", {{"userIds", {uid(blocked)}}}},
      {"groups: nobody and contacts", {uid(shy), uid(cy), uid(picky)}, 403, "privacy_groups",
       {{"userIds", {uid(shy), uid(picky)}}}},
  };
  for (const Case& c : cases) {
    // Starting a group and adding to one must give the same status and body for the same people.
    for (const bool start : {true, false}) {
      auto got = start ? call(ada, "POST", "/conversations", {{"kind", "group"}, {"memberIds", c.ids}})
                       : call(ada, "POST", "/conversations/" + small + "/members", {{"memberIds", c.ids}});
      json want = c.values;
      // `want` is the complete body, so a further key in the answer fails the comparison as well.
      want["code"] = c.code;
      EXPECT_EQ(got.status, c.status) << c.what << (start ? " (new group)" : " (add)");
      EXPECT_EQ(got.body, want) << c.what << (start ? " (new group)" : " (add)");
    }
  }
  EXPECT_EQ(record(ada, small)["memberIds"], (json{uid(ada), uid(ben)})) << "no refused add changed the group";
  // The one conversation is Cy's own self conversation. Cy was named in three of the refused
  // starts, so a group made in spite of the refusal would show up here.
  EXPECT_EQ(call(cy, "GET", "/conversations").body.size(), 1u) << "no refused start made a group";

  // The cap: a third member fits, a fourth does not, and a chat of two is refused for blocks too.
  const json dee = account("Dee");
  // Two members and two named make 4 against a `max` of 3, and the request is refused as a whole.
  // Cy alone makes 3 and fits.
  auto full = call(ada, "POST", "/conversations/" + small + "/members", {{"memberIds", {uid(cy), uid(dee)}}});
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(full.body, (json{{"code", "group_full"}, {"max", 3}}));
  EXPECT_EQ(call(ada, "POST", "/conversations/" + small + "/members", {{"memberIds", {uid(cy)}}}).status, 200);
  EXPECT_EQ(code(call(ada, "POST", "/conversations", {{"kind", "direct"}, {"memberIds", {uid(blocker)}}})), "blocked");
}

TEST_F(Groups, OnlyAdminsChangeWhatTheGroupKeepsForThem) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy"), dee = account("Dee");
  const std::string id = group(ada, {ben, cy});
  const std::string chat = "/conversations/" + id;

  // `as` points at accounts local to the test. A null `body` sends none, as in `call`.
  struct Case {
    const char* what;
    json permissions;  // set before the change
    const json* as;
    std::string method, path;
    json body;
    int status;
    std::string code;
  };
  // The requests are well formed and name real accounts, so each refusal comes from role or
  // membership. Ada, as the one admin, meets three different codes: `sole_admin` on leaving,
  // `last_admin` on stepping down and `leave_instead` on removing herself. The outsider gets 404
  // even with `add` at "all", since that opens adding to members only.
  const std::vector<Case> cases = {
      {"member adds while only admins add", {{"add", "admins"}}, &ben, "POST", chat + "/members", {{"memberIds", {uid(dee)}}}, 403, "admin_only"},
      {"member removes another", json::object(), &ben, "DELETE", chat + "/members/" + uid(cy), nullptr, 403, "admin_only"},
      {"member makes another admin", json::object(), &ben, "PUT", chat + "/members/" + uid(cy) + "/role", {{"role", "admin"}}, 403, "admin_only"},
      {"member makes themself admin", json::object(), &ben, "PUT", chat + "/members/" + uid(ben) + "/role", {{"role", "admin"}}, 403, "admin_only"},
      {"member closes", json::object(), &ben, "POST", chat + "/mls/close", {{"messageId", std::string(32, 'a')}, {"payload", "aGVsbG8="}}, 403, "admin_only"},
      {"the one admin leaves", json::object(), &ada, "POST", chat + "/leave", nullptr, 409, "sole_admin"},
      {"the one admin steps down", json::object(), &ada, "PUT", chat + "/members/" + uid(ada) + "/role", {{"role", "member"}}, 409, "last_admin"},
      {"admin removes themself", json::object(), &ada, "DELETE", chat + "/members/" + uid(ada), nullptr, 409, "leave_instead"},
      {"admin removes a non-member", json::object(), &ada, "DELETE", chat + "/members/" + uid(dee), nullptr, 404, "member_not_found"},
      {"admin names a non-member admin", json::object(), &ada, "PUT", chat + "/members/" + uid(dee) + "/role", {{"role", "admin"}}, 404, "member_not_found"},
      {"outsider adds", {{"add", "all"}}, &dee, "POST", chat + "/members", {{"memberIds", {uid(cy)}}}, 404, "not_found"},
  };
  const json before = record(ada, id);
  for (const Case& c : cases) {
    rules(id, c.permissions);
    auto got = call(*c.as, c.method, c.path, c.body);
    EXPECT_EQ(got.status, c.status) << c.what << ": " << got.body.dump();
    EXPECT_EQ(code(got), c.code) << c.what;
    json now = record(ada, id);
    // Only `members` is compared, because `rules` may change the permissions between cases and the
    // whole record could then differ.
    EXPECT_EQ(now["members"], before["members"]) << c.what << " changed the members";
  }
  EXPECT_EQ(call(ada, "GET", "/me/sole-admin-groups").body, (json{{{"id", id}}}));
  EXPECT_EQ(call(ben, "GET", "/me/sole-admin-groups").body, json::array());

  // With `add` "all" a member adds; an admin hands the role on and may then leave.
  rules(id, {{"add", "all"}});
  EXPECT_EQ(call(ben, "POST", chat + "/members", {{"memberIds", {uid(dee)}}}).status, 200);
  // Must come before Ada leaves: while she is the one admin, leaving is refused with 409, as the
  // table shows.
  EXPECT_EQ(call(ada, "PUT", chat + "/members/" + uid(ben) + "/role", {{"role", "admin"}}).status, 204);
  EXPECT_EQ(call(ben, "DELETE", chat + "/members/" + uid(cy)).status, 204) << "the new admin removes";
  // With two admins the group is on neither one's list as sole admin.
  EXPECT_EQ(call(ada, "GET", "/me/sole-admin-groups").body, json::array());
  EXPECT_EQ(call(ada, "POST", chat + "/leave").status, 204);
  EXPECT_EQ(roles_of(record(ben, id)), (std::map<std::string, std::string>{{uid(ben), "admin"}, {uid(dee), "member"}}));
  EXPECT_EQ(code(call(ben, "POST", chat + "/leave")), "sole_admin") << "now Ben is the one admin";
  EXPECT_EQ(call(ada, "GET", chat).status, 404) << "who left sees the group no more";
}

TEST_F(Groups, MembersWhoLeftStayOnTheRecordAndLoseTheirDevicesPlace) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  const std::string id = group(ada, {ben, cy});
  const std::string chat = "/conversations/" + id;
  ASSERT_EQ(call(ada, "DELETE", chat + "/members/" + uid(cy)).status, 204);
  ASSERT_EQ(call(ben, "POST", chat + "/leave").status, 204);
  const json now = record(ada, id);
  EXPECT_EQ(now["memberIds"], (json{uid(ada)}));
  // `memberIds` holds only those in the group now, while `members` keeps all three entries and
  // marks the two who went with `leftAt`.
  ASSERT_EQ(now["members"].size(), 3u);
  std::set<std::string> left;
  for (const json& m : now["members"]) {
    if (m["leftAt"].is_string()) left.insert(m["userId"].get<std::string>());
  }
  EXPECT_EQ(left, (std::set<std::string>{uid(ben), uid(cy)}));
  // The encryption state follows the membership at once: only Ada's device is left of the three.
  EXPECT_EQ(call(ada, "GET", chat + "/mls/state").body["devices"],
            (json{{{"userId", uid(ada)}, {"deviceId", ada["deviceId"]}}}));
  EXPECT_EQ(call(cy, "POST", chat + "/mls/message", message_body()).status, 404) << "a removed member posts no more";
  EXPECT_TRUE(queue(cy).empty());

  // Back in the group: a member again, without `leftAt`.
  ASSERT_EQ(call(ada, "POST", chat + "/members", {{"memberIds", {uid(cy)}}}).status, 200);
  EXPECT_EQ(roles_of(record(ada, id)), (std::map<std::string, std::string>{{uid(ada), "admin"}, {uid(cy), "member"}}));
  // Still 3 and not 4: coming back reopens Cy's old entry. `roles_of` skips entries with `leftAt`,
  // so it would not show an old one left beside a new one.
  EXPECT_EQ(record(ada, id)["members"].size(), 3u);
}

TEST_F(Groups, EveryMembershipChangeReachesTheLinesOfEveryMember) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy"), dee = account("Dee");
  const json ben2 = second_device(ben);
  const std::string id = group(ada, {ben, cy});
  const std::string chat = "/conversations/" + id;
  // Opened once the group exists, so the first frame each line is expected to give is the add's.
  // Ben has two lines because frames go to devices, not just to people.
  ServiceLine a(service_, ada["accessToken"]), b(service_, ben["accessToken"]), b2(service_, ben2["accessToken"]);
  ServiceLine c(service_, cy["accessToken"]), d(service_, dee["accessToken"]);
  // One frame fits all four steps, as it names the conversation but not what changed. The steps
  // are told apart only by reading one frame from each line after each change.
  const json frame{{"type", "conversation"}, {"change", "write"}, {"conversationId", id}};

  struct Step {
    const char* what;
    // A function, so that the request is sent inside the loop and not while the table is built;
    // the frames are read between the changes.
    std::function<Answer()> change;
    std::vector<ServiceLine*> told;
  };
  // The order matters: Dee must be in before she can leave, Ben must be admin before he removes
  // Cy, and Cy must be out before the leave so that `c` is rightly missing from its list.
  const std::vector<Step> steps = {
      {"add", [&] { return call(ada, "POST", chat + "/members", {{"memberIds", {uid(dee)}}}); }, {&a, &b, &b2, &c, &d}},
      {"role", [&] { return call(ada, "PUT", chat + "/members/" + uid(ben) + "/role", {{"role", "admin"}}); }, {&a, &b, &b2, &c, &d}},
      {"remove (the removed one too)", [&] { return call(ben, "DELETE", chat + "/members/" + uid(cy)); }, {&a, &b, &b2, &c, &d}},
      {"leave (the leaver too)", [&] { return call(dee, "POST", chat + "/leave"); }, {&a, &b, &b2, &d}},
  };
  for (const Step& s : steps) {
    auto got = s.change();
    // Covers both successes, 200 for the add and 204 for the others. Stopping here avoids waiting
    // on lines for frames that will not come.
    ASSERT_LT(got.status, 300) << s.what << ": " << got.body.dump();
    for (ServiceLine* line : s.told) EXPECT_EQ(line->next(), std::optional<json>(frame)) << s.what;
  }
  // Naming a member again changes nothing and tells nobody; Cy, removed before the leave, had
  // the removal's frame last.
  ASSERT_EQ(call(ada, "POST", chat + "/members", {{"memberIds", {uid(ben)}}}).status, 200);
  // Silence can only be shown by waiting a while, here 300 ms for each line. A second frame left
  // over from an earlier step would also surface here.
  EXPECT_EQ(a.next(std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_EQ(c.next(std::chrono::milliseconds(300)), std::nullopt);
}

TEST_F(Groups, AClosedGroupTellsEveryMemberDeviceAndTakesNoPostAfter) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  const json ada2 = second_device(ada), ben2 = second_device(ben);
  const std::string id = group(ada, {ben, cy});
  const std::string chat = "/conversations/" + id;
  const json close{{"messageId", "fedcba9876543210fedcba9876543210"}, {"payload", "Z29uZQ=="}};

  // The malformed closes come first because any close after a good one is answered 409. The good
  // close that follows shows they left the group open.
  EXPECT_EQ(call(ada, "POST", chat + "/mls/close", {{"messageId", "x"}, {"payload", "Z29uZQ=="}}).status, 400);
  EXPECT_EQ(call(ada, "POST", chat + "/mls/close", {{"messageId", close["messageId"]}, {"payload", "not base64!"}}).status, 400);
  ASSERT_EQ(call(ada, "POST", chat + "/mls/close", close).status, 204);
  // Four of the five devices, Ada's other one among them. A size of 1 also shows that making the
  // group left no envelope waiting.
  for (const json* device : {&ada2, &ben, &ben2, &cy}) {
    auto got = queue(*device);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["kind"], "gone");
    EXPECT_EQ(got[0]["payload"], "Z29uZQ==");
    EXPECT_EQ(got[0]["messageId"], close["messageId"]);
    EXPECT_EQ(got[0]["senderUserId"], uid(ada));
  }
  EXPECT_TRUE(queue(ada).empty()) << "not back to the closing device";
  EXPECT_TRUE(record(ben, id)["closedAt"].is_string());

  struct Case {
    const char* what;
    const json* as;
    std::string method, path;
    json body;
    int status;
    std::string code;
  };
  // Each of these could be asked of an open group. The add names Ben, already a member, which an
  // open group answers with 200, so the closed check comes before that. The repeated close has the
  // same `messageId` and is still refused, with its own code `group_closed`.
  const std::vector<Case> refused = {
      {"message", &ben, "POST", chat + "/mls/message", message_body(), 409, "chat_closed"},
      {"commit", &ada, "POST", chat + "/mls/commit", {{"epoch", 0}, {"commit", "AQID"}}, 409, "chat_closed"},
      {"add", &ada, "POST", chat + "/members", {{"memberIds", {uid(ben)}}}, 409, "chat_closed"},
      {"role", &ada, "PUT", chat + "/members/" + uid(ben) + "/role", {{"role", "admin"}}, 409, "chat_closed"},
      {"close again", &ada, "POST", chat + "/mls/close", close, 409, "group_closed"},
  };
  for (const Case& c : refused) {
    auto got = call(*c.as, c.method, c.path, c.body);
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(code(got), c.code) << c.what;
  }
  EXPECT_EQ(queue(cy).size(), 1u) << "nothing more reached the members";
  // Ada is still the group's one admin, but a closed group no longer counts as one she has to hand
  // on.
  EXPECT_EQ(call(ada, "GET", "/me/sole-admin-groups").body, json::array());
  // Leaving a closed group is open to everybody, its one admin too.
  EXPECT_EQ(call(ada, "POST", chat + "/leave").status, 204);
  EXPECT_EQ(call(ben, "POST", chat + "/leave").status, 204);
}

TEST_F(Groups, GrowingPastTheBigGroupLineLetsOnlyAdminsWriteOnce) {
  const json ada = account("Ada");
  std::vector<json> people;
  for (int i = 0; i < 258; ++i) people.push_back(account("P" + std::to_string(i)));
  // 255 people and Ada make exactly 256, which is on the line and not past it, so the next add is
  // the one that crosses.
  const std::vector<json> first(people.begin(), people.begin() + 255);  // with Ada: 256
  const std::string id = group(ada, first);
  const std::string chat = "/conversations/" + id;
  auto add = [&](const json& who) { return call(ada, "POST", chat + "/members", {{"memberIds", {uid(who)}}}); };

  auto crossed = add(people[255]);
  ASSERT_EQ(crossed.status, 200);
  // 256 + 1 = 257 is over 256, so this add answers with `big` and switches `send` to "admins" in
  // the same reply.
  EXPECT_EQ(crossed.body["big"], (json{{"over", 256}}));
  EXPECT_EQ(crossed.body["permissions"]["send"], "admins");
  EXPECT_EQ(crossed.body["memberIds"].size(), 257u);

  // Past the line already: the rule is said again, but a group set back to "all" stays so.
  rules(id, {{"send", "all"}});
  // From 257 to 258 nothing is crossed. Only the crossing itself changes `send`, so an admin's
  // later choice is not undone by each further add.
  auto past = add(people[256]);
  EXPECT_EQ(past.body["big"], (json{{"over", 256}}));
  EXPECT_EQ(past.body["permissions"]["send"], "all");

  // A small group's add has no `big`.
  const std::string small = group(ada, {people[0]});
  auto plain = call(ada, "POST", "/conversations/" + small + "/members", {{"memberIds", {uid(people[1])}}});
  EXPECT_FALSE(plain.body.contains("big"));
  EXPECT_EQ(plain.body["permissions"]["send"], "all");

  // A group started past the line lets only admins write from the start.
  std::vector<json> many(people.begin(), people.begin() + 257);
  // 257 people and Ada make 258 from the start. The record is fetched because `group` returns only
  // the id.
  auto big_start = call(ada, "GET", "/conversations/" + group(ada, many));
  EXPECT_EQ(big_start.body["permissions"]["send"], "admins");
}

TEST_F(Groups, RequestsAndMutesAreEachAccountsOwn) {
  const json ada = account("Ada"), ben = account("Ben");
  const json ben2 = second_device(ben);
  // Made through the test control, which takes `request`. Ada is named first and turns out to be
  // the asker, so the open request shows only on Ben's record.
  const std::string id = service_.control("POST", "/_test/conversations",
                                          {{"kind", "direct"}, {"memberIds", {uid(ada), uid(ben)}}, {"request", true}})["id"];
  const std::string chat = "/conversations/" + id;
  EXPECT_EQ(record(ben, id)["request"], true);
  EXPECT_EQ(record(ada, id)["request"], false) << "the asker";

  // Ben accepts on his first device and the frame is awaited on his second, whose line must be
  // open before the accept.
  ServiceLine other(service_, ben2["accessToken"]);
  ASSERT_EQ(call(ben, "POST", chat + "/accept").status, 204);
  EXPECT_EQ(record(ben, id)["request"], false);
  // Matched exactly: unlike the frame for a membership change, this one has no `conversationId`.
  EXPECT_EQ(other.next(), std::optional<json>(json{{"type", "conversation"}, {"change", "request"}}));
  EXPECT_EQ(call(account("Cy"), "POST", chat + "/accept").status, 404);

  ASSERT_EQ(call(ben, "PUT", chat + "/mute", {{"until", "9999-12-31T00:00:00.000Z"}}).status, 204);
  EXPECT_EQ(record(ben, id)["mutedUntil"], "9999-12-31T00:00:00.000Z");
  EXPECT_EQ(record(ada, id)["mutedUntil"], nullptr) << "Ada's mark";
  ASSERT_EQ(call(ben, "PUT", chat + "/mute", {{"until", "2001-02-03T04:05:06.789Z"}}).status, 204);
  EXPECT_EQ(record(ben, id)["mutedUntil"], "2001-02-03T04:05:06.789Z") << "a past end is kept as given";
  // `until` must be present: null lifts the mute, while the empty object among the bad bodies is
  // refused with 400.
  ASSERT_EQ(call(ben, "PUT", chat + "/mute", {{"until", nullptr}}).status, 204);
  EXPECT_EQ(record(ben, id)["mutedUntil"], nullptr);
  for (const json& bad : {json{{"until", "tomorrow"}}, json{{"until", 5}}, json::object()}) {
    EXPECT_EQ(call(ben, "PUT", chat + "/mute", bad).status, 400) << bad.dump();
  }
}

TEST_F(Groups, BlocksAreSetAndLiftedOneByOne) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  auto list = [&] { return call(ada, "GET", "/blocks").body; };
  EXPECT_EQ(call(ada, "PUT", "/blocks/" + uid(ben)).status, 204);
  EXPECT_EQ(call(ada, "PUT", "/blocks/" + uid(cy)).status, 204);
  EXPECT_EQ(call(ada, "PUT", "/blocks/" + uid(ben)).status, 204) << "twice is once";
  // Ben still comes before Cy after being blocked again, so the repeat neither adds a second entry
  // nor moves the first.
  EXPECT_EQ(list(), (json{{{"userId", uid(ben)}}, {{"userId", uid(cy)}}}));
  EXPECT_EQ(call(ben, "GET", "/blocks").body, json::array()) << "the blocked person's own list";
  EXPECT_EQ(call(ada, "PUT", "/blocks/" + kNobody).status, 404);
  EXPECT_EQ(call(ada, "PUT", "/blocks/" + uid(ada)).status, 400);
  EXPECT_EQ(call(ada, "DELETE", "/blocks/" + uid(ben)).status, 204);
  // Lifting a block that is already gone answers 204 like the first time, so a client may repeat
  // the request.
  EXPECT_EQ(call(ada, "DELETE", "/blocks/" + uid(ben)).status, 204);
  EXPECT_EQ(list(), (json{{{"userId", uid(cy)}}}));
}

TEST_F(Groups, ReportsAreKeptWithTheirReporterAndBounded) {
  const json ada = account("Ada"), ben = account("Ben");
  // Ben's self conversation, which Ada is not in. The report naming it is taken all the same.
  const std::string chat = ben["selfConversationId"];
  ASSERT_EQ(call(ada, "POST", "/reports", {{"userId", uid(ben)}, {"reason", "spam"}}).status, 204);
  std::string thousand;
  // 2000 bytes in all, and accepted, so the limit counts characters and not bytes. The 1001
  // single-byte characters in the table below are refused though they are far fewer bytes.
  for (int i = 0; i < 1000; ++i) thousand += "\xc3\xa9";  // 1000 characters of two bytes
  ASSERT_EQ(call(ada, "POST", "/reports",
                 {{"userId", uid(ben)}, {"reason", "abuse"}, {"conversationId", chat}, {"details", thousand}})
                .status,
            204);
  const json got = service_.control("GET", "/_test/reports")["reports"];
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["reporterId"], uid(ada));
  EXPECT_EQ(got[0]["userId"], uid(ben));
  EXPECT_EQ(got[0]["reason"], "spam");
  // Fields left out of a report are kept as null, not dropped.
  EXPECT_EQ(got[0]["conversationId"], nullptr);
  EXPECT_EQ(got[0]["details"], nullptr);
  EXPECT_EQ(got[1]["conversationId"], chat);
  EXPECT_EQ(got[1]["details"], thousand);

  struct Case {
    const char* what;
    json body;
    int status;
  };
  // The first four break the form and give 400. The last is well formed but names nobody, hence
  // 404.
  const std::vector<Case> cases = {
      {"reason in capitals", {{"userId", uid(ben)}, {"reason", "Spam"}}, 400},
      {"short user id", {{"userId", uid(ben).substr(1)}, {"reason", "spam"}}, 400},
      {"malformed conversation", {{"userId", uid(ben)}, {"reason", "spam"}, {"conversationId", "x"}}, 400},
      {"details of 1001 characters", {{"userId", uid(ben)}, {"reason", "other"}, {"details", std::string(1001, 'x')}}, 400},
      {"unknown person", {{"userId", kNobody}, {"reason", "spam"}}, 404},
  };
  for (const Case& c : cases) EXPECT_EQ(call(ada, "POST", "/reports", c.body).status, c.status) << c.what;
  EXPECT_EQ(service_.control("GET", "/_test/reports")["reports"].size(), 2u);

  // A day's reports of one account are bounded; another account's are its own.
  for (int i = 2; i < 100; ++i) ASSERT_EQ(call(ada, "POST", "/reports", {{"userId", uid(ben)}, {"reason", "other"}}).status, 204);
  auto over = call(ada, "POST", "/reports", {{"userId", uid(ben)}, {"reason", "other"}});
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(code(over), "rate_limited");
  // Ben's first report goes through while Ada is at her limit, so the count is kept per reporter.
  EXPECT_EQ(call(ben, "POST", "/reports", {{"userId", uid(ada)}, {"reason", "other"}}).status, 204);
}
