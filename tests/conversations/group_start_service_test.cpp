// New groups against the development service: the computer (Sam's) makes groups of people
// whose simulated phones hold key packages; the service's conversation, the MLS group, the
// chat record and the notices agree. A start that fails empties and leaves the service's
// conversation and leaves the History as it was; people past the first batch of devices are
// brought in by the repair rounds, and whoever stays out is removed and left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "chat/chat_list.hpp"
#include "conversations/group_start.hpp"
#include "messages/own_device.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_crypto;
namespace cv = melvok_desktop::conversations;
using namespace posting_test;

namespace {

// Reads the raw bytes, so comparing before and after catches a rewrite of the file even where the
// parsed content would come out the same. A file that cannot be opened gives an empty string, not
// an error; SetUp saves a History first, so the tests that compare start from a real file.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// For comparing members whatever their order. A repeated id collapses here, so a comparison
// through this set would not notice one; an element that is no string throws.
std::set<std::string> set_of(const json& array) {
  std::set<std::string> out;
  for (const json& v : array) out.insert(v.get<std::string>());
  return out;
}

// Each test gets its own service and its own device for Sam. The tests act through `make`, then
// check the outcome from several sides: the service's conversation, the device's MLS group, the
// saved History and the service's log of requests.
class GroupStart : public ::testing::Test {
 protected:
  void SetUp() override {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
    sam_ = std::make_unique<OwnDevice>(service_, account);
    // The History starts with the self conversation and nothing else, so any other chat record
    // found later was put there by the test or by the code under test.
    const md::chat::History start{{"conversations", {{{"id", account["selfConversationId"]}, {"kind", "self"}}}}};
    sam_->save(start);
  }

  // A person whose simulated phone holds key packages: {userId, deviceId}.
  json phone_person(const std::string& name) {
    return service_.control("POST", "/_test/sim/accounts", {{"displayName", name}});
  }
  // A person with a device that has no key package, and one with no device at all.
  std::string keyless_person() {
    return service_.control("POST", "/_test/accounts", {{"displayName", "Kim"}, {"device", {{"name", "Phone"}}}})["userId"];
  }
  std::string deviceless_person() { return service_.control("POST", "/_test/accounts", {{"displayName", "Noa"}})["userId"]; }

  // Runs group_make as Sam's device. The answer goes through its text into this file's json type,
  // so that tests can index and compare it; a failure passes on its error word unchanged.
  md::Result<json> make(const std::vector<std::string>& users, const std::optional<std::string>& name) {
    auto made = cv::group_make(sam_->messenger(), sam_->layout(), sam_->keys(), users, name);
    if (!made) return md::fail(made.error());
    return json::parse(made->dump());
  }

  // The conversation as Sam's device reads it from the service.
  json conversation(const std::string& id) {
    // Asks the service itself and not the local History, so the two can be checked against each
    // other. A bad answer is a non-fatal failure: the test runs on with that body, or with null
    // when no answer came. Only for conversations that Sam can still read.
    auto answer = md::service::api_call(sam_->ctx().data_dir, sam_->ctx().keys, "GET", "/conversations/" + id);
    EXPECT_TRUE(answer && answer->status == 200) << id;
    return answer ? answer->body : json();
  }

  // Takes the people from the MLS group state on Sam's device, with no request to the service. The
  // set folds several devices of one person into one entry.
  std::set<std::string> mls_users(const std::string& id) {
    std::set<std::string> out;
    for (const auto& m : ok(mc::group_members(sam_->crypto(), id), "members")) out.insert(m.user_id);
    return out;
  }

  // Counts over the service's log, which keeps growing during a test. Loops that send the same
  // request again must therefore compare with a count taken before. The path comes without the
  // "/api/v1" prefix, in the form that api_call takes.
  std::size_t requests(const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const json& r : service_.requests_to("/api/v1" + path)) n += r["method"] == method ? 1 : 0;
    return n;
  }

  const std::string& me() { return sam_->session().user_id; }

  Service service_;
  // Declared after service_ and so destroyed before it: OwnDevice is built on the service, which
  // has to outlive it.
  std::unique_ptr<OwnDevice> sam_;
};

TEST_F(GroupStart, MakesTheGroupOfThePeopleWhoseDevicesJoinAndRemovesTheOthers) {
  const json ada = phone_person("Ada");
  const json bo = phone_person("Bo");
  const std::string kim = keyless_person();
  const std::string noa = deviceless_person();
  // Seven entries that clean down to four: the text that is no UUID, the own id and the second Ada
  // go, while Kim and Noa stay, since nothing about their ids tells that they cannot join.
  const std::vector<std::string> users{ada["userId"], "not a uuid", me(), bo["userId"], kim, ada["userId"], noa};

  auto made = make(users, "  Crew \n");
  ASSERT_TRUE(made) << made.error();
  // left_out is empty although Kim and Noa are removed below. Being removed from the service's
  // conversation does not by itself put a person in this list; the crowd test further down has a
  // removed person who is in it.
  EXPECT_EQ(made->dump(), json({{"id", (*made)["id"]}, {"left_out", json::array()}}).dump()) << "the keys in their order";
  const std::string id = (*made)["id"];

  // The service's conversation and the MLS group hold the people with devices in the group.
  const std::set<std::string> in{me(), ada["userId"], bo["userId"]};
  EXPECT_EQ(set_of(conversation(id)["memberIds"]), in);
  EXPECT_EQ(mls_users(id), in);
  EXPECT_EQ(requests("POST", "/conversations"), 1u);
  // The list is compared as an array, so its order counts too: people are sent in the order of
  // their first appearance in the picked list.
  const json body = json::parse(service_.requests_to("/api/v1/conversations").back()["body"].get<std::string>());
  EXPECT_EQ(body["memberIds"], json({ada["userId"], bo["userId"], kim, noa})) << "UUIDs only, without the own id and repeats";
  EXPECT_EQ(requests("DELETE", "/conversations/" + id + "/members/" + kim), 1u);
  EXPECT_EQ(requests("DELETE", "/conversations/" + id + "/members/" + noa), 1u);
  EXPECT_EQ(requests("DELETE", "/conversations/" + id + "/members/" + ada["userId"].get<std::string>()), 0u);
  // Leaving belongs to the failed start. A start that works removes single people and must keep
  // Sam in the conversation.
  EXPECT_EQ(requests("POST", "/conversations/" + id + "/leave"), 0u);

  // The chat record and the filed "members" notice.
  const md::chat::History h = sam_->history();
  // `record` is a pointer obtained from `h`, so the History is held in a local for as long as the
  // record is read.
  const json* record = md::chat::chat_record(h, id);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ((*record)["kind"], "group");
  EXPECT_EQ((*record)["title"], "Crew");
  // The record is const here, and [] on a const json needs the key to exist. The group's record
  // therefore has to carry peerUserId as an explicit null; leaving the key out is not the same.
  EXPECT_TRUE((*record)["peerUserId"].is_null());
  EXPECT_EQ((*record)["deskSeenAt"], (*record)["lastAt"]);
  std::vector<json> notices;
  // Filtered by conversation, then counted: exactly one message is filed for the new group on
  // Sam's device. The "meta" notice that carries the name is no second entry here; it shows by its
  // effect on Ada's phone below.
  for (const json& m : h["messages"]) {
    if (m["conversationId"] == id) notices.push_back(m);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["status"], "members");
  // The notice's text is itself JSON in a string. It is parsed before comparing, so the order of
  // its keys does not matter.
  EXPECT_EQ(json::parse(notices[0]["text"].get<std::string>()), json({{"op", "create"}, {"users", json::array()}}));
  EXPECT_TRUE(notices[0]["outgoing"]);

  // Ada's phone joins from the Welcome and files the group's name from the "meta" notice.
  service_.control("POST", "/_test/sim/" + ada["deviceId"].get<std::string>() + "/step", json::object());
  const json on_phone = service_.control("GET", "/_test/sim/" + ada["deviceId"].get<std::string>() + "/history");
  const json* there = md::chat::chat_record(on_phone, id);
  ASSERT_NE(there, nullptr) << on_phone.dump();
  EXPECT_EQ((*there)["title"], "Crew");
}

TEST_F(GroupStart, TheNameIsTrimmedAndCutElseMadeOfFirstNames) {
  const json ada = phone_person("Ada");
  const json bo = phone_person("Bo");
  md::chat::History h = sam_->history();
  // Saved before any group is made, because the fallback title is built from the History's users
  // and not from the service's names. Ada's entry checks that leading spaces are skipped and only
  // the first word is used; Bo's checks that the alias wins over the display name, else the title
  // would say "Robert".
  h["users"] = json::array({{{"id", ada["userId"]}, {"displayName", "  Ada Lovelace"}},
                            {{"id", bo["userId"]}, {"alias", "Bo"}, {"displayName", "Robert"}}});
  sam_->save(h);
  const std::string seventy(70, 'x');
  struct Case {
    std::optional<std::string> name;
    std::vector<std::string> users;
    std::string title;
  };
  // A name of only white space counts as none and falls back to first names, in the order the
  // people were picked. Given names are cut to 64 characters, not bytes: "Ünïcödé " is 8
  // characters, so 56 of the 70 e's remain, and the result is 68 bytes long in UTF-8.
  const std::vector<Case> cases{
      {" \t ", {ada["userId"], bo["userId"]}, "Ada, Bo"},
      {std::nullopt, {bo["userId"], ada["userId"]}, "Bo, Ada"},
      {"  Trip  ", {ada["userId"]}, "Trip"},
      {seventy, {ada["userId"]}, std::string(64, 'x')},
      {"Ünïcödé " + std::string(70, 'e'), {ada["userId"]}, "Ünïcödé " + std::string(56, 'e')},
  };
  for (const Case& c : cases) {
    auto made = make(c.users, c.name);
    ASSERT_TRUE(made) << made.error();
    // Loaded anew in each round, as each make files another record. The record is looked up by the
    // id just returned, because several cases pick the same people and each of them must get a
    // group with its own title.
    const md::chat::History after = sam_->history();
    const json* record = md::chat::chat_record(after, (*made)["id"].get<std::string>());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((*record)["title"], c.title) << c.name.value_or("(none)");
  }
  // Nobody named: "Group".
  const json cy = phone_person("Cy");
  // The service knows Cy's display name, but the History has no entry for this person. With no
  // first name found, the title is the fixed word.
  auto made = make({cy["userId"]}, std::nullopt);
  ASSERT_TRUE(made) << made.error();
  const md::chat::History after = sam_->history();
  const json* record = md::chat::chat_record(after, (*made)["id"].get<std::string>());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ((*record)["title"], "Group");
}

TEST_F(GroupStart, PickedPeopleAreCountedAfterCleaningAgainstTheBoundOfTheSheet) {
  // Gives n different, well-formed ids that belong to nobody, the first being
  // 00000001-0000-4000-8000-00000000abcd. They pass the cleaning and the count, and fail only once
  // the service is asked.
  auto uuids = [](std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
      char text[64];
      std::snprintf(text, sizeof text, "%08x-0000-4000-8000-00000000abcd", static_cast<unsigned>(i + 1));
      out.push_back(text);
    }
    return out;
  };
  std::vector<std::string> junk_and_repeats = uuids(99);
  // 103 entries that clean back to 99: "x" and the empty string are no UUIDs, me() is the own id,
  // and the first id is there twice. The bound must be checked after this cleaning, otherwise the
  // case would fail with pick_people.
  junk_and_repeats.insert(junk_and_repeats.end(), {"x", me(), junk_and_repeats[0], ""});
  struct Case {
    std::vector<std::string> users;
    std::optional<std::string> name;
    bool within;
  };
  // With a name up to 768 people pass, without one up to 99. What picks the bound is whether a
  // name was given, not what it says: the empty string with 768 people is still within. A list
  // with nobody left after cleaning, such as the own id and "x", is refused like one that is too
  // long.
  const std::vector<Case> cases{
      {uuids(769), "Big", false}, {uuids(768), "Big", true}, {uuids(768), "", true}, {uuids(100), std::nullopt, false},
      {uuids(99), std::nullopt, true}, {junk_and_repeats, std::nullopt, true}, {{me(), "x"}, "A", false},
      {{}, "A", false},
  };
  const std::string history_before = file_bytes(sam_->layout().history());
  for (const Case& c : cases) {
    // Counted anew for each case, since the cases within the bound add to the same log. The
    // difference of 1 or 0 tells whether the refusal came from the service or from the check
    // before it.
    const std::size_t posts = requests("POST", "/conversations");
    auto made = make(c.users, c.name);
    ASSERT_FALSE(made) << "nobody of these exists";
    if (c.within) {
      // Past the bound's check the service is asked, and refuses the unknown people.
      EXPECT_EQ(made.error(), "member_not_found") << c.users.size();
      EXPECT_EQ(requests("POST", "/conversations"), posts + 1);
    } else {
      EXPECT_EQ(made.error(), "pick_people") << c.users.size();
      EXPECT_EQ(requests("POST", "/conversations"), posts) << "no request";
    }
  }
  EXPECT_EQ(file_bytes(sam_->layout().history()), history_before);
}

TEST_F(GroupStart, AGroupStartedElsewhereIsEmptiedAndLeftAndNothingIsKept) {
  const json ada = phone_person("Ada");
  const json bo = phone_person("Bo");
  const std::string ada_id = ada["userId"], bo_id = bo["userId"];
  // The service hands out a conversation whose MLS group already moved on.
  const std::string taken = make_chat(service_, "group", {me(), ada_id, bo_id}, {{me(), "admin"}});
  service_.script({{"method", "POST"}, {"path", "/api/v1/conversations"}, {"status", 200}, {"body", {{"id", taken}}}});
  // The scripted state reports epoch 1 for a conversation that was supposedly just made. That is
  // what group_make has to take for a group begun by someone else, and it must give up before it
  // keeps any MLS state for this id.
  service_.script({{"method", "GET"},
                   {"path", "/api/v1/conversations/" + taken + "/mls/state"},
                   {"status", 200},
                   {"body", {{"epoch", 1}, {"devices", json::array()}}}});
  const std::string history_before = file_bytes(sam_->layout().history());

  auto made = make({ada_id, bo_id}, "Crew");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "started_elsewhere");
  EXPECT_EQ(requests("DELETE", "/conversations/" + taken + "/members/" + ada_id), 1u);
  EXPECT_EQ(requests("DELETE", "/conversations/" + taken + "/members/" + bo_id), 1u);
  EXPECT_EQ(requests("POST", "/conversations/" + taken + "/leave"), 1u);
  EXPECT_EQ(file_bytes(sam_->layout().history()), history_before);
  EXPECT_FALSE(mc::conversation_known(sam_->crypto(), taken));
  // Nobody is left in the service's conversation.
  auto answer = md::service::api_call(sam_->ctx().data_dir, sam_->ctx().keys, "GET", "/conversations/" + taken);
  ASSERT_TRUE(answer);
  EXPECT_GE(answer->status, 400) << answer->body.dump();
}

TEST_F(GroupStart, NobodyReachableWhenNoPickedDeviceHasAKeyPackage) {
  const std::string kim = keyless_person();
  const std::string noa = deviceless_person();
  const std::string history_before = file_bytes(sam_->layout().history());
  // The request for the conversation goes out before it is known that nobody can be reached, so
  // this failure has something to clean up at the service, unlike pick_people.
  auto made = make({kim, noa}, "Crew");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "nobody_reachable");
  const json posted = service_.requests_to("/api/v1/conversations").back();
  ASSERT_EQ(posted["method"], "POST");
  // The conversation the service made is emptied and left.
  std::string id;
  // A failed make returns no id, so it is read from the path of the leave request: the 36
  // characters after the prefix are the UUID. If no leave was sent, `id` stays empty and the
  // length check below fails.
  for (const json& r : service_.requests()) {
    const std::string path = r["path"];
    if (r["method"] == "POST" && path.ends_with("/leave")) id = path.substr(std::string("/api/v1/conversations/").size(), 36);
  }
  ASSERT_EQ(id.size(), 36u) << "left";
  EXPECT_EQ(requests("DELETE", "/conversations/" + id + "/members/" + kim), 1u);
  EXPECT_EQ(requests("DELETE", "/conversations/" + id + "/members/" + noa), 1u);
  EXPECT_EQ(file_bytes(sam_->layout().history()), history_before);
  EXPECT_FALSE(mc::conversation_known(sam_->crypto(), id));
}

TEST_F(GroupStart, TheServicesRefusalIsTheWordAndNothingIsKept) {
  const json ada = phone_person("Ada");
  const std::string ada_id = ada["userId"];
  const std::string other = "0a0b0c0d-0000-4000-8000-000000000001";
  struct Case {
    int status;
    json body;
    std::string word;
  };
  // The word is the service's code plus the values the page needs. Of the privacy_groups ids,
  // "junk" is dropped, while `other` stays although nobody has that id: the form is checked, not
  // the person. A refusal without a code and a success whose id is no UUID both end in
  // group_not_made.
  const std::vector<Case> cases{
      {403, {{"code", "privacy_groups"}, {"userIds", {ada_id, "junk", other}}}, "privacy_groups " + ada_id + " " + other},
      {403, {{"code", "group_full"}, {"max", 300}}, "group_full 300"},
      {400, json::object(), "group_not_made"},
      {200, {{"id", "not-a-uuid"}}, "group_not_made"},
      {403, {{"code", "blocked"}}, "blocked"},
  };
  const std::string history_before = file_bytes(sam_->layout().history());
  for (const Case& c : cases) {
    // Scripted right before the make that is to receive it, one answer per case, so each case
    // meets its own refusal.
    service_.script({{"method", "POST"}, {"path", "/api/v1/conversations"}, {"status", c.status}, {"body", c.body}});
    auto made = make({ada_id}, "Crew");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.word);
  }
  EXPECT_EQ(file_bytes(sam_->layout().history()), history_before);
}

// More people than one batch of devices holds: the first Commit adds 255 people, the repair
// rounds bring in the next one, and the one whose device has no key package is removed again
// and left out.
TEST_F(GroupStart, PeoplePastTheFirstBatchComeInByRepairOrAreLeftOut) {
  std::vector<json> phones;
  for (int i = 0; i < 256; ++i) phones.push_back(phone_person("P" + std::to_string(i)));
  // The first batch is filled in the order of device ids. Sorting the phones the same way makes
  // phones[254] the 255th and last device of that batch, and leaves phones[255] for the repair.
  std::sort(phones.begin(), phones.end(), [](const json& a, const json& b) { return a["deviceId"] < b["deviceId"]; });
  const std::string batch_end = phones[254]["deviceId"];
  // A person without key packages whose device sorts after the first batch's last one. About
  // 2 in 257 random ids do, so 4,000 tries miss about once in 10^13 (400 missed once in 23).
  json keyless;
  // Kim must fall past the first batch too. With a lower id she would take a place among the first
  // 255, and the test would no longer show a repair round that meets a device without key
  // packages. Accounts whose ids sort too early stay at the service unpicked.
  for (int tries = 0; tries < 4000 && keyless.is_null(); ++tries) {
    json made = service_.control("POST", "/_test/accounts", {{"displayName", "Kim"}, {"device", {{"name", "Phone"}}}});
    if (made["deviceId"].get<std::string>() > batch_end) keyless = made;
  }
  ASSERT_FALSE(keyless.is_null());
  const std::string kim = keyless["userId"];
  std::vector<std::string> users;
  for (const json& p : phones) users.push_back(p["userId"]);
  users.push_back(kim);

  // The name is needed: 257 people are within the bound of 768 for a named group, but far over the
  // 99 allowed without a name.
  auto made = make(users, "Crowd");
  ASSERT_TRUE(made) << made.error();
  const std::string id = (*made)["id"];
  EXPECT_EQ((*made)["left_out"], json::array({kim}));
  std::set<std::string> in{me()};
  for (const json& p : phones) in.insert(p["userId"].get<std::string>());
  EXPECT_EQ(mls_users(id), in) << "everyone with a key package is in the group";
  EXPECT_EQ(set_of(conversation(id)["memberIds"]), in);
  EXPECT_EQ(requests("DELETE", "/conversations/" + id + "/members/" + kim), 1u);
  // One Commit for the first batch and one for the person the repair brought in.
  EXPECT_EQ(requests("POST", "/conversations/" + id + "/mls/commit"), 2u);
}

// group_of over groups this device holds alone: the own user counts in, repeats once; the
// later `lastAt` wins, and of equal ones the later record; closed, hidden, direct-only and
// duress-hidden groups never answer.
TEST_F(GroupStart, GroupOfFindsTheLatestOpenGroupOfExactlyThesePeople) {
  auto id_n = [](int n) {
    char text[64];
    std::snprintf(text, sizeof text, "7e57%04x-0000-4000-8000-000000000000", n);
    return std::string(text);
  };
  md::chat::History h = sam_->history();
  // Creates the MLS group on the device at once, with Sam as its only member, but adds the record
  // just to the local `h`. Nothing is visible to group_of until `h` is saved after the last add.
  auto add = [&](int n, json fields) {
    ok(mc::group_create(sam_->crypto(), id_n(n), admin_rules(me())), "create");
    fields["id"] = id_n(n);
    if (!fields.contains("kind")) fields["kind"] = "group";
    h["conversations"].push_back(fields);
  };
  // An error and "no such group" would both come back as nullopt, so the EXPECT is what tells them
  // apart.
  auto of = [&](const std::vector<std::string>& users) -> std::optional<std::string> {
    auto found = cv::group_of(sam_->messenger(), sam_->layout(), sam_->keys(), users);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::nullopt;
  };

  add(1, {{"lastAt", 5}});
  // Groups 2 to 5 each have one reason to be passed over and the highest lastAt, 9. If one of
  // those reasons were ignored, that group would win and the test would fail. This leaves 1, 6, 7
  // and 8, with 6 and 7 level at lastAt 7.
  add(2, {{"lastAt", 9}, {"closedAt", 1}});
  add(3, {{"lastAt", 9}, {"hiddenAt", 1}});
  add(4, {{"lastAt", 9}, {"directOnly", true}});
  add(5, {{"lastAt", 9}, {"kind", "direct"}});
  add(6, {{"lastAt", 7}});
  add(7, {{"lastAt", 7}, {"directOnly", "yes"}});
  add(8, {{"lastAt", 6.5}});
  sam_->save(h);
  EXPECT_EQ(of({}), id_n(7)) << "of equal lastAt the later one; only the boolean true is direct-only";
  EXPECT_EQ(of({me(), me()}), id_n(7));
  EXPECT_EQ(of({"0a0b0c0d-0000-4000-8000-000000000001"}), std::nullopt);

  // The ids given here are the ones that stay visible. Group 1 with lastAt 5 wins over group 8
  // with 6.5, so a fractional lastAt does not count as a later time.
  md::chat::duress_enter({id_n(1), id_n(8)});
  EXPECT_EQ(of({}), id_n(1)) << "the duress view hides the others";
  // Only group 2 is visible now, and it is closed: being listed for the duress view does not lift
  // the other conditions.
  md::chat::duress_enter({id_n(2)});
  EXPECT_EQ(of({}), std::nullopt);
  // The duress view is not part of the fixture, so it has to be left here or it would stay on for
  // whatever runs next in this process. The checks above are EXPECTs, so a failing one still gets
  // to this line.
  md::chat::duress_leave();
}

// A made group is found again by its people, in any order and with repeats.
TEST_F(GroupStart, GroupOfFindsAMadeGroup) {
  const json ada = phone_person("Ada");
  const json bo = phone_person("Bo");
  auto made = make({ada["userId"], bo["userId"]}, "Crew");
  ASSERT_TRUE(made) << made.error();
  auto found = cv::group_of(sam_->messenger(), sam_->layout(), sam_->keys(),
                            std::vector<std::string>{bo["userId"], ada["userId"], bo["userId"]});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (*made)["id"].get<std::string>());
  // Ada is in the group, but so is Bo. The people must match exactly; a group that merely contains
  // those asked for is no answer.
  auto fewer = cv::group_of(sam_->messenger(), sam_->layout(), sam_->keys(), std::vector<std::string>{ada["userId"]});
  ASSERT_TRUE(fewer);
  EXPECT_EQ(*fewer, std::nullopt);
}

// Needs no service or device: the word depends only on the answer's body and the fallback given by
// the caller.
TEST(GroupRefusalWord, ReadsTheCodeAndItsValues) {
  const std::string a = "0a0b0c0d-0000-4000-8000-000000000001";
  const std::string b = "0A0B0C0D-0000-4000-8000-00000000000F";
  struct Case {
    json answer;
    std::string word;
  };
  // A max that is missing, negative or fractional becomes 0, so group_full always carries a
  // number. Ids keep their order and their case, as the one in capitals shows; with no usable id
  // the code stands alone. An empty code is still a string and is passed on as it is, whereas a
  // code of another type, a missing one or a null answer gives the fallback.
  const std::vector<Case> cases{
      {{{"code", "group_full"}, {"max", 300}}, "group_full 300"},
      {{{"code", "group_full"}}, "group_full 0"},
      {{{"code", "group_full"}, {"max", -3}}, "group_full 0"},
      {{{"code", "group_full"}, {"max", 2.5}}, "group_full 0"},
      {{{"code", "privacy_groups"}, {"userIds", {a, 7, "x", b}}}, "privacy_groups " + a + " " + b},
      {{{"code", "privacy_groups"}, {"userIds", {"x"}}}, "privacy_groups"},
      {{{"code", "privacy_groups"}, {"userIds", a}}, "privacy_groups"},
      {{{"code", "rate_limited"}}, "rate_limited"},
      {{{"code", ""}}, ""},
      {{{"code", 5}}, "not_done"},
      {json::object(), "not_done"},
      {nullptr, "not_done"},
  };
  for (const Case& c : cases) EXPECT_EQ(cv::group_refusal_word(c.answer, "not_done"), c.word) << c.answer.dump();
}

}  // namespace
