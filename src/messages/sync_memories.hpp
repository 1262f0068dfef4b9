#pragma once
// The memories the message sync keeps between rounds, one set per program (the Messenger
// holds them): each behind its own mutex, empty at start, never saved. `messenger_reset`
// empties them all; the code that fills each one owns its rules.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace melvok_desktop::messages {

// Chats opened without a group state: the chat view adds, the round reads,
// `waiting_chat_forget` removes.
struct WaitingChats {
  std::mutex mutex;
  std::set<std::string> chats;
};

// Made for one own user id and emptied when another is given.
struct AccountSyncMemory {
  std::mutex mutex;
  std::string user_id;
  // User id -> wall-clock ms at which that person's profile key was last shared.
  std::map<std::string, std::int64_t> key_shared_at;
};

// A group's roles as last read from the service.
struct GroupRoles {
  bool answered = false;     // the service answered; otherwise nothing below is known
  bool admins_only = false;  // only admins may send
  std::vector<std::string> admins;
  bool operator==(const GroupRoles&) const = default;
};

struct GroupRolesEntry {
  GroupRoles roles;
  std::int64_t stale_at = 0;  // steady ms at which the entry goes stale
};

// Chat id -> the group's roles.
struct GroupRolesCache {
  std::mutex mutex;
  std::map<std::string, GroupRolesEntry> entries;
};

// Chats whose send-rights refresh is under way.
struct RefreshesInFlight {
  std::mutex mutex;
  std::set<std::string> chats;
};

// Key (an account's user id) -> steady ms of its last rejoin ask.
struct RejoinAsks {
  std::mutex mutex;
  std::map<std::string, std::int64_t> asked_at;
};

struct SyncMemories {
  WaitingChats waiting;
  AccountSyncMemory account;
  GroupRolesCache roles;
  RefreshesInFlight refreshing;
  RejoinAsks rejoin_asks;

  // Empties each memory under its own lock, one after the other.
  void clear();
};

}  // namespace melvok_desktop::messages
