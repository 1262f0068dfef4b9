// The live line reads its frames with the service's strict reader: a frame nested far beyond
// the bound is refused like any text that is not JSON, and the next frame is handled.
#include <gtest/gtest.h>

#include "live/frames.hpp"
#include "live/live.hpp"
#include "live/ports.hpp"
#include "service/strict_json.hpp"

using namespace melvok_desktop;
using nlohmann::json;

namespace {

// {"type":"vault","pad":[[[...]]]} with `depth` levels in all.
std::string deep_vault(std::size_t depth) {
  const std::size_t arrays = depth - 1;
  return R"({"type":"vault","pad":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

}  // namespace

TEST(LiveFrameDepth, DeepFramesAreRefusedAndTheNextIsHandled) {
  live::Live live;
  const Ports ports;
  live.line_up = true;  // past the connection's first frame
  const std::string deep = deep_vault(100'000);
  const auto read = service::json_read(deep);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().fault, service::JsonFault::too_deep);
  EXPECT_EQ(read.error().text, "nested deeper than 128 levels");

  live::live_text_receive(live, ports, deep);
  live::live_frame_handle(live, ports, deep, 0);
  live::live_text_receive(live, ports, deep_vault(129));
  {
    std::lock_guard lock(live.signs_lock);
    EXPECT_EQ(live.vault_quiet, 0u) << "no deep frame is handled";
  }
  // At the bound a frame is still read, and the line goes on with the next ones.
  live::live_text_receive(live, ports, deep_vault(128));
  live::live_text_receive(live, ports, R"({"type":"vault"})");
  std::lock_guard lock(live.signs_lock);
  EXPECT_EQ(live.vault_quiet, 2u);
}

TEST(LiveFrameDepth, AFrameGivingAKeyTwiceHasNoEffect) {
  live::Live live;
  const Ports ports;
  live.line_up = true;
  live::live_text_receive(live, ports, R"({"type":"vault","type":"vault"})");
  live::live_text_receive(live, ports, R"({"type":"vault","keep":{"step":1,"step":2}})");
  std::lock_guard lock(live.signs_lock);
  EXPECT_EQ(live.vault_quiet + live.vault, 0u);
}
