#pragma once
// The memories the message sync keeps between rounds, for the life of one program and never
// saved: the chats opened without a group state (the waiting set), the per-account sync
// memory, and the group roles cache. Each has its own mutex. One `Memories` object per
// program, held by a shared pointer (two programs in one process keep theirs apart); the
// messenger's reset empties all of them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "live/ports.hpp"
#include "messages/roles.hpp"

namespace melvok_desktop::messages {

// The chats opened without a group state: the chat view adds, the round reads,
// `forget` (`waiting_chat_forget`) removes.
class WaitingSet {
 public:
  void add(std::string_view chat);
  bool contains(std::string_view chat) const;
  void forget(std::string_view chat);
  // The chats in byte order.
  std::vector<std::string> list() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> chats_;
};

// Made for one own user id and emptied when another one is given: user id -> the wall-clock
// time (Unix ms, no offset) at which that person's profile key was last handed out for
// sharing.
class SyncMemory {
 public:
  using SharedKeys = std::map<std::string, std::int64_t, std::less<>>;
  // Runs `fn` on the map of `own_user_id` under the memory's mutex (emptied first when the
  // memory belonged to another user).
  void with(const std::string& own_user_id, const std::function<void(SharedKeys&)>& fn);
  void clear();

 private:
  std::mutex mutex_;
  std::string user_id_;
  SharedKeys shared_;
};

struct Memories {
  WaitingSet waiting;
  SyncMemory sync;
  RolesCache roles;

  void clear();
};

// `Ports::recent_touch` over the program's roles cache; keeps the memories alive.
live::RecentTouch recent_touch_port(std::shared_ptr<Memories> memories);

}  // namespace melvok_desktop::messages
