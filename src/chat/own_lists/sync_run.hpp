#pragma once
// What the senders of the own lists and of the names need from the layers above the records:
// the history lock, the key store, the history file and the posting of sealed messages. The
// records never include those layers; the caller hands them in as function values.
//
// A run of `own_lists_sync` or `names_sync` goes like this: the sender looks at its flag, then
// calls the caller's `HoldFn` with the work to do. The `HoldFn` takes the Messenger's history
// lock, opens the key store, loads the history and runs the work with a `SyncHeld` over them,
// all while it holds the lock; an open or load failure is returned as the run's error.
#include <atomic>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "chat/history.hpp"

namespace melvok_desktop::chat {

// Posts one message body of the kind into the chat (`message_post`: sealed for the chat's
// group, stamped with `sentAt`, sent to the service); success or failure.
using PostFn = std::function<Status(std::string_view chat, const nlohmann::json& body, std::string_view kind)>;

// "Something may be owed": one atomic boolean owned by the program (the Messenger holds one
// per sender). It starts raised, so the first pass after start looks at what is owed.
class SyncFlag {
 public:
  bool raised() const { return raised_.load(); }
  void raise() { raised_.store(true); }
  void clear() { raised_.store(false); }

 private:
  std::atomic<bool> raised_{true};
};

// The held history of one run. Every member is used only while the history lock is held.
struct SyncHeld {
  // The loaded history, changed in place.
  History& history;
  // Whether the crypto state knows the chat as a conversation (this device is in its group).
  std::function<bool(std::string_view chat)> chat_known;
  PostFn post;
  // `history_save` of the history.
  std::function<Status(const History&)> save;
};

// The work of one run under the lock: done (true), not done (false) or an error.
using SyncWork = std::function<Result<bool>(SyncHeld&)>;

// Takes the history lock, opens the key store and loads the history, then returns what the
// work returns; the open and load errors are returned instead. The lock is held until it
// returns.
using HoldFn = std::function<Result<bool>(const SyncWork& work)>;

}  // namespace melvok_desktop::chat
