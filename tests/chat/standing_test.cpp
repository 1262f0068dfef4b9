// Where a chat stands: known, joined, asked as a request, refused, gone; who may change a
// group's info; whether its group has held members; the refusal of a chat not joined yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/standing.hpp"
#include "melvok-crypto/lib/groups/harness.hpp"

using namespace melvok_desktop::chat;
using nlohmann::json;

namespace {

constexpr const char* kChat = "55555555-5555-4555-8555-555555555555";
constexpr const char* kPeer = "66666666-6666-4666-8666-666666666666";

// The number becomes eight hex digits padded with zeros, so 999 gives "000003e7-…". Different
// small numbers therefore give different well-formed ids. The text has 36 characters and its end
// mark, which fits the 40 bytes.
std::string uuid_of(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", n);
  return text;
}

TEST(ChatStanding, ListedKnownOrJoined) {
  const History h = {{"conversations", json::array({{{"id", "a"}}, {{"id", 5}}})},
                     {"joined", {{"j", {{"kind", "group"}}}, {"n", nullptr}}}};
  EXPECT_TRUE(chat_listed(h, "a"));
  EXPECT_FALSE(chat_listed(h, "j"));
  // The second record's id is the number 5. It is not turned into text for the comparison, so "5"
  // finds nothing.
  EXPECT_FALSE(chat_listed(h, "5"));
  EXPECT_TRUE(chat_known_or_joined(h, "a"));
  EXPECT_TRUE(chat_known_or_joined(h, "j"));
  // A key under "joined" is not enough: its null value means the chat is not joined.
  EXPECT_FALSE(chat_known_or_joined(h, "n"));
  EXPECT_FALSE(chat_known_or_joined(h, "x"));
}

TEST(ChatStanding, JoinedAdd) {
  History h = {{"conversations", json::array({{{"id", kChat}}})}, {"joined", "mistyped"}};
  joined_add(h, kChat, "direct", std::string(kPeer));  // the chat list holds it already
  // A chat that is already listed ends the call before "joined" is touched, so even the mistyped
  // value stays.
  EXPECT_EQ(h["joined"], "mistyped");
  const auto other = uuid_of(1);
  joined_add(h, other, "direct", std::string(kPeer));
  // The first real entry replaces the mistyped value with an object instead of failing on it.
  EXPECT_EQ(h["joined"], (json{{other, {{"kind", "direct"}, {"peer", kPeer}}}}));
  joined_add(h, other, "group", std::nullopt);  // joined already
  EXPECT_EQ(h["joined"][other]["kind"], "direct");
  const auto third = uuid_of(2);
  joined_add(h, third, "group", std::string("not-a-uuid"));
  // A malformed peer does not refuse the chat. The entry is added with a null peer, the same as
  // when no peer is given.
  EXPECT_EQ(h["joined"][third], (json{{"kind", "group"}, {"peer", nullptr}}));
  joined_add(h, uuid_of(3), "channel", std::nullopt);
  joined_add(h, "not-a-uuid", "self", std::nullopt);
  // The unknown kind "channel" and the malformed chat id each added nothing, which leaves the
  // entries of "other" and "third".
  EXPECT_EQ(h["joined"].size(), 2u);
}

TEST(ChatStanding, RequestAskedSet) {
  History h = json::object();
  EXPECT_FALSE(request_asked_set(h, std::string(kChat).substr(1), true));  // 35 characters
  // The length is right at 36 characters, but "g" is no hex digit, so the form is checked as well
  // as the length. Both refusals leave the history without a new key.
  EXPECT_FALSE(request_asked_set(h, "g5555555-5555-4555-8555-555555555555", true));
  EXPECT_EQ(h, json::object());
  EXPECT_TRUE(request_asked_set(h, kChat, true));
  EXPECT_FALSE(request_asked_set(h, kChat, true));
  EXPECT_EQ(h["requestAsked"], json::array({kChat}));
  EXPECT_FALSE(request_asked_set(h, kPeer, false));  // not listed: no change
  EXPECT_TRUE(request_asked_set(h, kChat, false));
  EXPECT_FALSE(h.contains("requestAsked"));  // the last id takes the key with it

  // Texts only are written back; every copy of an id goes.
  h["requestAsked"] = json::array({kChat, 4, kPeer, kChat});
  // Removing kChat from [kChat, 4, kPeer, kChat] leaves [kPeer]: both copies go, and the number is
  // dropped in the same rewrite.
  EXPECT_TRUE(request_asked_set(h, kChat, false));
  EXPECT_EQ(h["requestAsked"], json::array({kPeer}));

  json full = json::array();
  for (int i = 0; i < 1000; ++i) full.push_back(uuid_of(i));
  h["requestAsked"] = full;
  EXPECT_TRUE(request_asked_set(h, kChat, true));
  // The list holds at most 1000 ids and gives up its oldest from the front. uuid_of(0) falls out,
  // uuid_of(1) moves to index 0, and the new id lands at index 999.
  ASSERT_EQ(h["requestAsked"].size(), 1000u);
  EXPECT_EQ(h["requestAsked"][0], uuid_of(1));
  EXPECT_EQ(h["requestAsked"][999], kChat);
}

TEST(ChatStanding, Refusal) {
  struct Case {
    json record;
    std::optional<std::string> word;
  };
  // directOnly is looked at first and counts just as the boolean true; the text "true" is ignored.
  // closedAt counts whenever it is present and not null, so 0 and false close the chat too.
  const std::vector<Case> cases = {
      {{{"id", "c"}}, std::nullopt},
      {{{"id", "c"}, {"directOnly", true}, {"closedAt", 5}}, "direct_only"},
      {{{"id", "c"}, {"directOnly", false}, {"closedAt", 5}}, "chat_closed"},
      {{{"id", "c"}, {"directOnly", "true"}}, std::nullopt},
      {{{"id", "c"}, {"closedAt", nullptr}}, std::nullopt},
      {{{"id", "c"}, {"closedAt", 0}}, "chat_closed"},
      {{{"id", "c"}, {"closedAt", false}}, "chat_closed"},
  };
  for (const auto& c : cases) {
    // A second record with the same id always says directOnly. If the lookup went past the first
    // match, the rows that expect no refusal would come out as "direct_only".
    const History h = {{"conversations", json::array({c.record, {{"id", "c"}, {"directOnly", true}}})}};
    EXPECT_EQ(chat_refusal(h, "c"), c.word) << c.record.dump();
  }
  EXPECT_EQ(chat_refusal(json::object(), "c"), std::nullopt);
}

TEST(ChatStanding, GoneAndRemoved) {
  const History h = {{"conversations", json::array({{{"id", "a"}, {"goneAt", 0}}, {{"id", "b"}, {"goneAt", nullptr}}, {{"id", "c"}}})},
                     {"goneRemoved", json::array({1, "b"})}};
  // A goneAt of 0 still marks the chat as gone: the test is for a value that is not null, not for
  // a non-zero time.
  EXPECT_TRUE(chat_gone(h, "a"));
  EXPECT_FALSE(chat_gone(h, "b"));
  EXPECT_FALSE(chat_gone(h, "c"));
  EXPECT_FALSE(chat_gone(h, "d"));
  EXPECT_TRUE(gone_removed_has(h, "b"));
  EXPECT_FALSE(gone_removed_has(h, "1"));
  // The mistyped value equals the id looked for, yet it is no array and so holds no ids.
  EXPECT_FALSE(gone_removed_has({{"goneRemoved", "b"}}, "b"));
}

TEST(ChatStanding, GroupInfoAllowed) {
  const json members = json::array({{{"userId", "ann"}, {"role", "admin"}}, {{"userId", "bob"}, {"role", "member"}},
                                    {{"userId", "bob"}, {"role", "admin"}}});
  EXPECT_TRUE(group_info_allowed({{"permissions", {{"info", "all"}}}, {"members", members}}, "zed"));
  EXPECT_TRUE(group_info_allowed({{"members", members}}, "zed"));
  // Among these values just "admins" restricts the change. An absent permission or an unknown word
  // such as "owners" leaves it open to everyone, even with no member list to look in.
  EXPECT_TRUE(group_info_allowed({{"permissions", {{"info", "owners"}}}}, "zed"));
  const json admins = {{"permissions", {{"info", "admins"}}}, {"members", members}};
  EXPECT_TRUE(group_info_allowed(admins, "ann"));
  EXPECT_FALSE(group_info_allowed(admins, "bob"));  // the first entry of a member counts
  EXPECT_FALSE(group_info_allowed(admins, "zed"));
  // Under "admins" a missing member list means that nobody can be shown to be an admin, so the
  // answer turns to no.
  EXPECT_FALSE(group_info_allowed({{"permissions", {{"info", "admins"}}}}, "ann"));
}

TEST(ChatStanding, SendRefusalWritesItsEvent) {
  std::vector<std::pair<std::string, DiagFields>> events;
  const DiagWrite write = [&](std::string_view event, const DiagFields& fields) { events.emplace_back(event, fields); };
  const auto refused = send_refusal("ab:cd-EF0123456789", write);
  EXPECT_EQ(refused.error(), "not_in_chat_yet");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "send_refused");
  // The tag is made from the chat id with the colon dropped, the hyphen kept and the rest cut to
  // eight characters: "ab:cd-EF0123456789" becomes "abcd-EF0". The full id does not reach the
  // event.
  EXPECT_EQ(events[0].second, (DiagFields{{"chat", "notin:abcd-EF0"}, {"why", "not_in_chat_yet"}}));
  // An empty writer is accepted: the refusal is returned just the same, with no event written.
  EXPECT_EQ(send_refusal(kChat, {}).error(), "not_in_chat_yet");
}

// A group of two accounts, each with one device.
TEST(ChatGroupCheck, HeldMembersOfTheGroup) {
  using namespace groups_test;
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  ok(melvok_crypto::group_create(a1.h(), kChat, melvok_crypto::GroupSeed{{"user-a"}, false}), "create");
  const std::vector<std::string> chosen = {"user-b"};
  const auto out = ok(melvok_crypto::group_add_members(a1.h(), kChat, std::vector<Bytes>{b1.key_package()}, chosen), "add");
  commit_round(a1, out, {}, {&b1}, kChat);

  EXPECT_TRUE(chat_group_check(a1.h(), kChat));
  {
    // The braces end the state lock before the next check, which is given the same handle.
    auto guard = melvok_crypto::state_lock(a1.h());
    guard.app().strict = true;
    ok(melvok_crypto::state_save(guard), "save");
  }
  EXPECT_FALSE(chat_group_check(a1.h(), kChat));  // strict: the other person is not verified
  ok(melvok_crypto::pin_verify(a1.h(), "user-b"), "verify");
  // Strict mode is still on here. Verifying the one other account is what turns the answer back to
  // yes.
  EXPECT_TRUE(chat_group_check(a1.h(), kChat));
  EXPECT_FALSE(chat_group_check(a1.h(), kPeer));  // no such group
  // A null handle gives a plain no, so a caller may ask before any crypto state exists.
  EXPECT_FALSE(chat_group_check(nullptr, kChat));
}

}  // namespace
