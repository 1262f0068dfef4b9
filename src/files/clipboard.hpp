#pragma once
// Text onto the desktop's clipboard through its clipboard program (wl-copy under Wayland,
// xclip under X11), and the small program runner both this and the file manager call use:
// programs start from an argument list found on the search path, never through a shell.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "commands/context.hpp"
#include "commands/common_items.hpp"

namespace melvok_desktop::files {

// The longest text put on the clipboard, in bytes.
inline constexpr std::size_t kClipboardMostBytes = 65'536;

// Runs argv[0] (found on the search path) with `argv`, its standard output and error
// discarded and its standard input `input` through a pipe (none: nothing to read), and waits
// for it. True when it started, took the whole input and exited with status 0.
bool program_run(const std::vector<std::string>& argv, std::optional<std::string_view> input);

// `program_run` of the program with its arguments, the text as its input.
bool clip_run(const std::string& program, const std::vector<std::string>& args, std::string_view text);

// Puts the text on the clipboard: "too_long" past 65,536 bytes (no program started); with
// WAYLAND_DISPLAY set (to anything) wl-copy first, then xclip; "could_not_copy" when neither
// succeeded.
Status copy_text(std::string_view text);

// The page command `copy_text`, run on the blocking pool: null once copied.
boost::asio::awaitable<commands::Answer> cmd_copy_text(commands::Ctx& cx, std::string text);

}  // namespace melvok_desktop::files
