#pragma once
// The news that wait for the page's `news_wait`: what the rounds filed and what the outgoing
// task changed. The round loop and the news feed share it; the program registers one.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/notifier.hpp"

namespace melvok_desktop {

// Whether the page is not to hear of a chat at all now (the duress view's rule, which the
// messages layer gives); an empty one hides nothing. Asked under the feeds' locks: it must
// take none of them.
using ChatHidden = std::function<bool(std::string_view chat)>;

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
  Notifier notifier{1};
  // The last round's error as the round loop remembers it, behind a mutex of its own (taken
  // after `mutex` when both are needed).
  std::mutex round_error_mutex;
  std::optional<std::string> last_round_error;
};

}  // namespace melvok_desktop
