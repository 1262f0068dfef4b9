// The screen share's command through the dispatcher, as the page sends it: without a call,
// and with a call whose room is not entered yet, nothing is started and the answer says why.
#include <gtest/gtest.h>

#include "calls/calls.hpp"
#include "calls/calls_state.hpp"
#include "support/command_harness.hpp"

namespace {

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;
using md::testing::Harness;
using md::testing::TempData;

constexpr const char* kChat = "11111111-2222-4333-8444-555555555555";

class CallShareCommand : public ::testing::Test {
 protected:
  TempData data;
  Harness h;
};

TEST_F(CallShareCommand, NoCallNoShare) {
  for (const char* body : {R"({"on":true})", R"({"on":false})"}) {
    EXPECT_EQ(h.call("call_share", body).error(), "no_call") << body;
  }
  std::lock_guard lock(h.state<mc::Calls>()->shared->mutex);
  EXPECT_FALSE(h.state<mc::Calls>()->shared->picker) << "no chooser was started";
}

TEST_F(CallShareCommand, ACallStillConnectingHasNoRoomToShareIn) {
  ASSERT_TRUE(mc::call_slot_make(*h.state<mc::Calls>(), mc::CallMaking{kChat, "room-1", true, false, false}));
  EXPECT_EQ(h.call("call_share", R"({"on":true})").error(), "not_connected");
  std::lock_guard lock(h.state<mc::Calls>()->shared->mutex);
  EXPECT_FALSE(h.state<mc::Calls>()->shared->picker);
  EXPECT_TRUE(h.state<mc::Calls>()->shared->call) << "the call goes on";
}

}  // namespace
