// The replies file of the people commands: every command the file lists has cases here,
// every answer they give is listed for it (or among the transport texts), and every listed
// answer is made to happen, against the development service with answers scripted where the
// service would not refuse by itself.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "chat/chat_list.hpp"
#include "messages/base64.hpp"
#include "messages/own_device.hpp"
#include "people/contact_links.hpp"
#include "people/contacts.hpp"
#include "people/discovery.hpp"
#include "people/qr/qr.hpp"
#include "people/qr_picture.hpp"
#include "support/replies.hpp"

namespace md = melvok_desktop;
namespace mp = melvok_desktop::people;
using namespace posting_test;

namespace {

using Answer = md::testing::ReplyAnswer;
using md::testing::answer_of;

// The monotonic time moved on by hand (the contacts refresh runs once a minute).
class ShiftedClock final : public md::Clock {
 public:
  // The wall time stays real, so advance() moves waits and time limits but no dates.
  std::int64_t wall_ms() const override { return real_.wall_ms(); }
  std::int64_t steady_ms() const override { return real_.steady_ms() + shift_.load(); }
  void advance(std::int64_t ms) { shift_ += ms; }

 private:
  // Atomic, so that a case can move the time on while another thread is reading it. It only adds
  // up: one clock serves the whole test, and a command's case that runs after an advance starts
  // with the time already moved.
  std::atomic<std::int64_t> shift_{0};
  md::SystemClock real_;
};

// What the cases of one command work with. It owns nothing: the service and the clock are shared
// by every command, while the device is made anew for each, so only what is done to the device
// ends with the case.
struct Env {
  Service& service;
  OwnDevice& sam;
  ShiftedClock& clock;
  md::messages::Messenger& m() { return sam.messenger(); }
  const md::DataLayout& l() { return sam.layout(); }
  md::service::KeyStore& k() { return sam.keys(); }
  // Makes a new account at each call and gives its user id, so the same display name can be used
  // by several cases; they tell people apart by the id.
  std::string person(const std::string& name, const std::string& username = "") {
    return service.control("POST", "/_test/sim/accounts", {{"displayName", name}, {"username", username}})["userId"];
  }
  // Sets the service's answer for a method and path, the path given without its "/api/v1". The
  // cases script anew before each run that needs a refusal, and they count on the service
  // answering by itself again afterwards.
  void script(const std::string& method, const std::string& path, unsigned status, const json& body) {
    service.script({{"method", method}, {"path", "/api/v1" + path}, {"status", status}, {"body", body}});
  }
  // Makes the stored history unreadable. The copy in memory is dropped first, as a command
  // answering from it would never meet the damage; the file is closed at the end of the statement,
  // so the bad bytes are in place before the next command. Nothing mends it, so a case calls this
  // after its good answers.
  void spoil() {
    m().history.forget();
    std::ofstream(l().history(), std::ios::trunc) << "not sealed";
  }
  // The grey picture of a text's code, as the page sends it.
  Answer code(const std::string& text) {
    auto rows = mp::qr_rows(text);
    // Three pixels a module: a symbol of 21 modules with 4 quiet ones on either side gives a side
    // of (21 + 8) × 3 = 87 pixels, thus 7569 grey bytes before base64.
    const melvok_test::GreyPicture p = melvok_test::qr_picture(*rows, 3);
    return answer_of(mp::contact_code(m(), l(), k(), p.width, p.height, md::messages::base64_text(p.luma)));
  }
};

// Formed like a user id but belonging to no account made here, so the service itself refuses it
// without a script.
const std::string kUnknown = "0badc0de-0000-4000-8000-000000000000";
const std::string kDeadToken = "deadDEADdeadDEAD0123";

using Seen = std::vector<std::pair<Answer, std::string>>;
using Cases = std::function<Seen(Env&)>;

// The user lookup's refusals, for a command run by `run` after `path` was scripted.
void lookup_refusals(Env& e, Seen& seen, const std::string& method, const std::string& path,
                     const std::function<Answer()>& run, bool names_nobody = true) {
  // Each answer is scripted just before its run, and `run` must send exactly this method and path,
  // or the script is not met and the command succeeds or fails for another reason.
  e.script(method, path, 403, json::object());
  seen.push_back({run(), "rate_limited"});
  e.script(method, path, 500, json::object());
  seen.push_back({run(), "the server did not answer (*"});
  // A reply of status 200 whose id is no user id. Commands that do not list this answer pass
  // false, since an answer outside their list would fail the check.
  if (names_nobody) {
    e.script(method, path, 200, json{{"id", "x"}});
    seen.push_back({run(), "the server's answer names nobody"});
  }
}

// The cases by command name. A key must be spelled as in the replies file: the test goes through
// the file's commands and passes over those with no key here.
std::map<std::string, Cases> cases() {
  std::map<std::string, Cases> out;
  out["people"] = [](Env& e) {
    Seen seen;
    seen.push_back({answer_of(mp::people_reply(e.m(), e.l(), e.k())), "[*"});
    e.spoil();
    seen.push_back({answer_of(mp::people_reply(e.m(), e.l(), e.k())), "the sealed data is damaged"});
    return seen;
  };
  out["contacts"] = [](Env& e) {
    Seen seen;
    seen.push_back({answer_of(mp::contacts_reply(e.m(), e.l(), e.k())), "[*"});
    e.spoil();
    seen.push_back({answer_of(mp::contacts_reply(e.m(), e.l(), e.k())), "the sealed data is damaged"});
    return seen;
  };
  out["contact_add"] = [](Env& e) {
    Seen seen;
    const std::string ada = e.person("Ada");
    seen.push_back({answer_of(mp::contact_add(e.m(), e.l(), e.k(), ada)), "null"});
    seen.push_back({answer_of(mp::contact_add(e.m(), e.l(), e.k(), kUnknown)), "no_such_person"});
    lookup_refusals(e, seen, "GET", "/users/" + ada, [&] { return answer_of(mp::contact_add(e.m(), e.l(), e.k(), ada)); });
    // Only the storing is refused: the lookup before it has to succeed, which is why this comes
    // after the lookup's scripted refusals are used up.
    e.script("PUT", "/contacts/" + ada, 409, json::object());
    seen.push_back({answer_of(mp::contact_add(e.m(), e.l(), e.k(), ada)), "contact_not_added"});
    return seen;
  };
  out["contact_find"] = [](Env& e) {
    Seen seen;
    e.person("Ada", "ada_replies");
    seen.push_back({answer_of(mp::contact_find(e.l(), e.k(), "ada_replies")), "{\"id\":*"});
    seen.push_back({answer_of(mp::contact_find(e.l(), e.k(), "nobody_replies")), "null"});
    lookup_refusals(e, seen, "GET", "/users/by-username/ada_replies",
                    [&] { return answer_of(mp::contact_find(e.l(), e.k(), "ada_replies")); });
    return seen;
  };
  out["contact_send"] = [](Env& e) {
    Seen seen;
    const std::string ada = e.person("Ada");
    auto chat = mp::chat_with(e.m(), e.l(), e.k(), ada);
    EXPECT_TRUE(chat) << chat.error();
    seen.push_back({answer_of(mp::contact_send(e.m(), e.l(), e.k(), *chat, ada)), "null"});
    seen.push_back({answer_of(mp::contact_send(e.m(), e.l(), e.k(), *chat, kUnknown)), "no_such_person"});
    return seen;
  };
  out["contact_mine"] = [](Env& e) {
    Seen seen;
    seen.push_back({answer_of(mp::contact_mine(e.l(), e.k(), false)), "{\"rows\":[*"});
    e.script("GET", "/me/contact-link", 200, json{{"token", std::string(33, 'a')}});
    seen.push_back({answer_of(mp::contact_mine(e.l(), e.k(), false)), "the server's answer has no link"});
    // With true the command resets the link by a POST, so the refusal is scripted on that path and
    // not on the GET.
    e.script("POST", "/me/contact-link/reset", 403, json::object());
    seen.push_back({answer_of(mp::contact_mine(e.l(), e.k(), true)), "rate_limited"});
    e.script("GET", "/me/contact-link", 502, json::object());
    seen.push_back({answer_of(mp::contact_mine(e.l(), e.k(), false)), "the server did not answer (*"});
    return seen;
  };
  out["contact_code"] = [](Env& e) {
    Seen seen;
    auto mine = mp::contact_mine(e.l(), e.k(), false);
    EXPECT_TRUE(mine) << mine.error();
    seen.push_back({e.code((*mine)["link"]), "{\"found\":\"person\",\"person\":{*"});
    seen.push_back({e.code("just words"), "{\"found\":\"other\"}"});
    seen.push_back({e.code("melvok://contact?t=" + kDeadToken), "{\"found\":\"dead\"}"});
    // The size claims 21 × 21 = 441 grey bytes but "AAAA" decodes to 3; such a picture counts as
    // one without a code, not as an error.
    seen.push_back({answer_of(mp::contact_code(e.m(), e.l(), e.k(), 21, 21, "AAAA")), "{\"found\":\"nothing\"}"});
    e.script("GET", "/contact-links/" + kDeadToken, 403, json::object());
    seen.push_back({e.code("melvok://contact?t=" + kDeadToken), "rate_limited"});
    return seen;
  };
  out["contact_link"] = [](Env& e) {
    Seen seen;
    auto mine = mp::contact_mine(e.l(), e.k(), false);
    EXPECT_TRUE(mine) << mine.error();
    auto link = [&](const std::string& text) { return answer_of(mp::contact_link(e.m(), e.l(), e.k(), text)); };
    seen.push_back({link((*mine)["link"]), "{\"found\":\"person\",\"person\":{*"});
    seen.push_back({link("melvok://contact?t=" + kDeadToken), "{\"found\":\"dead\"}"});
    seen.push_back({link(std::string(4097, 'a')), "{\"found\":\"other\"}"});
    lookup_refusals(e, seen, "GET", "/contact-links/" + kDeadToken,
                    [&] { return link("melvok://contact?t=" + kDeadToken); }, false);
    return seen;
  };
  out["contact_phone"] = [](Env& e) {
    Seen seen;
    const std::string ada = e.person("Ada");
    // The service gets the hash of the number without spaces, while the command is given it with
    // spaces: the person is found only if the command removes them before hashing.
    e.service.control("POST", "/_test/people/number", {{"userId", ada}, {"hash", mp::phone_hash("+15550100")}});
    auto phone = [&](const std::string& number) { return answer_of(mp::contact_phone(e.m(), e.l(), e.k(), number)); };
    seen.push_back({phone("+1 555 0100"), "{\"found\":\"person\",\"person\":{*"});
    seen.push_back({phone("+1 555 0199"), "{\"found\":\"nobody\"}"});
    seen.push_back({phone("555 0100"), "{\"found\":\"no_country\"}"});
    seen.push_back({phone("+0"), "{\"found\":\"invalid\"}"});
    e.script("POST", "/discovery", 403, json::object());
    seen.push_back({phone("+1 555 0100"), "rate_limited"});
    e.script("POST", "/discovery", 500, json::object());
    seen.push_back({phone("+1 555 0100"), "the server did not answer (*"});
    return seen;
  };
  out["contacts_refresh"] = [](Env& e) {
    Seen seen;
    auto refresh = [&] { return answer_of(mp::contacts_refresh(e.m(), e.l(), e.k())); };
    e.script("GET", "/contacts", 500, json::object());
    seen.push_back({refresh(), "the server did not answer (*"});
    seen.push_back({refresh(), "false"});
    // The contact is put straight into the service, past this computer, so that the next refresh
    // has a change to find and answers true.
    e.service.control("POST", "/_test/people/contacts", {{"userId", e.sam.session().user_id}, {"contactIds", {e.person("Ada")}}});
    // A full minute, without which the limit of one refresh a minute could hold this one back.
    e.clock.advance(60'000);
    seen.push_back({refresh(), "true"});
    return seen;
  };
  out["chat_with"] = [](Env& e) {
    Seen seen;
    const std::string ada = e.person("Ada");
    const std::string bo = e.person("Bo");
    auto with = [&](const std::string& user) { return answer_of(mp::chat_with(e.m(), e.l(), e.k(), user)); };
    seen.push_back({with(ada), "\"*"});
    // Ada's chat was opened just above but is not the one named here, so it is answered as
    // missing. This state lies outside Env and would reach into the following cases if it were not
    // left again.
    md::chat::duress_enter({"another-chat"});
    seen.push_back({with(ada), "no_chat"});
    md::chat::duress_leave();
    seen.push_back({with(kUnknown), "no_such_person"});
    // Bo has no chat yet, so his must be opened by this POST; Ada's exists already.
    e.script("POST", "/conversations", 409, json::object());
    seen.push_back({with(bo), "chat_not_opened"});
    lookup_refusals(e, seen, "GET", "/users/" + kUnknown, [&] { return with(kUnknown); }, false);
    return seen;
  };
  return out;
}

TEST(PeopleReplies, EveryAnswerIsListedAndEveryListedAnswerHappens) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/replies-people.json");
  const json file = json::parse(in);
  Service service;
  auto clock = std::make_shared<ShiftedClock>();
  md::set_clock(clock);
  const auto table = cases();
  for (const auto& [command, listed] : file.at("commands").items()) {
    SCOPED_TRACE(command);
    auto it = table.find(command);
    // The file is shared by every people command; the account and identity commands' cases
    // are in account_replies_test.cpp.
    if (it == table.end()) continue;
    const json account = service.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
    OwnDevice sam(service, account);
    // The device starts with only the chat with oneself, so every other person and chat in a case
    // comes from the case.
    sam.save(md::chat::History{{"conversations", {{{"id", account["selfConversationId"]}, {"kind", "self"}}}}});
    Env env{service, sam, *clock};
    md::testing::replies_check(file, listed, it->second(env));
  }
  // The clock is set for the whole program, so the real one is put back for the tests that run
  // after this.
  md::set_clock(std::make_shared<md::SystemClock>());
}

}  // namespace
