// Contacts between two computers, each linked to its own simulated phone, through their real
// commands: one shows its contact code, the other reads it out of a picture and finds the
// person; a reset code is dead; the person is found by number and user name too; two
// "Message" presses at once make one conversation of two whose group both people run.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "melvok-crypto/lib/groups/groups.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "people/discovery.hpp"
#include "people/qr_picture.hpp"
#include "service/devservice_process.hpp"
#include "service/rest.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

// Both instances talk to the one service inside the rig, so what y_ publishes or resets is what x_
// meets next. The tests work mostly by command name and JSON text, and reach into x_ itself only
// for the conversation's group rules and the stored History.
class ContactsBetweenTwo : public ::testing::Test {
 protected:
  void SetUp() override {
    xena_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Xena"}, {"username", "xena_x"}});
    yara_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Yara"}, {"username", "yara_y"}});
    x_ = &rig_.add("x", {.workers = 4, .live = false});
    y_ = &rig_.add("y", {.workers = 4, .live = false});
    // Linking needs the deviceId from the account's answer, so the accounts are made first. A
    // failed ASSERT here also keeps the test body from running on an unlinked instance.
    ASSERT_TRUE(rig_.link_to_phone(*x_, xena_["deviceId"]));
    ASSERT_TRUE(rig_.link_to_phone(*y_, yara_["deviceId"]));
  }

  // The grey picture of a code's rows, as the page sends it.
  static json picture_args(const json& rows) {
    // Width and height travel beside the luma because the Base64 text alone does not tell the
    // picture's shape.
    const melvok_test::GreyPicture p = melvok_test::qr_picture(rows.get<std::vector<std::string>>(), 4);
    return {{"width", p.width}, {"height", p.height}, {"luma", md::messages::base64_text(p.luma)}};
  }

  // A failed command is reported with its name and body but does not end the test; the caller gets
  // a null value, which then fails its own comparison.
  json ok(md::testing::Instance& at, const std::string& command, const json& args) {
    auto got = at.call(command, args.dump());
    EXPECT_TRUE(got.ok()) << command << ": " << got.body;
    return got.ok() ? got.value() : json();
  }

  // The name colour the service gives the person (as one of the computers asks for it).
  int tone_of(const json& who) {
    // The tone is asked for at run time so that no expected reply has to fix a number. An answer
    // without nameTone counts as 0.
    auto got = md::service::api_call(x_->layout().root(), x_->keys(), "GET", "/users/" + who["userId"].get<std::string>());
    EXPECT_TRUE(got && got->status == 200);
    return got ? got->body.value("nameTone", 0) : 0;
  }

  md::testing::Rig rig_;
  // Both point at what rig_.add returned and are not freed here; x_ is used after the second add,
  // so the rig must not move its instances.
  md::testing::Instance* x_ = nullptr;
  md::testing::Instance* y_ = nullptr;
  json xena_, yara_;
};

TEST_F(ContactsBetweenTwo, ACodeReadFromAPictureFindsThePersonUntilItIsReset) {
  const json mine = ok(*y_, "contact_mine", {{"reset", false}});
  ASSERT_TRUE(mine.contains("rows") && mine.contains("link")) << mine.dump();
  // The picture is made once and read twice, so the same pixels must give a person before the
  // reset and a dead code after it.
  const json picture = picture_args(mine["rows"]);
  const json found = ok(*x_, "contact_code", picture);
  // Reading a code only looks the person up: no conversation is opened and no contact is added,
  // hence the null chat and the false added.
  EXPECT_EQ(found, json({{"found", "person"},
                         {"person",
                          {{"id", yara_["userId"]}, {"name", "Yara"}, {"username", "yara_y"}, {"tone", tone_of(yara_)}, {"chat", nullptr},
                           {"added", false}}}}));
  // Comparing json values ignores the order of keys, so the raw text is tested as well; rfind with
  // position 0 asks whether the body starts with the given text.
  EXPECT_EQ(x_->call("contact_code", picture.dump()).body.rfind(R"({"found":"person","person":{"id":)", 0), 0u)
      << "the reply's keys in their order";

  // The reset runs on y_ and the old picture is then read on x_, with no command in between that
  // tells x_ of the change.
  const json fresh = ok(*y_, "contact_mine", {{"reset", true}});
  EXPECT_NE(fresh["link"], mine["link"]);
  EXPECT_EQ(ok(*x_, "contact_code", picture), json({{"found", "dead"}}));
  EXPECT_EQ(ok(*x_, "contact_code", picture_args(fresh["rows"]))["person"]["id"], yara_["userId"]);
}

TEST_F(ContactsBetweenTwo, APublishedNumberAndAUserNameFindThePerson) {
  // The hash is taken of the number without spaces, while the search below is typed with them; the
  // two meet only if the spaces are dropped before hashing.
  rig_.service().control("POST", "/_test/people/number",
                         {{"userId", yara_["userId"]}, {"hash", md::people::phone_hash("+447700900123")}});
  const json by_number = ok(*x_, "contact_phone", {{"number", "+44 7700 900123"}});
  EXPECT_EQ(by_number["found"], "person");
  EXPECT_EQ(by_number["person"]["id"], yara_["userId"]);
  EXPECT_EQ(by_number["person"]["added"], true) << "a person found by number becomes a contact";

  // No command to add a contact was sent, so the single row can only come from the search by
  // number.
  const json contacts = ok(*x_, "contacts", json::object());
  ASSERT_EQ(contacts.size(), 1u) << contacts.dump();
  EXPECT_EQ(contacts[0]["id"], yara_["userId"]);
  EXPECT_EQ(ok(*x_, "people", json::object()), json::array({json::array({yara_["userId"], "Yara"})}));

  // This reply has four keys only; chat and added belong to the replies for a code or a number.
  EXPECT_EQ(ok(*y_, "contact_find", {{"name", "@Xena_X"}}),
            json({{"id", xena_["userId"]}, {"name", "Xena"}, {"username", "xena_x"}, {"tone", tone_of(xena_)}}));
  // Finding nobody is a success with a null value, since ok() would report an error.
  EXPECT_TRUE(ok(*y_, "contact_find", {{"name", "nobody_at_all"}}).is_null());
}

TEST_F(ContactsBetweenTwo, TwoChatWithAtOnceMakeOneChatOfTwoRunByBoth) {
  auto posts = [&] {
    std::size_t n = 0;
    for (const json& r : rig_.service().requests_to("/api/v1/conversations")) n += r["method"] == "POST" ? 1 : 0;
    return n;
  };
  const std::size_t before = posts();
  const json args{{"user", yara_["userId"]}};
  // Both commands are started before either answer is waited for, and the instance has four
  // workers to run them side by side. Using call() here would finish the first before the second
  // began.
  auto one = x_->send("chat_with", args.dump());
  auto two = x_->send("chat_with", args.dump());
  const md::testing::Outcome a = one.get();
  const md::testing::Outcome b = two.get();
  ASSERT_TRUE(a.ok() && b.ok()) << a.body << " / " << b.body;
  EXPECT_EQ(a.value(), b.value());
  // Equal answers alone could hide a second request, so the POSTs are counted too, against the
  // number taken beforehand.
  EXPECT_EQ(posts(), before + 1);
  const std::string chat = a.value();

  auto messenger = x_->state<md::messages::Messenger>();
  // crypto_open takes the held lock, and the lock stays held while the group rules are read
  // through what it opened.
  auto held = md::messages::messenger_lock(*messenger);
  auto opened = md::messages::crypto_open(held, x_->layout(), x_->keys());
  ASSERT_TRUE(opened) << opened.error();
  auto rules = melvok_crypto::group_rules_get(opened->crypto, chat);
  ASSERT_TRUE(rules && *rules);
  EXPECT_TRUE((*rules)->direct);
  EXPECT_EQ(std::set<std::string>((*rules)->admins.begin(), (*rules)->admins.end()),
            (std::set<std::string>{xena_["userId"], yara_["userId"]}));
  // Released before the next command: one that needs the same messenger would wait for this test
  // while the test waits for its answer.
  held.unlock();

  const json contacts = ok(*x_, "contacts", json::object());
  ASSERT_EQ(contacts.size(), 1u) << contacts.dump();
  EXPECT_EQ(contacts[0]["chat"], chat);

  // Yara shared as a contact card into the new chat: filed as this computer's own message.
  EXPECT_TRUE(ok(*x_, "contact_send", {{"conversation", chat}, {"user", yara_["userId"]}}).is_null());
  auto again = md::messages::messenger_lock(*messenger);
  auto history = md::messages::history_load(x_->layout(), x_->keys(), messenger->history);
  again.unlock();
  ASSERT_TRUE(history) << history.error();
  json card;
  for (const json& r : (*history)["messages"]) {
    // The card is stored as JSON text inside the message and needs a second parse. If no message
    // matches, card stays null and the comparison below fails.
    if (r.value("conversationId", "") == chat && r.contains("contact")) card = json::parse(r["contact"].get<std::string>());
  }
  EXPECT_EQ(card, json({{"name", "Yara"}, {"phone", nullptr}, {"userId", yara_["userId"]}}));
  // Xena's own id is refused, because she is not on her own list of people.
  EXPECT_EQ(x_->call("contact_send", json{{"conversation", chat}, {"user", xena_["userId"]}}.dump()).error(), "no_such_person")
      << "only people of the list are shared";
}

}  // namespace
