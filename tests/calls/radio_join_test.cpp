// Joining and leaving the walkie-talkie channel, its talk limit and the state view the page
// polls.
#include <gtest/gtest.h>

#include "calls/call_end.hpp"
#include "chat/chat_list.hpp"
#include "radio_fixture.hpp"

namespace radio_test {
namespace {

using melvok_test::wait_until;
using nlohmann::json;

// A refused join must leave no trace: no channel in the slot, no serial used up and nothing
// recorded in steps.asked.
TEST_F(RadioTest, JoinIsRefusedDuringACallAndByTheSendCheck) {
  calls.shared->call.emplace();
  EXPECT_EQ(mc::radio_join_run(calls, kChat, steps), md::Status(md::fail("in_a_call")));
  calls.shared->call.reset();
  // The call is gone by now, so this second refusal can only come from the send check.
  steps.allowed_answer = md::fail("chat_closed");
  EXPECT_EQ(mc::radio_join_run(calls, kChat, steps), md::Status(md::fail("chat_closed")));
  EXPECT_FALSE(calls.shared->radio);
  EXPECT_EQ(calls.shared->next_serial, 0u);
  EXPECT_TRUE(steps.asked.empty());
}

// A second join of the same chat succeeds but changes nothing: same serial, still one room, and
// that room stays open. Another chat takes over the slot with the next serial, so 1 becomes 2.
TEST_F(RadioTest, JoiningTheSameChatKeepsTheChannelAndAnotherChatReplacesIt) {
  const auto room = open();
  const std::uint64_t serial = slot([](auto& s) { return s->serial; });
  EXPECT_EQ(serial, 1u);
  ASSERT_TRUE(mc::radio_join_run(calls, kChat, steps).has_value());
  EXPECT_EQ(slot([](auto& s) { return s->serial; }), serial);
  EXPECT_EQ(connector->room_count(), 1u);
  EXPECT_FALSE(room->closed());

  // Put in by hand so that the check further down can show that joining a chat takes it off the
  // list of channels on air elsewhere.
  calls.shared->on_air_elsewhere[kOtherChat] = std::chrono::steady_clock::now();
  steps.runtime = nullptr;  // the new channel stays connecting
  ASSERT_TRUE(mc::radio_join_run(calls, kOtherChat, steps).has_value());
  // A room may be closed on a thread of its own, as radio_end does, so the test waits for the
  // close instead of checking at once.
  EXPECT_TRUE(wait_until([&] { return room->closed(); }));
  slot([&](auto& s) {
    EXPECT_EQ(s->serial, serial + 1);
    EXPECT_EQ(s->conversation, kOtherChat);
    EXPECT_FALSE(s->open);
    return 0;
  });
  EXPECT_FALSE(calls.shared->on_air_elsewhere.contains(kOtherChat));
  EXPECT_EQ(mc::radio_state_view(calls)["phase"], "connecting");
}

// The limit and the right to set it are read apart from each other. In a direct chat or as a
// group's admin the user may set it, as a plain member not. An admin's chat with 120, which is not
// an allowed limit, falls back to 30 but keeps the right. With a status other than 200 the body
// counts for nothing: the 404 carries 90 and still gives 30 and false.
TEST_F(RadioTest, TheChatsAnswerGivesTheLimitAndWhoMaySetIt) {
  struct Case {
    md::Result<md::service::ApiAnswer> answer;
    std::uint64_t limit;
    bool may_set;
  };
  const Case cases[] = {
      {md::service::ApiAnswer{200, json::parse(R"({"kind":"direct","permissions":{"pttLimit":90}})")}, 90, true},
      {md::service::ApiAnswer{200, json::parse(R"({"kind":"group","myRole":"admin","permissions":{"pttLimit":0}})")}, 0,
       true},
      {md::service::ApiAnswer{200, json::parse(R"({"kind":"group","myRole":"member","permissions":{"pttLimit":60}})")},
       60, false},
      {md::service::ApiAnswer{200, json::parse(R"({"kind":"direct"})")}, 30, true},
      {md::service::ApiAnswer{200, json::parse(R"({"kind":"group","myRole":"admin","permissions":{"pttLimit":120}})")},
       30, true},
      {md::service::ApiAnswer{404, json::parse(R"({"kind":"direct","permissions":{"pttLimit":90}})")}, 30, false},
      {md::fail("offline"), 30, false},
  };
  // The channel stays connecting without a runtime, so these checks also show that the limit is in
  // the slot as soon as the join returns, before any room is open.
  steps.runtime = nullptr;
  for (const Case& c : cases) {
    // Each row needs a new channel: joining kChat while it is still in the slot would keep the old
    // channel, and with it the limit of the row before.
    mc::radio_end(calls);
    steps.chat_answer = c.answer;
    ASSERT_TRUE(mc::radio_join_run(calls, kChat, steps).has_value());
    slot([&](auto& s) {
      EXPECT_EQ(s->limit, c.limit) << (c.answer ? c.answer->body.dump() : c.answer.error());
      EXPECT_EQ(s->may_set_limit, c.may_set) << (c.answer ? c.answer->body.dump() : c.answer.error());
      return 0;
    });
  }
}

// The error of the pass becomes the join's own, word for word, and no half-made channel stays
// behind to block or confuse the next join.
TEST_F(RadioTest, AFailedPassEmptiesTheSlotAndIsTheError) {
  steps.pass_answer = md::fail("call_full");
  EXPECT_EQ(mc::radio_join_run(calls, kChat, steps), md::Status(md::fail("call_full")));
  EXPECT_FALSE(calls.shared->radio);
  EXPECT_TRUE(steps.started.empty());
}

// Being connected is not enough to talk: while the identity is held, both ways of going on air are
// refused with the same error.
TEST_F(RadioTest, AHeldIdentityKeepsTheChannelOffAir) {
  steps.clear = false;
  open();
  EXPECT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(md::fail("identity_held")));
  EXPECT_EQ(mc::radio_flip(calls, announce), md::Result<bool>(md::fail("identity_held")));
}

// The two errors keep an empty slot (no_channel) apart from a channel that is still connecting
// (not_connected).
TEST_F(RadioTest, PressWithoutAnOpenChannel) {
  EXPECT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(md::fail("no_channel")));
  steps.runtime = nullptr;
  ASSERT_TRUE(mc::radio_join_run(calls, kChat, steps).has_value());
  EXPECT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(md::fail("not_connected")));
  // Releasing while off air or connecting does nothing.
  mc::radio_off_air(calls);
  // The release must not drop a channel that is still on its way to being connected.
  EXPECT_TRUE(calls.shared->radio);
  mc::radio_end(calls);
  mc::radio_off_air(calls);
  EXPECT_FALSE(calls.shared->radio);
}

// The service has the last word. The answer and the kept limit come from its reply and not from
// the number asked for: asking for 60 and getting 120 back reads as 30, so 30 is both answered and
// kept.
TEST_F(RadioTest, TheLimitIsSetAtTheServiceAndKept) {
  std::vector<std::pair<std::string, std::uint64_t>> patched;
  md::Result<md::service::ApiAnswer> reply = md::service::ApiAnswer{200, json::object()};
  // The reply is captured by reference, so the loop below can change what this one function
  // answers for each row.
  const mc::RadioLimitPatch patch = [&](const std::string& chat, std::uint64_t s) {
    patched.emplace_back(chat, s);
    return reply;
  };
  EXPECT_EQ(mc::radio_limit_run(calls, 30, patch), md::Result<std::uint64_t>(md::fail("no_channel")));
  steps.runtime = nullptr;
  ASSERT_TRUE(mc::radio_join_run(calls, kChat, steps).has_value());

  struct Case {
    std::uint64_t seconds;
    md::Result<md::service::ApiAnswer> reply;
    md::Result<std::uint64_t> answer;
    std::uint64_t kept;
  };
  // All rows share one channel, so their order matters: each starts with the limit the row before
  // has kept. The first two move it to 90 and then 0, the next two bring it to 30, and the failing
  // rows must leave that 30 alone. Of the errors, admin_only and a failed request come through as
  // they are, while any other refusal is told by its status number, even when the body is null.
  const Case cases[] = {
      {90, md::service::ApiAnswer{200, json::parse(R"({"permissions":{"pttLimit":90}})")}, 90, 90},
      {0, md::service::ApiAnswer{200, json::parse(R"({"permissions":{"pttLimit":0}})")}, 0, 0},
      {60, md::service::ApiAnswer{200, json::parse(R"({"permissions":{"pttLimit":120}})")}, 30, 30},
      {60, md::service::ApiAnswer{200, json::object()}, 30, 30},
      {60, md::service::ApiAnswer{403, json::parse(R"({"code":"admin_only"})")}, md::fail("admin_only"), 30},
      {90, md::service::ApiAnswer{403, json::parse(R"({"code":"other"})")},
       md::fail("the server did not change the limit (403)"), 30},
      {90, md::service::ApiAnswer{500, json(nullptr)}, md::fail("the server did not change the limit (500)"), 30},
      {30, md::fail("offline"), md::fail("offline"), 30},
  };
  for (const Case& c : cases) {
    reply = c.reply;
    patched.clear();
    EXPECT_EQ(mc::radio_limit_run(calls, c.seconds, patch), c.answer) << c.seconds;
    // Exactly one request goes out per change, for the joined chat and with the seconds as asked,
    // also when the service then refuses.
    EXPECT_EQ(patched, (std::vector<std::pair<std::string, std::uint64_t>>{{kChat, c.seconds}}));
    EXPECT_EQ(slot([](auto& s) { return s->limit; }), c.kept) << c.seconds;
  }
  patched.clear();
  // 45 is not an allowed limit, so it is turned down before the service is asked.
  EXPECT_EQ(mc::radio_limit_run(calls, 45, patch), md::Result<std::uint64_t>(md::fail("no such limit")));
  EXPECT_TRUE(patched.empty());
}

TEST_F(RadioTest, TheStateViewWithoutAChannel) {
  // The view is compared as text, so the order of the fields is fixed here along with their
  // values, and an added field fails the test too.
  EXPECT_EQ(mc::radio_state_view(calls).dump(),
            R"({"phase":"none","conversation":"","talking":false,"busy":false,"on_air":[],"present":0,"limit":0,)"
            R"("may_set_limit":false,"left":0,"elsewhere":[]})");
}

TEST_F(RadioTest, TheStateViewOfAnOpenChannel) {
  steps.chat_answer = md::service::ApiAnswer{200, json::parse(R"({"kind":"direct","permissions":{"pttLimit":60}})")};
  // Two people count as present, zed and ann, since ann's two devices are one person and this
  // account's own phone is left out. The own phone has a live track as well but must not show in
  // on_air.
  const auto room = open();
  room->join("zed.phone");
  room->join("ann.phone");
  room->join("ann.laptop");
  room->join("me.phone");
  room->publish_audio("zed.phone", false);
  room->publish_audio("me.phone", false);
  ASSERT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(false));
  slot([](auto& s) {
    // As if this computer had been on air for 12.5 s.
    s->talking = true;
    // With a limit of 60 this leaves 60 - 12.5 = 47.5 s, which the view shows as 48: a started
    // second counts as a whole one.
    s->talk_started = std::chrono::steady_clock::now() - 12500ms;
    return 0;
  });
  EXPECT_EQ(mc::radio_state_view(calls).dump(),
            std::string(R"({"phase":"open","conversation":")") + kChat +
                R"(","talking":true,"busy":true,"on_air":["zed"],"present":2,"limit":60,"may_set_limit":true,)"
                R"("left":48,"elsewhere":[]})");
  // Past the limit the time left does not go below 0.
  slot([](auto& s) {
    s->talk_started = std::chrono::steady_clock::now() - 75s;
    return 0;
  });
  // Plain subtraction would give 60 - 75 = -15 here.
  EXPECT_EQ(mc::radio_state_view(calls)["left"], 0);
}

TEST_F(RadioTest, ChannelsOnAirElsewhereAreListedForAMinute) {
  steps.runtime = nullptr;
  ASSERT_TRUE(mc::radio_join_run(calls, kChat, steps).has_value());
  // Taken before the view is built, so the ages can only grow: 60 s is surely at the bound, and 59
  // s has a second to spare.
  const auto now = std::chrono::steady_clock::now();
  calls.shared->on_air_elsewhere["c-young"] = now - 59s;
  calls.shared->on_air_elsewhere["b-new"] = now;
  calls.shared->on_air_elsewhere["a-old"] = now - 60s;
  calls.shared->on_air_elsewhere[kChat] = now;  // the open channel's own chat
  // Building the view also clears out old entries, which is why a-old is gone from the map
  // afterwards and not just from the list.
  const auto view = mc::radio_state_view(calls);
  EXPECT_EQ(view["elsewhere"], (std::vector<std::string>{"b-new", "c-young"}));
  EXPECT_FALSE(calls.shared->on_air_elsewhere.contains("a-old"));
  EXPECT_EQ(view["phase"], "connecting");
  EXPECT_EQ(view["limit"], 30);
}

TEST_F(RadioTest, TheDuressViewShowsNothingOfAHiddenChat) {
  steps.runtime = nullptr;
  ASSERT_TRUE(mc::radio_join_run(calls, kChat, steps).has_value());
  calls.shared->on_air_elsewhere[kOtherChat] = std::chrono::steady_clock::now();
  calls.shared->on_air_elsewhere["shown-chat"] = std::chrono::steady_clock::now();
  md::chat::duress_enter({"shown-chat"});
  // The view is kept as text and duress is left before the checks. The duress calls take no
  // object, so their state outlives this fixture and would reach later tests if it stayed on.
  const std::string view = mc::radio_state_view(calls).dump();
  md::chat::duress_leave();
  EXPECT_EQ(view.find(kChat), std::string::npos) << view;
  EXPECT_EQ(view.find(kOtherChat), std::string::npos) << view;
  EXPECT_NE(view.find("shown-chat"), std::string::npos) << view;
  // The channel shows again after leaving, so duress only hid it and did not end it.
  EXPECT_NE(mc::radio_state_view(calls).dump().find(kChat), std::string::npos);
}

}  // namespace
}  // namespace radio_test
