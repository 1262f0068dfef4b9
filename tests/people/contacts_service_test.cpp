// The contact list's service side with one computer (Sam's) against the development service:
// people found by user name, number hash and contact link, contacts added and brought from
// the service, and the conversation of two made once with both people as its group's admins.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>

#include "base/clock.hpp"
#include "chat/chat_list.hpp"
#include "chat/names.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "messages/base64.hpp"
#include "messages/own_device.hpp"
#include "people/contact_links.hpp"
#include "people/contacts.hpp"
#include "people/discovery.hpp"
#include "people/qr_picture.hpp"

namespace md = melvok_desktop;
namespace mp = melvok_desktop::people;
namespace mc = melvok_crypto;
using namespace posting_test;

namespace {

// The real clock with the monotonic time moved on by hand (the refresh gate runs on it).
class ShiftedClock final : public md::Clock {
 public:
  std::int64_t wall_ms() const override { return real_.wall_ms(); }
  // The shift is added to the running clock and does not stop it, so after advance(59'000) the
  // reading is 59 seconds ahead plus whatever real time has passed.
  std::int64_t steady_ms() const override { return real_.steady_ms() + shift_.load(); }
  void advance(std::int64_t ms) { shift_ += ms; }

 private:
  // Atomic because the clock is installed for the whole process, and one of the tests below runs
  // its calls on two threads of their own.
  std::atomic<std::int64_t> shift_{0};
  md::SystemClock real_;
};

// Goes through the text to get a json whose comparison ignores key order; tests that care about
// the order compare dump() directly.
json as_json(const mp::Ordered& value) { return json::parse(value.dump()); }

// Each test gets its own service, one linked computer for Sam and a clock it can move. The people
// calls are made directly, without commands, and are judged from three sides: the value returned,
// the History on disk and the requests the service recorded.
class Contacts : public ::testing::Test {
 protected:
  void SetUp() override {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
    sam_ = std::make_unique<OwnDevice>(service_, account);
    // The starting History holds only the self conversation, with no users and no contacts, so
    // whatever a test later finds there was put there by the test or the calls it made.
    sam_->save(md::chat::History{{"conversations", {{{"id", account["selfConversationId"]}, {"kind", "self"}}}}});
    md::set_clock(clock_);
  }
  // The clock is process-wide; without this, tests that run later would keep the shifted time.
  void TearDown() override { md::set_clock(std::make_shared<md::SystemClock>()); }

  json phone_person(const std::string& name, const std::string& username = "") {
    return service_.control("POST", "/_test/sim/accounts", {{"displayName", name}, {"username", username}});
  }
  // Counts one method on one path, so a GET on the same path does not disturb a count of POSTs.
  // The path is given without its /api/v1 part.
  std::size_t requests(const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const json& r : service_.requests_to("/api/v1" + path)) n += r["method"] == method ? 1 : 0;
    return n;
  }
  std::size_t all_requests() { return service_.requests().size(); }
  // The name colour the service gives the person.
  int tone_of(const std::string& id) {
    // This is a request of its own, so a test that compares all_requests() has to call it before
    // taking the first count.
    auto got = md::service::api_call(sam_->layout().root(), sam_->keys(), "GET", "/users/" + id);
    EXPECT_TRUE(got && got->status == 200);
    return got ? got->body.value("nameTone", 0) : 0;
  }
  md::chat::History history() { return sam_->history(); }
  const std::string& me() { return sam_->session().user_id; }

  // Declared before sam_, which is built on it, so that sam_ is destroyed first and the service
  // outlives it.
  Service service_;
  std::unique_ptr<OwnDevice> sam_;
  std::shared_ptr<ShiftedClock> clock_ = std::make_shared<ShiftedClock>();
};

TEST_F(Contacts, FindAsksForTheCleanedUserNameAndAnswersNullForNobodyOrABadName) {
  const json ada = phone_person("Ada", "ada_lovelace");
  // The outer spaces go, then both at signs, then the capitals: "  @@Ada_Lovelace " is asked for
  // as "ada_lovelace".
  auto found = mp::contact_find(sam_->layout(), sam_->keys(), "  @@Ada_Lovelace ");
  ASSERT_TRUE(found) << found.error();
  // Comparing the text fixes the order of the keys too, and shows that chat and added are not part
  // of this reply.
  EXPECT_EQ(found->dump(), R"({"id":")" + ada["userId"].get<std::string>() +
                               R"(","name":"Ada","username":"ada_lovelace","tone":)" +
                               std::to_string(tone_of(ada["userId"])) + "}");
  auto nobody = mp::contact_find(sam_->layout(), sam_->keys(), "nobody_here");
  ASSERT_TRUE(nobody) << nobody.error();
  EXPECT_TRUE(nobody->is_null());

  const std::size_t before = all_requests();
  const std::string too_long(33, 'a');
  // One name per rule: a character that is not allowed, a lone dot, and 33 letters where 32 is the
  // longest accepted. too_long is a named string because the array holds only its pointer.
  for (const char* bad : {"ada!", ".", too_long.c_str()}) {
    auto refused = mp::contact_find(sam_->layout(), sam_->keys(), bad);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_TRUE(refused->is_null()) << bad;
  }
  EXPECT_EQ(all_requests(), before) << "nothing is asked for a name that cannot be one";
}

// Adding has two effects, on the service's list and on the History, and both are read back. The
// refusals afterwards are compared with the History taken right after the one success.
TEST_F(Contacts, AddPutsThePersonOnBothListsAndRefusalsChangeNothing) {
  const json ada = phone_person("Ada", "ada_lovelace");
  const std::string id = ada["userId"];
  ASSERT_TRUE(mp::contact_add(sam_->messenger(), sam_->layout(), sam_->keys(), id));
  const json h = history();
  EXPECT_EQ(h["contacts"], json({id}));
  auto rows = mp::contact_rows(sam_->messenger(), sam_->layout(), sam_->keys());
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(as_json(mp::contact_json(rows->front())),
            json({{"id", id}, {"name", "Ada"}, {"username", "ada_lovelace"}, {"tone", 0}, {"chat", nullptr}, {"added", true}}));
  // Asked straight from the service, so the check does not rest on what contact_add filed locally.
  auto listed = md::service::api_call(sam_->layout().root(), sam_->keys(), "GET", "/contacts");
  ASSERT_TRUE(listed && listed->status == 200);
  ASSERT_EQ(listed->body.size(), 1u);
  EXPECT_EQ(listed->body[0]["userId"], id);

  const std::size_t before = all_requests();
  // A malformed id is refused without a request, as the unchanged count shows. The next id is well
  // formed but belongs to nobody, and it gives the same word.
  EXPECT_EQ(mp::contact_add(sam_->messenger(), sam_->layout(), sam_->keys(), "not-a-uuid").error(), "no_such_person");
  EXPECT_EQ(all_requests(), before);
  EXPECT_EQ(mp::contact_add(sam_->messenger(), sam_->layout(), sam_->keys(), "0badc0de-0000-4000-8000-000000000000").error(),
            "no_such_person");

  const json bo = phone_person("Bo");
  struct Refusal {
    json body;
    std::string word;
  };
  // The error word is the code in the refusal's body. A body without a code gives
  // "contact_not_added", but a code that is present and empty is passed on as an empty word.
  for (const Refusal& r : {Refusal{{{"code", "contacts_full"}}, "contacts_full"}, Refusal{json::object(), "contact_not_added"},
                           Refusal{{{"code", ""}}, ""}}) {
    // The status is 409 in every round, so only the body can make the difference between the
    // words.
    service_.script({{"method", "PUT"}, {"path", "/api/v1/contacts/" + bo["userId"].get<std::string>()}, {"status", 409},
                     {"body", r.body}});
    EXPECT_EQ(mp::contact_add(sam_->messenger(), sam_->layout(), sam_->keys(), bo["userId"].get<std::string>()).error(), r.word);
  }
  EXPECT_EQ(history(), h) << "a refused PUT leaves the History as it was";
}

// Walks one clock through four refreshes: a first one that changes things, one held back, one that
// asks and finds nothing new, and one that empties the list. The returned flag says whether the
// History changed.
TEST_F(Contacts, RefreshTakesTheServicesListNamesUnnamedContactsAndRunsOnceAMinute) {
  const json ada = phone_person("Ada", "ada_lovelace");
  const json bo = phone_person("Bo");
  const std::string stale = "0badc0de-0000-4000-8000-000000000000";
  md::chat::History start = history();
  // This id is on the computer but not on the service's list; it must be gone afterwards, which
  // shows that the list is replaced and not merged.
  start["contacts"] = {stale};
  // Bo has an alias but no stored name and Ada has no entry at all, so both count as unnamed and
  // are fetched.
  start["users"] = {{{"id", bo["userId"]}, {"alias", "Bobby"}}};
  sam_->save(start);
  service_.control("POST", "/_test/people/contacts", {{"userId", me()}, {"contactIds", {bo["userId"], ada["userId"]}}});

  auto first = mp::contacts_refresh(sam_->messenger(), sam_->layout(), sam_->keys());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  json h = history();
  // The service makes up the ids at run time, so the expected order has to be worked out by
  // sorting; the list is stored sorted, whatever order the service gave.
  std::vector<std::string> want{ada["userId"], bo["userId"]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(h["contacts"], json(want));
  EXPECT_EQ(md::chat::user_name_by_id(h, ada["userId"].get<std::string>()), "Ada");
  EXPECT_EQ(md::chat::user_name_by_id(h, bo["userId"].get<std::string>()), "Bobby") << "the alias still shows";
  // Bo's entry was seeded first, so index 0 is his; the fetched name goes into that entry beside
  // the alias.
  EXPECT_EQ(h["users"][0]["displayName"], "Bo") << "an alias alone is no stored name, so Bo was fetched";

  const std::size_t asked = requests("GET", "/contacts");
  // 59 seconds after the first refresh the gate is still closed; the further second below makes
  // 60, and the next call asks again.
  clock_->advance(59'000);
  auto held_back = mp::contacts_refresh(sam_->messenger(), sam_->layout(), sam_->keys());
  ASSERT_TRUE(held_back);
  // A refresh held back and one that found nothing new both answer false, so only the request
  // count tells them apart.
  EXPECT_FALSE(*held_back);
  EXPECT_EQ(requests("GET", "/contacts"), asked) << "inside the minute nothing is asked";

  clock_->advance(1'000);
  const auto file_before = md::messages::history_file_id(sam_->layout().history());
  auto unchanged = mp::contacts_refresh(sam_->messenger(), sam_->layout(), sam_->keys());
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_FALSE(*unchanged) << "the same list and everyone named";
  EXPECT_EQ(requests("GET", "/contacts"), asked + 1);
  // An unchanged file id shows that the History was not written again with the same content.
  EXPECT_EQ(md::messages::history_file_id(sam_->layout().history()), file_before) << "the History file is left alone";

  // An empty list is a real answer: the stored contacts become an empty array instead of being
  // kept.
  service_.control("POST", "/_test/people/contacts", {{"userId", me()}, {"contactIds", json::array()}});
  clock_->advance(60'000);
  auto emptied = mp::contacts_refresh(sam_->messenger(), sam_->layout(), sam_->keys());
  ASSERT_TRUE(emptied);
  EXPECT_TRUE(*emptied);
  EXPECT_EQ(history()["contacts"], json::array());
}

TEST_F(Contacts, RefreshFetchesAtMostTwentyUnnamedContacts) {
  std::vector<std::string> ids;
  // Thirty unnamed people against a limit of twenty, so that ten are left over for the checks
  // below.
  for (int i = 0; i < 30; ++i) ids.push_back(phone_person("P" + std::to_string(i))["userId"]);
  service_.control("POST", "/_test/people/contacts", {{"userId", me()}, {"contactIds", ids}});
  // The requests made while setting up are in the same log; counting from this index leaves them
  // out.
  const std::size_t before = service_.requests().size();
  auto done = mp::contacts_refresh(sam_->messenger(), sam_->layout(), sam_->keys());
  ASSERT_TRUE(done) << done.error();
  std::size_t fetches = 0;
  const json all = service_.requests();
  for (std::size_t i = before; i < all.size(); ++i) {
    const std::string path = all[i]["path"];
    if (all[i]["method"] == "GET" && path.rfind("/api/v1/users/", 0) == 0) ++fetches;
  }
  EXPECT_EQ(fetches, 20u);
  const json h = history();
  // The limit is on the names fetched in one refresh, not on the contacts: all thirty ids are
  // stored, and ten of them have no users entry yet.
  EXPECT_EQ(h["contacts"].size(), 30u);
  EXPECT_EQ(h["users"].size(), 20u);
}

TEST_F(Contacts, PhoneSendsOnlyTheHashAndAddsThePersonFound) {
  const json ada = phone_person("Ada", "ada_lovelace");
  const std::string hash = mp::phone_hash("+4915112345678");
  service_.control("POST", "/_test/people/number", {{"userId", ada["userId"]}, {"hash", hash}});

  // The leading 00 becomes a plus, and the spaces, brackets and dash are dropped. That gives
  // "+4915112345678", the text hashed above, so the two hashes agree.
  auto found = mp::contact_phone(sam_->messenger(), sam_->layout(), sam_->keys(), "0049 (151) 1234-5678");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(as_json(*found), json({{"found", "person"},
                                   {"person",
                                    {{"id", ada["userId"]}, {"name", "Ada"}, {"username", "ada_lovelace"},
                                     {"tone", tone_of(ada["userId"])}, {"chat", nullptr}, {"added", true}}}}));
  const auto asked = service_.requests_to("/api/v1/discovery");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(json::parse(asked[0]["body"].get<std::string>()), json({{"hashes", {hash}}}));
  // The digits are looked for without the country code, so they would be noticed after a plus or
  // after 00 alike.
  EXPECT_EQ(asked[0]["body"].get<std::string>().find("15112345678"), std::string::npos) << "no digits leave";

  auto nobody = mp::contact_phone(sam_->messenger(), sam_->layout(), sam_->keys(), "+4915199999999");
  ASSERT_TRUE(nobody) << nobody.error();
  EXPECT_EQ(as_json(*nobody), json({{"found", "nobody"}}));
  const std::size_t before = all_requests();
  // A number with a single leading 0 names no country, so it cannot be brought to the hashed form;
  // the answer comes without a request and as a success, not an error.
  auto national = mp::contact_phone(sam_->messenger(), sam_->layout(), sam_->keys(), "0151 12345678");
  ASSERT_TRUE(national);
  EXPECT_EQ(as_json(*national), json({{"found", "no_country"}}));
  EXPECT_EQ(all_requests(), before);

  // The body carries no code here, so the word comes from the 403 itself.
  service_.script({{"method", "POST"}, {"path", "/api/v1/discovery"}, {"status", 403}, {"body", json::object()}});
  EXPECT_EQ(mp::contact_phone(sam_->messenger(), sam_->layout(), sam_->keys(), "+4915112345678").error(), "rate_limited");
}

TEST_F(Contacts, TwoChatWithMakeOneConversationWhoseGroupHasBothAsAdmins) {
  const json ada = phone_person("Ada");
  const std::string id = ada["userId"];
  // launch::async gives each call its own thread; the default policy may put the work off until
  // get(), and the calls would then run one after the other. id is captured by reference and
  // outlives both futures.
  auto one = std::async(std::launch::async, [&] { return mp::chat_with(sam_->messenger(), sam_->layout(), sam_->keys(), id); });
  auto two = std::async(std::launch::async, [&] { return mp::chat_with(sam_->messenger(), sam_->layout(), sam_->keys(), id); });
  auto a = one.get();
  auto b = two.get();
  ASSERT_TRUE(a && b) << (a ? "" : a.error()) << (b ? "" : b.error());
  EXPECT_EQ(*a, *b);
  // The service is new for this test and nothing before made a conversation through this path, so
  // the absolute count can be used.
  EXPECT_EQ(requests("POST", "/conversations"), 1u);

  const json h = history();
  EXPECT_EQ(mp::chat_of_two(h, id), *a);
  auto rules = mc::group_rules_get(sam_->crypto(), *a);
  ASSERT_TRUE(rules && *rules);
  EXPECT_TRUE((*rules)->direct);
  // Compared as sets, because the order of the admins carries no meaning here.
  EXPECT_EQ(std::set<std::string>((*rules)->admins.begin(), (*rules)->admins.end()), (std::set<std::string>{me(), id}));
  std::set<std::string> members;
  for (const auto& m : ok(mc::group_members(sam_->crypto(), *a), "members")) members.insert(m.user_id);
  EXPECT_TRUE(members.contains(id));

  // Known from the list: answered without a request; hidden by the duress view: "no_chat".
  const std::size_t before = all_requests();
  // The conversation is now in the History, so the third call finds it there, as chat_of_two did
  // above.
  auto again = mp::chat_with(sam_->messenger(), sam_->layout(), sam_->keys(), id);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *a);
  EXPECT_EQ(all_requests(), before);
  // The view lists another chat only, so the one with Ada is hidden. chat_with must then refuse;
  // opening or naming the chat would show that it exists.
  md::chat::duress_enter({"another-chat"});
  auto hidden = mp::chat_with(sam_->messenger(), sam_->layout(), sam_->keys(), id);
  // The view is process-wide state, so it is left straight after the one call that needs it.
  md::chat::duress_leave();
  EXPECT_EQ(hidden ? std::string("answered") : hidden.error(), "no_chat");

  // Sam's own id is well formed and known, yet it gets the same word as a malformed one: there is
  // no conversation of two with oneself.
  EXPECT_EQ(mp::chat_with(sam_->messenger(), sam_->layout(), sam_->keys(), me()).error(), "no_such_person");
  EXPECT_EQ(mp::chat_with(sam_->messenger(), sam_->layout(), sam_->keys(), "nope").error(), "no_such_person");
}

TEST_F(Contacts, ARefusedChatOfTwoFilesNothing) {
  const json bo = phone_person("Bo");
  const json h = history();
  struct Refusal {
    json body;
    std::string word;
  };
  // As with adding a contact, the code in the body becomes the word, and a body without one gives
  // a general word, here "chat_not_opened".
  for (const Refusal& r : {Refusal{{{"code", "privacy_direct"}}, "privacy_direct"}, Refusal{json::object(), "chat_not_opened"}}) {
    service_.script({{"method", "POST"}, {"path", "/api/v1/conversations"}, {"status", 403}, {"body", r.body}});
    EXPECT_EQ(mp::chat_with(sam_->messenger(), sam_->layout(), sam_->keys(), bo["userId"].get<std::string>()).error(), r.word);
  }
  // The refused attempts leave neither a conversation nor a users entry for Bo, so nothing may be
  // filed before the service has agreed.
  EXPECT_EQ(history(), h);
}

TEST_F(Contacts, ALinkLeadsToItsPersonUntilItIsReset) {
  // Bo needs a computer with keys of its own, because he is the one who looks Sam up; a person
  // made by phone_person has no OwnDevice to call from.
  const json other = service_.control("POST", "/_test/accounts", {{"displayName", "Bo"}, {"device", {{"name", "Laptop"}}}});
  OwnDevice bo(service_, other);
  auto mine = mp::contact_mine(sam_->layout(), sam_->keys(), false);
  ASSERT_TRUE(mine) << mine.error();
  const std::string link = (*mine)["link"];
  EXPECT_EQ(link.rfind(mp::contact_web_prefix(), 0), 0u) << link;
  const auto rows = (*mine)["rows"].get<std::vector<std::string>>();
  // The smallest QR code has 21 modules a side, and a code is square, so every row must be as long
  // as there are rows.
  ASSERT_GE(rows.size(), 21u);
  for (const std::string& row : rows) EXPECT_EQ(row.size(), rows.size());

  // The link stands in the middle of a text, with a space before it and a full stop after it, and
  // neither may end up in the token.
  auto pasted = mp::contact_link(bo.messenger(), bo.layout(), bo.keys(), "here: " + link + ".");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ((*pasted)["found"], "person");
  EXPECT_EQ((*pasted)["person"]["id"], me());
  EXPECT_EQ((*pasted)["person"]["name"], "Sam");

  const melvok_test::GreyPicture picture = melvok_test::qr_picture(rows, 4);
  const std::string luma = md::messages::base64_text(picture.luma);
  auto scanned = mp::contact_code(bo.messenger(), bo.layout(), bo.keys(), picture.width, picture.height, luma);
  ASSERT_TRUE(scanned) << scanned.error();
  // A pasted link and a scanned picture of the same code must give the same reply, down to the
  // order of its keys.
  EXPECT_EQ(scanned->dump(), pasted->dump());

  // Pictures refused before decoding, and one without a code.
  struct Bad {
    std::uint64_t w, h;
    std::string luma;
  };
  // If there is padding the text is cut at the first equals sign, otherwise one character is taken
  // off; either way the length is no longer a multiple of four.
  const std::string unpadded =
      luma.back() == '=' ? luma.substr(0, luma.find('=')) : luma.substr(0, luma.size() - 1);  // not whole Base64
  // 900 white bytes fit 30 by 30 exactly, so this picture passes the size checks and fails only
  // because no code is in it.
  const std::string blank = md::messages::base64_text(std::vector<std::uint8_t>(30 * 30, 255));
  // The third case claims one row more than the luma has bytes for. Each case gives "nothing" as a
  // success, so the caller sees no difference between a bad picture and an empty one.
  for (const Bad& b : {Bad{2049, picture.height, luma}, Bad{picture.width, picture.height, unpadded},
                       Bad{picture.width, picture.height + 1, luma}, Bad{30, 30, blank}}) {
    auto nothing = mp::contact_code(bo.messenger(), bo.layout(), bo.keys(), b.w, b.h, b.luma);
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_EQ(as_json(*nothing), json({{"found", "nothing"}})) << b.w << "x" << b.h;
  }

  auto reset = mp::contact_mine(sam_->layout(), sam_->keys(), true);
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_NE((*reset)["link"], link);
  // A reset link is still recognised as a contact link, so the answer is "dead", not "other" or
  // "nothing".
  auto dead = mp::contact_link(bo.messenger(), bo.layout(), bo.keys(), link);
  ASSERT_TRUE(dead) << dead.error();
  EXPECT_EQ(as_json(*dead), json({{"found", "dead"}}));
  // The text begins with that same link, yet the answer below is "other" and no request is made:
  // the length is judged before any link is looked for.
  const std::string too_long = link + " " + std::string(4096, 'x');
  const std::size_t before = all_requests();
  auto other_text = mp::contact_link(bo.messenger(), bo.layout(), bo.keys(), too_long);
  ASSERT_TRUE(other_text);
  EXPECT_EQ(as_json(*other_text), json({{"found", "other"}}));
  EXPECT_EQ(all_requests(), before);
}

}  // namespace
