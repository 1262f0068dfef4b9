#pragma once
// Where the program keeps its files: one root folder, resolved once at start-up, and a
// named path for every file and folder under it. Code never builds these paths itself; it is
// handed the layout of its program context.
#include <filesystem>

#include "base/result.hpp"

namespace melvok_desktop {

inline constexpr const char* kAppIdentifier = "com.melvok.desktop";

class DataLayout {
 public:
  DataLayout() = default;
  explicit DataLayout(std::filesystem::path root) : root_(std::move(root)) {}

  // `com.melvok.desktop` inside XDG_DATA_HOME when that is an absolute path, else inside
  // `.local/share` of the home folder (HOME, else the password database).
  static Result<DataLayout> resolve();

  bool empty() const { return root_.empty(); }
  const std::filesystem::path& root() const { return root_; }

  // Files.
  std::filesystem::path settings() const { return root_ / "settings.json"; }
  std::filesystem::path history() const { return root_ / "history.sealed"; }
  std::filesystem::path server_clock() const { return root_ / "server_clock"; }
  std::filesystem::path running_lock() const { return root_ / "running.lock"; }
  std::filesystem::path diag_log() const { return root_ / "diag.log"; }
  std::filesystem::path diag_log_old() const { return root_ / "diag.log.1"; }
  std::filesystem::path running_socket() const { return run() / "running.sock"; }

  // Folders.
  std::filesystem::path core() const { return root_ / "core"; }
  std::filesystem::path run() const { return root_ / "run"; }
  std::filesystem::path dragout() const { return root_ / "dragout"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  std::filesystem::path files() const { return root_ / "files"; }
  std::filesystem::path avatars() const { return root_ / "avatars"; }
  std::filesystem::path stickers() const { return root_ / "stickers"; }
  std::filesystem::path wallpapers() const { return root_ / "wallpapers"; }
  std::filesystem::path wallpapers_served() const { return root_ / "wallpapers-served"; }

 private:
  std::filesystem::path root_;
};

}  // namespace melvok_desktop
