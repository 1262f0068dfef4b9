#pragma once
// The program's answer to the events of its windows: files dropped onto the main window
// become the current pick and news for `drop_wait`, the time no window had the focus drives
// the app lock, and closing the main window while the tray icon is up hides it.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_layout.hpp"
#include "files/picks.hpp"
#include "shell/app.hpp"

namespace melvok_desktop::files {

struct WindowHookParts {
  // The native text of an English text in the interface language.
  std::function<std::string(std::string_view english)> native_text;
  // The data folder; its error when it cannot be found.
  std::function<Result<DataLayout>()> layout = [] { return DataLayout::resolve(); };
};

// The hook to register with `App::set_window_event_hook`.
shell::WindowEventHook window_events_hook(WindowHookParts parts);

// `paths` without the program's own drag-out copies: a path inside the data folder's drag-out
// folder, compared as given and then with both resolved to their canonical forms (a path that
// cannot be resolved is compared as given). Without a data folder every path is kept.
std::vector<std::filesystem::path> dropped_paths_filter(const Result<DataLayout>& layout,
                                                        const std::vector<std::string>& paths);

// What a drag over the main window queues: nothing for a drag that carries none of the
// program's files; "over" on entering, "left" on leaving, and for a drop either "left" or a
// "drop" with the first file picked (or why it could not be) and how many were not taken.
void drag_event_take(Picks& picks, Drops& drops, const Result<DataLayout>& layout, const shell::WindowEvent& event);

}  // namespace melvok_desktop::files
