/*
 * Works out where and how large the call's windows are made, and holds the rules for closing them
 * and for how long they stay. window_find is the only function here that asks the windows
 * themselves; it turns physical pixels into the logical ones that placements use. The others
 * decide from their arguments alone. A placement without a position means that the window is to be
 * centred.
 */
#include "callwin/placement.hpp"

#include <algorithm>
#include <cmath>

namespace melvok_desktop::callwin {
namespace {

constexpr std::string_view kPage = "index.html";
constexpr std::string_view kTitle = "Melvok";

constexpr int kCardWidth = 340;
constexpr int kCardHeight = 430;
constexpr int kCardRight = 16;
constexpr int kCardTop = 40;
constexpr int kFullWidth = 820;
constexpr int kFullHeight = 600;
constexpr int kCallMinWidth = 320;
constexpr int kCallMinHeight = 300;

constexpr int kMiniWidth = 452;
constexpr int kMiniHeight = 56;
constexpr int kMiniTop = 40;

constexpr int kShareWidth = 1100;
constexpr int kShareHeight = 700;
constexpr int kShareMarginWidth = 40;
constexpr int kShareMarginHeight = 80;
constexpr int kShareMinWidth = 480;
constexpr int kShareMinHeight = 320;

shell::WindowConfig config_make(const std::string& label, std::string_view flags, int width, int height, int min_width,
                                int min_height) {
  shell::WindowConfig c;
  c.label = label;
  c.page = std::string(kPage);
  c.title = std::string(kTitle);
  c.width = width;
  c.height = height;
  c.min_width = min_width;
  c.min_height = min_height;
  c.init_script = std::string(flags);
  return c;
}

int whole(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

std::optional<WindowBox> window_find(shell::WindowOps& windows, const std::string& label) {
  if (!windows.exists(label)) return std::nullopt;
  const auto position = windows.outer_position(label);
  const auto size = windows.inner_size(label);
  if (!position || !size) return std::nullopt;
  double scale = windows.scale_factor(label).value_or(1.0);
  // Written as a negation so that NaN is caught along with zero and negative scales.
  if (!(scale > 0)) scale = 1.0;
  // At scale 2, a window at 200,100 measuring 2000 x 1400 becomes 100,50 and 1000 x 700.
  return WindowBox{position->x / scale, position->y / scale, size->width / scale, size->height / scale};
}

Placement call_window_placement(bool incoming, const std::optional<WindowBox>& main) {
  if (!incoming) {
    return Placement{config_make(kCallLabel, kCallFlags, kFullWidth, kFullHeight, kCallMinWidth, kCallMinHeight),
                     std::nullopt};
  }
  Placement p{config_make(kCallLabel, kCallFlags, kCardWidth, kCardHeight, kCallMinWidth, kCallMinHeight),
              std::nullopt};
  // Puts the card inside the main window's top right corner: a main window at 100,50 that is 1000
  // wide gives 744,90.
  if (main) p.position = LogicalPoint{whole(main->x + main->width - kCardWidth - kCardRight), whole(main->y + kCardTop)};
  return p;
}

Placement mini_window_placement(const std::optional<WindowBox>& call) {
  Placement p{config_make(kMiniLabel, kMiniFlags, kMiniWidth, kMiniHeight, 0, 0), std::nullopt};
  // The bar goes only when sharing stops: a close request leaves it where it is.
  p.config.hide_when_kept = false;
  // Centres the bar across the call window: at x 100 and 820 wide, the bar starts at 284. Over a
  // 340 wide card the offset is -56, so the bar sticks out evenly on both sides.
  if (call) p.position = LogicalPoint{whole(call->x + (call->width - kMiniWidth) / 2), whole(call->y + kMiniTop)};
  return p;
}

Placement share_window_placement(const std::optional<shell::MonitorArea>& monitor) {
  if (!monitor) {
    return Placement{config_make(kShareLabel, kShareFlags, kShareWidth, kShareHeight, kShareMinWidth, kShareMinHeight),
                     std::nullopt};
  }
  // The margins matter only on small monitors: 1920 x 1080 gives the full 1100 x 700 at an offset
  // of 410,190, while 1024 x 600 gives 984 x 520 at 20,40.
  const int width = std::min(monitor->width - kShareMarginWidth, kShareWidth);
  const int height = std::min(monitor->height - kShareMarginHeight, kShareHeight);
  return Placement{config_make(kShareLabel, kShareFlags, width, height, kShareMinWidth, kShareMinHeight),
                   LogicalPoint{monitor->x + (monitor->width - width) / 2, monitor->y + (monitor->height - height) / 2}};
}

std::optional<CloseRule> close_rule(std::string_view label, const std::optional<std::string>& phase) {
  if (label == kMiniLabel) return CloseRule{true, false, false};
  // No rule means that the close request is not answered here, as for the shared-screen window.
  if (label != kCallLabel) return std::nullopt;
  if (!phase) return CloseRule{};
  // Closing the ringing card declines the call; during the call the window only goes out of
  // sight, and the tray or the page brings it back.
  if (*phase == "incoming") return CloseRule{false, false, true};
  return CloseRule{true, true, false};
}

bool sharing_now(const std::optional<calls::CallBrief>& brief) {
  return brief && brief->phase_word == "active" && brief->sharing;
}

bool share_window_keeps(const std::optional<calls::CallBrief>& brief, bool remote_screen) {
  return brief && brief->phase_word == "active" && remote_screen;
}

bool after_call_over(const std::optional<std::chrono::nanoseconds>& empty_for) {
  // An absent time gives false, so the window is not taken away during a call; a time exactly
  // equal to the limit still keeps it.
  return empty_for && *empty_for > kAfterCallStay;
}

}  // namespace melvok_desktop::callwin
