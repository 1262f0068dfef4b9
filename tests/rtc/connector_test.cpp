/*
 * Checks that the process-wide connector slot answers with an error while empty and otherwise
 * forwards to whatever is installed at the time of the call. A counting connector stands behind
 * the slot, and its counters show which instance a call reached.
 */
#include <gtest/gtest.h>

#include "rtc/rtc.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::rtc;

namespace {

class CountingConnector final : public Connector {
 public:
  Result<std::shared_ptr<Room>> connect(std::string_view url, std::string_view, RoomOptions) override {
    ++connects;
    last_url = std::string(url);
    // Always refuses, so the error text proves the call got through without needing a real Room.
    return fail("refused here");
  }
  Result<std::shared_ptr<void>> warm() override {
    ++warms;
    // Any non-null pointer will do: the test looks only at success.
    return std::shared_ptr<void>(std::make_shared<int>(1));
  }
  int connects = 0;
  int warms = 0;
  std::string last_url;
};

}  // namespace

TEST(Connector, TheSlotForwardsToWhatIsInstalled) {
  connector_install(nullptr);
  auto refused = connector().connect("wss://x/rtc", "t", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the room client is not set up");
  ASSERT_FALSE(connector().warm());
  EXPECT_EQ(connector().warm().error(), "the room client is not set up");

  auto installed = std::make_shared<CountingConnector>();
  connector_install(installed);
  // A reference taken before a replacement still reaches the connector installed now.
  Connector& slot = connector();
  EXPECT_EQ(slot.connect("wss://x/rtc?room=a", "t", {}).error(), "refused here");
  EXPECT_TRUE(slot.warm());
  EXPECT_EQ(installed->connects, 1);
  EXPECT_EQ(installed->warms, 1);
  EXPECT_EQ(installed->last_url, "wss://x/rtc?room=a");

  auto second = std::make_shared<CountingConnector>();
  connector_install(second);
  EXPECT_TRUE(slot.warm());
  // The first connector's count stays at 1, so the old reference did not stay bound to it.
  EXPECT_EQ(installed->warms, 1);
  EXPECT_EQ(second->warms, 1);

  connector_install(nullptr);
  EXPECT_EQ(slot.warm().error(), "the room client is not set up");
}
