#pragma once
// One running copy per user: the first holds `running.lock` and listens on `run/running.sock`;
// a later start hands its link over and exits.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/states.hpp"
#include "base/result.hpp"

namespace melvok_desktop {
namespace shell {
class App;
}

// Set by the sync when it gave its one notice while the main window was hidden.
inline std::atomic<bool> hidden_notice_given{false};

// The service's web site origin (a build-time setting).
std::string_view web_origin();

// The first argument after the program path that begins with "melvok:", at most 4096 bytes.
std::optional<std::string> scheme_arg(const std::vector<std::string>& args);

Result<std::filesystem::path> instance_socket_path(const std::filesystem::path& dir);
void instance_hand_over(const std::filesystem::path& dir, const std::optional<std::string>& text);

// Binds the socket and starts the listener thread; false when there is no listener.
bool instance_listener_start(shell::App& app, const std::filesystem::path& dir);

// What a handed-over text files, or none when it is not a recognised link.
std::optional<OpenedItem> opened_link_classify(std::string_view text, std::string_view origin);
// Files a recognised link in `OpenedLinks` and wakes the page's waits; false when ignored.
bool opened_link_put(OpenedLinks& links, std::string_view text);
void opened_link_put(shell::App& app, std::string_view text);

// Bytes as read from a connection: trimmed UTF-8 text, or none when not UTF-8.
std::optional<std::string> handed_text(std::string_view bytes);

void main_window_show(shell::App& app);
void notice_action_handler(shell::App& app, std::optional<std::string> token);

}  // namespace melvok_desktop
