#pragma once
// Managed states that sit directly under the program's namespace.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/notifier.hpp"

namespace melvok_desktop {

struct UpdateOffer;  // an update on offer (self-update builds it)

struct Offered {
  std::mutex mutex;
  std::shared_ptr<UpdateOffer> offer;
};

struct Unseen {
  std::atomic<std::int64_t> count{0};
};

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

// A link opened from outside, waiting for the page.
struct OpenedItem {
  enum class Kind { contact, join } kind;
  std::string link;  // contact: the link rebuilt as the web address
};

struct OpenedLinks {
  std::mutex mutex;
  std::uint64_t id = 0;  // id of the last filed item
  std::optional<OpenedItem> pending;
  Notifier notifier;
};

struct PlayingMedia;  // media opened for playing

struct Playing {
  std::mutex mutex;
  std::optional<std::string> name;
  std::shared_ptr<PlayingMedia> media;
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

// The held single-instance guard: the open, locked `running.lock`, or -1.
struct InstanceLock {
  int fd = -1;
  ~InstanceLock();
};

}  // namespace melvok_desktop
