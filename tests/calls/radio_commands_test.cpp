// The walkie-talkie's commands through the dispatcher, as the page sends them: their answers
// without a channel, on an open channel (set up in the calls state over a scripted room), and
// a join of a chat the duress view hides.
#include <gtest/gtest.h>

#include "calls/calls.hpp"
#include "calls/radio_slot.hpp"
#include "chat/chat_list.hpp"
#include "radio_test_room.hpp"
#include "support/command_harness.hpp"
#include "support/waiting.hpp"

namespace {

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;
using md::testing::Harness;
using md::testing::TempData;
using radio_test::ScriptRoom;

constexpr const char* kChat = "11111111-2222-4333-8444-555555555555";

class RadioCommands : public ::testing::Test {
 protected:
  TempData data;
  Harness h;

  // An open channel of kChat on a scripted room, as its session leaves it.
  std::shared_ptr<ScriptRoom> channel_open() {
    auto room = std::make_shared<ScriptRoom>("me.desk");
    auto mic = room->publish_audio("mic", nullptr, {});
    auto calls = h.state<mc::Calls>();
    std::lock_guard lock(calls->shared->mutex);
    auto slot = std::make_shared<mc::RadioSlot>();
    slot->conversation = kChat;
    slot->serial = ++calls->shared->next_serial;
    slot->identity_ok = true;
    slot->limit = 60;
    slot->open = mc::RadioMedia{std::make_shared<mc::RadioRoomHandle>(room), std::make_shared<mc::RadioMicTrack>(*mic),
                                nullptr, std::make_shared<md::rtc::KeyProvider>(), "me"};
    (*mic)->set_muted(true);
    calls->shared->radio = std::move(slot);
    return room;
  }
};

TEST_F(RadioCommands, AnswersWithoutAChannel) {
  EXPECT_EQ(h.call("radio_state").body,
            R"({"phase":"none","conversation":"","talking":false,"busy":false,"on_air":[],"present":0,"limit":0,)"
            R"("may_set_limit":false,"left":0,"elsewhere":[]})");
  for (const char* name : {"radio_press", "radio_toggle"}) EXPECT_EQ(h.call(name).error(), "no_channel") << name;
  EXPECT_EQ(h.call("radio_limit", R"({"seconds":30})").error(), "no_channel");
  EXPECT_EQ(h.call("radio_release").body, "null");
  EXPECT_EQ(h.call("radio_leave").body, "null");
}

TEST_F(RadioCommands, PressReleaseAndToggleOnAnOpenChannel) {
  const auto room = channel_open();
  EXPECT_EQ(h.call("radio_press").body, "true");
  EXPECT_FALSE(room->mic()->muted());
  const auto view = h.call("radio_state").value();
  EXPECT_EQ(view["phase"], "open");
  EXPECT_EQ(view["talking"], true);
  EXPECT_EQ(view["left"], 60);
  EXPECT_EQ(h.call("radio_release").body, "null");
  EXPECT_TRUE(room->mic()->muted());
  EXPECT_EQ(h.call("radio_toggle").body, "true");
  EXPECT_EQ(h.call("radio_toggle").body, "false");
  EXPECT_TRUE(room->mic()->muted());
  ASSERT_TRUE(melvok_test::wait_until([&] { return room->sent().size() == 4; }));
  const auto texts = room->sent_texts();
  EXPECT_TRUE(texts[0].starts_with("claim:"));
  EXPECT_EQ(texts[1], "release");
  EXPECT_TRUE(texts[2].starts_with("claim:"));
  EXPECT_EQ(texts[3], "release");
  // A limit that is not allowed is refused before anything is sent.
  EXPECT_EQ(h.call("radio_limit", R"({"seconds":45})").error(), "no such limit");
  EXPECT_EQ(h.call("radio_leave").body, "null");
  EXPECT_EQ(h.call("radio_state").value()["phase"], "none");
  EXPECT_TRUE(melvok_test::wait_until([&] { return room->closed(); }));
}

TEST_F(RadioCommands, AChatTheDuressViewHidesIsNoChat) {
  md::chat::duress_enter({"22222222-2222-4333-8444-555555555555"});
  const auto out = h.call("radio_join", md::commands::Json{{"conversation", kChat}}.dump());
  md::chat::duress_leave();
  EXPECT_EQ(out.error(), "no_chat");
  EXPECT_FALSE(h.state<mc::Calls>()->shared->radio);
  EXPECT_EQ(h.state<mc::Calls>()->shared->next_serial, 0u);
}

TEST_F(RadioCommands, AJoinThatMayNotSendIntoTheChatOpensNothing) {
  // Not linked: the send check refuses before any serial is taken.
  const auto out = h.call("radio_join", md::commands::Json{{"conversation", kChat}}.dump());
  EXPECT_EQ(out.error(), "not linked");
  EXPECT_FALSE(h.state<mc::Calls>()->shared->radio);
  EXPECT_EQ(h.state<mc::Calls>()->shared->next_serial, 0u);
}

}  // namespace
