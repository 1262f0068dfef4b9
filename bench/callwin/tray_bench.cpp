// The call tray's sync with nothing changed since the last one (the once-a-second case of an
// active call), over the stand-in indicator: the median time of one sync. Goal: 0.1 ms or less.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "calls/calls_state.hpp"
#include "callwin/call_tray.hpp"
#include "callwin/callwin_parts.hpp"
#include "callwin/fake_tray.hpp"

namespace md = melvok_desktop;

int main() {
  auto log = callwin_test::fake_desk_install();
  md::callwin::callwin_parts_install(
      md::callwin::CallWinParts{md::calls::Calls{}, md::calls::CallCtx{}, [](std::string_view e) { return std::string(e); }});
  md::shell::App app{md::shell::AppContext{}, {"melvok"}};
  const md::calls::CallBrief brief{"0b6a8c8e-1d2f-4a3b-9c4d-5e6f7a8b9c0d", "active", 754, false, false, false, true};
  const std::string title = "A chat with a rather long name of forty-odd characters";
  md::callwin::call_tray_sync(app, brief, title);

  constexpr int kRounds = 31;
  constexpr int kSyncs = 2000;
  std::vector<double> per_sync_us;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSyncs; ++i) md::callwin::call_tray_sync(app, brief, title);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    per_sync_us.push_back(took.count() / kSyncs);
  }
  std::sort(per_sync_us.begin(), per_sync_us.end());
  std::printf("call_tray_sync, nothing changed: median %.3f us per sync (goal <= 100 us); menus built %d\n",
              per_sync_us[per_sync_us.size() / 2], log->menus_made);
  md::callwin::call_tray_sync(app, std::nullopt, "");
  return log->menus_made == 1 ? 0 : 1;
}
