// Placeholders while the call windows and the call tray are being built; removed when they land.
#include "callwin/call_tray.hpp"

namespace melvok_desktop::callwin {

void call_tray_sync(shell::App&, const std::optional<calls::CallBrief>&, const std::string&) {}
std::string call_chat_title(std::string_view) { return {}; }

}  // namespace melvok_desktop::callwin
