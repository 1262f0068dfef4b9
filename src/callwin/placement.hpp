#pragma once
// The rules of the call windows that need no window: each window's settings, size and place,
// what a close request on a call window does, and when the call window goes after the call.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "calls/calls_state.hpp"
#include "shell/app.hpp"
#include "shell/window_ops.hpp"

namespace melvok_desktop::callwin {

inline const std::string kMainLabel = "main";
inline const std::string kCallLabel = "call";
inline const std::string kMiniLabel = "callmini";
inline const std::string kShareLabel = "callshare";

// Run before the page's scripts: the page draws the call alone, the small bar or the other
// side's shared screen.
inline constexpr std::string_view kCallFlags = "window.MELVOK_CALL_WINDOW = true;";
inline constexpr std::string_view kMiniFlags = "window.MELVOK_CALL_WINDOW = true; window.MELVOK_CALL_MINI = true;";
inline constexpr std::string_view kShareFlags = "window.MELVOK_CALL_WINDOW = true; window.MELVOK_CALL_SHARE = true;";

// A window's outer position and inner size in logical pixels.
struct WindowBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The window's box: its physical position and size divided by its scale factor (1 when the
// factor cannot be read or is not positive). None when there is no such window or its
// position or size cannot be read.
std::optional<WindowBox> window_find(shell::WindowOps& windows, const std::string& label);

struct LogicalPoint {
  int x = 0;
  int y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

// A window to make: its settings and where it goes (none: centred).
struct Placement {
  shell::WindowConfig config;
  std::optional<LogicalPoint> position;
};

// The call window: the ringing card at the main window's top right corner (centred without
// a main window) while the call rings here, else the full call window, centred.
Placement call_window_placement(bool incoming, const std::optional<WindowBox>& main);
// The small bar, at the top of the call window and centred across it (centred without one).
Placement mini_window_placement(const std::optional<WindowBox>& call);
// The shared-screen window, made smaller to fit the monitor and centred on it (centred
// without one).
Placement share_window_placement(const std::optional<shell::MonitorArea>& monitor);

// What a close request on a call window does: whether the window stays (a refused close),
// whether it is hidden then, and whether the ringing call is declined.
struct CloseRule {
  bool keep = false;
  bool hide = false;
  bool decline = false;
  bool operator==(const CloseRule&) const = default;
};
// By label and the running call's phase word (none without a call); none for a window whose
// closing is not the call windows' business.
std::optional<CloseRule> close_rule(std::string_view label, const std::optional<std::string>& phase);

// This computer shares its screen in an active call.
bool sharing_now(const std::optional<calls::CallBrief>& brief);
// The shared-screen window stays while the call is active and the other side's screen still
// comes in.
bool share_window_keeps(const std::optional<calls::CallBrief>& brief, bool remote_screen);

// The call window stays this long after the call slot became empty.
inline constexpr std::chrono::seconds kAfterCallStay{6};
// Whether the time since the call slot became empty is past the stay (exactly 6 s is not).
bool after_call_over(const std::optional<std::chrono::nanoseconds>& empty_for);

}  // namespace melvok_desktop::callwin
