// Placeholders while the call windows and the call tray are being built; removed when they land.
#include "callwin/call_tray.hpp"
#include "callwin/call_windows.hpp"

namespace melvok_desktop::callwin {

void call_window_show(shell::App&) {}
void view_sync_tick(shell::App&) {}

}  // namespace melvok_desktop::callwin
