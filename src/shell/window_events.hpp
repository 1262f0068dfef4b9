#pragma once
// Window events the shell makes of what the desktop does to a window: files dragged over a
// window's web view and dropped onto it reach the window event hook as paths (the page never
// sees them), and the process-wide flag that tells a close on the way out from one to hide.
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace melvok_desktop::shell {

class App;

// Makes the web view of `label` report drags that carry files ("text/uri-list") as window
// events instead of handing them to the page: `drag_over` once when such a drag enters, with
// its paths; `drop` with the paths dropped; `drag_left` when the drag leaves without a drop.
// Other drags (text, links) stay the web view's. Main thread only; `window_create` calls it.
void drop_target_connect(App& app, const std::string& label);

// The local paths of a "text/uri-list" text (RFC 2483: one URI a line, "#" lines are
// comments); URIs that do not name a local file are left out.
std::vector<std::string> uri_list_paths(std::string_view text);

// Set when the person chose to quit (and before a self-update relaunches the program): a
// close of the main window then closes it.
std::atomic<bool>& quitting();

}  // namespace melvok_desktop::shell
