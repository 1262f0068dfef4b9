#pragma once
// Files picked or dropped for sending, the several files picked at once, and the media opened
// for playing: the managed states of the file features.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/notifier.hpp"

namespace melvok_desktop::files {

// A file picked or dropped for sending, named by a token.
struct Pick {
  std::string token;
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  bool picture = false;
};

struct Picks {
  std::mutex mutex;
  std::optional<Pick> current;
};

// A drag event of the main window for the page: "over", "drop" (with a pick or a word) or "left".
struct DropEvent {
  std::string kind;
  std::optional<Pick> pick;
  std::string why;
  std::uint32_t more = 0;
};

struct Drops {
  std::mutex mutex;
  std::deque<DropEvent> queue;
  Notifier notifier;
};

// The one video open for playing: its plain bytes in memory under a fresh token. A request of
// the media scheme that took a reference to the bytes keeps sending them after the entry was
// replaced or cleared.
struct PlayingEntry {
  std::string token;
  std::string mime;  // "video/mp4" or "video/quicktime"
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

struct Playing {
  std::mutex mutex;
  std::optional<PlayingEntry> entry;
};

struct SeveralItem {
  std::string token;
  std::string path;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
};

struct Several {
  std::mutex mutex;
  std::vector<SeveralItem> items;
};

}  // namespace melvok_desktop::files
