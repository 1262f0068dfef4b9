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
#include "live/wake.hpp"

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

// One message that a round filed, as `news_wait` reports it.
struct ArrivedAbout {
  std::string title;
  std::string sender;
  bool group = false;
  std::int64_t muted_until = 0;  // Unix ms until which the chat is muted; 0: not muted
  bool request = false;          // a message request not yet accepted
};

struct Arrived {
  std::string conversation;
  std::string text;
  bool mine = false;
  ArrivedAbout about;
};

// What waits for the page's `news_wait`. The pending record (arrived, joined, faces, error,
// changed, lists) is guarded by `mutex`; writers wake `notifier`: one waiter (or one kept
// permit) for the rounds, every waiter for the outgoing task.
struct News {
  std::mutex mutex;
  std::uint64_t version = 0;
  bool changed = false;
  bool lists = false;
  std::vector<Arrived> arrived;
  std::vector<std::string> joined;
  std::vector<std::string> faces;
  std::optional<std::string> error;  // the latest round's failure word; kept through answers
  live::Wake notifier{1};
  // The last round's error as the round loop remembers it, behind a mutex of its own (taken
  // after `mutex` when both are needed).
  std::mutex round_error_mutex;
  std::optional<std::string> last_round_error;
};

// The held single-instance guard: the open, locked `running.lock`, or -1.
struct InstanceLock {
  int fd = -1;
  ~InstanceLock();
};

}  // namespace melvok_desktop
