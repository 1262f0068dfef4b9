#pragma once
// One running copy per user: the first holds `running.lock` and listens on `run/running.sock`;
// a later start hands its link over and exits.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_layout.hpp"
#include "base/result.hpp"

namespace melvok_desktop::shell {

class App;

// The held single-instance guard: the open, locked `running.lock`, or -1.
struct InstanceLock {
  int fd = -1;
  ~InstanceLock();
};

// Takes the guard: `held` when this is the first copy, `other` when another copy holds it,
// `unknown` when the file could not be opened (the program then runs unguarded).
enum class Guard { held, other, unknown };
Guard instance_guard_take(const DataLayout& layout, InstanceLock& lock);

// The first argument after the program path that begins with "melvok:", at most 4096 bytes.
std::optional<std::string> scheme_arg(const std::vector<std::string>& args);

// The socket's path; its folder is made (0700) when missing.
Result<std::filesystem::path> instance_socket_path(const DataLayout& layout);
void instance_hand_over(const DataLayout& layout, const std::optional<std::string>& text);

// What the listener does with one handed-over text (trimmed, UTF-8, not empty), on its thread.
using HandedText = std::function<void(const std::string& text)>;
// Binds the socket and starts the listener thread; false when there is no listener. Each
// connection's text goes to `on_text`, and the main window is shown.
bool instance_listener_start(App& app, const DataLayout& layout, HandedText on_text);

// Bytes as read from a connection: trimmed UTF-8 text, or none when not UTF-8.
std::optional<std::string> handed_text(std::string_view bytes);

void main_window_show(App& app);
void notice_action_handler(App& app, std::optional<std::string> token);

}  // namespace melvok_desktop::shell
