#pragma once
// Dragging a file out of a window: a native GTK 3 drag of one file (`text/uri-list`) from the
// window of the calling page, started while the person still holds mouse button 1, with a
// small picture of the file as its icon. The drag lives on the main thread; the worker that
// asks for it waits there for one answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace melvok_desktop::shell {

class App;

// What the main thread needs for one drag.
struct DragJob {
  std::string label;                // window of the page that asked
  std::string file;                 // full path of the file to hand over
  std::string folder;               // the drag's own folder, disposed of once the drag ends
  std::vector<std::uint8_t> icon;   // a JPEG (or any picture GdkPixbuf reads); empty: the toolkit's icon
  // Called once when a begun drag has ended, with the drag's folder and whether the toolkit
  // reported the drag failed (cancelled, refused or dropped where nothing takes it).
  std::function<void(const std::string& folder, bool failed)> ended;
};

// Hands the job to the main thread and waits for its answer: done once the drag has begun,
// else the reason ("button_up" when button 1 is no longer held, "no_targets",
// "drag_not_begun", "no_answer" when the job was dropped unrun, or the shell's or the
// toolkit's text). Must not be called on the main thread.
Status drag_out_run(App& app, DragJob job);

// The main thread's part: checks the button, makes the window a drag source of the file's
// URI and begins the drag. On success the drag's end calls `job.ended`; on failure nothing
// is left connected and `job.ended` is never called.
Status drag_out_begin(App& app, DragJob job);

// The icon's size for a picture of width × height: fitted into 96 × 96, never enlarged,
// each side at least 8.
std::pair<int, int> drag_icon_size(int width, int height);

}  // namespace melvok_desktop::shell
