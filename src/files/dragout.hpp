#pragma once
// The drag-out folder holds plain copies of files the person dragged out of a chat; nothing
// in it is needed once the drag is over. Each drag gets a folder of its own (32 hexadecimal
// digits, mode 0700) holding the one copy; a short-lived thread removes it a moment after the
// drag has ended, and the sweep empties the whole folder at start, sign-out and exit.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "commands/context.hpp"
#include "service/key_store.hpp"
#include "shell/drag_out.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::files {

// The last word of a hold thread that could not remove its folder.
inline constexpr std::string_view kDragoutStillHeld =
    "drag out: the temp folder is still held; the next start removes it";

// How long a copy stays after a drop, so that the receiving program can read it.
inline constexpr std::chrono::seconds kDragoutDropHold{30};

// Removes every entry of the data directory's drag-out folder (links are removed, not
// followed); failures are let go. The folder itself stays, and a missing folder is not made.
void dragout_sweep(const DataLayout& layout);

// One per-drag folder to remove after a hold, retrying a few times when removal fails.
struct DragoutHoldJob {
  std::filesystem::path folder;
  std::chrono::seconds hold{0};
  std::chrono::milliseconds retry_delay{std::chrono::seconds(10)};
  int tries = 6;
};

// Sleeps for the hold, then removes the folder with everything in it (a link in its place is
// removed, never followed). A folder that is gone ends it quietly; when every try failed, it
// writes `kDragoutStillHeld` as one line on standard error.
void dragout_hold(const DragoutHoldJob& job);

// Runs `dragout_hold` for the folder on a detached thread of its own and returns at once;
// when no thread can be started the folder is removed on the spot.
void dragout_hold_spawn(std::filesystem::path folder, std::chrono::seconds hold);

// Disposes of a drag's folder once its drag has ended: kept for `kDragoutDropHold` after a
// drop, so that the receiving program can read the copy, removed at once after a failed drag.
void dragout_end(const std::filesystem::path& folder, bool failed);

// Whether a plain copy may take this name inside its per-drag folder: not empty, not "." or
// "..", and without '/', ':', '\' or NUL.
bool dragout_name_ok(std::string_view name);

// Makes the drag-out folder (and the data directory's missing ancestors) and inside it a new
// per-drag folder named by 16 random bytes in hexadecimal; both mode 0700. Failures give
// "no_temp_folder: " and the system's text.
Result<std::filesystem::path> dragout_folder_make(const DataLayout& layout);

// The drag icon's picture from the page's `thumb`: its Base64 decoded (standard alphabet,
// canonical padding, white space around it trimmed) when that gives 1 to 399,999 bytes, else
// nothing; a bad thumb only means the toolkit's own icon.
std::vector<std::uint8_t> dragout_icon_bytes(std::string_view thumb);

// Hands a prepared drag to the main thread and waits for its answer (done once it has begun).
using DragoutStart = std::function<Status(shell::DragJob)>;

// The whole of `file_drag_out` but the drag itself: reads the record (a photo only, else
// "not_a_picture"), makes the drag's folder, fetches the sealed file and decrypts it there
// under its saved name, then hands the drag of window `label` to `start`. Every failure after
// the folder exists removes it: on the spot for "bad_name", a failed download or "damaged" (the
// cached file goes too, so that the next try fetches it afresh), at once through the upkeep
// when `start` answers an error. Once the drag has begun its end disposes of the folder.
Status dragout_prepare(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                       std::string_view conversation, std::string_view message, std::uint64_t index,
                       std::string_view thumb, const std::string& label, const DragoutStart& start);

// The page command: {conversation, message, index, thumb} → null once the drag has begun.
boost::asio::awaitable<commands::Answer> cmd_file_drag_out(commands::Ctx& cx, std::string conversation,
                                                           std::string message, std::uint64_t index,
                                                           std::string thumb);

}  // namespace melvok_desktop::files
