#pragma once
// The group roles cache: for each group chat, who its admins are and whether only admins may
// write, as the service last told it, with the monotonic instant at which that goes stale.
// The send-rights check reads it (`group_roles_cached`), refreshes it from the service
// (`group_roles_read`), and a group message that changes admins or permissions ends an
// entry's validity at once (`recent_touch`).
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "live/news.hpp"
#include "messages/posting.hpp"

namespace melvok_desktop::messages {

// How long a read of the roles stays valid.
inline constexpr std::int64_t kRolesValidMs = 30'000;

struct GroupRoles {
  bool answered = false;         // the service answered; without an answer the rest says nothing
  bool admins_only = false;      // the group's `send` or `sendNow` permission is "admins"
  std::set<std::string> admins;  // user ids of the members whose role is "admin"

  bool operator==(const GroupRoles&) const = default;
};

struct RolesEntry {
  GroupRoles roles;
  std::int64_t stale_at = 0;  // steady ms of the process clock

  bool fresh(std::int64_t steady_now_ms) const { return steady_now_ms < stale_at; }
};

// The cache with its one mutex, and beside it the set of chats whose refresh is under way.
// A touch that comes while a read of the same chat is on its way to the service makes the
// entry that read stores stale at once, so no touch is lost to a read that began before it.
class RolesCache {
 public:
  std::optional<RolesEntry> cached(std::string_view chat) const;
  // Makes an existing entry stale now; never makes one.
  void touch(std::string_view chat);

  // The two ends of one read of the service: `read_begin` gives a mark for `read_end`,
  // which stores the roles (valid for kRolesValidMs, or stale at once after a touch in
  // between) and gives the entry. A read that began before `clear` stores nothing.
  struct ReadMark {
    std::uint64_t generation = 0;
    std::uint64_t touches = 0;
  };
  ReadMark read_begin(const std::string& chat);
  RolesEntry read_end(const std::string& chat, ReadMark mark, GroupRoles roles);

  // Claims the chat's refresh; false while another one runs.
  bool refresh_claim(const std::string& chat);
  void refresh_release(const std::string& chat);

  // Forgets every entry and every refresh mark (the messenger's reset).
  void clear();

 private:
  struct Reading {
    int active = 0;
    std::uint64_t touches = 0;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, RolesEntry> entries_;
  std::unordered_map<std::string, Reading> reading_;
  std::uint64_t generation_ = 0;  // raised by `clear`

  std::mutex refresh_mutex_;
  std::set<std::string> refreshing_;
};

// A copy of the chat's entry, or none.
std::optional<RolesEntry> group_roles_cached(const RolesCache& cache, std::string_view chat);

// Reads the roles with GET /conversations/{chat}: `permissions` (`send`, `sendNow`: "admins"
// means admins only) and `members` [{`userId`, `role`}] ("admin" marks an admin). Stores and
// gives the entry; when the service cannot be asked (no connection, a status other than 200,
// an answer that is no object) the entry holds no answer. Blocks.
RolesEntry group_roles_read(const ApiCtx& ctx, RolesCache& cache, const std::string& chat);

// Ends the validity of the chat's cached roles at once, so the next check reads them from
// the service; does nothing for a chat without an entry. Takes only the cache's mutex (the
// live line calls it with `signs_lock` held).
void recent_touch(RolesCache& cache, std::string_view chat);

// For a detached thread of its own: when the chat's entry is missing or stale and no other
// refresh of it runs, reads the roles; when they differ from what was cached, advances the
// news version, marks the news changed and wakes every `news_wait`.
void send_rights_refresh(const ApiCtx& ctx, RolesCache& cache, News& news, const std::string& chat);

// The same in two halves, for a caller that hands the read to a worker and starts no worker
// while one is due to run: `send_rights_claim` gives the entry as it is now (none inside when
// there is none) when the entry is missing or stale and the chat's refresh was free, and
// claims it; `send_rights_refresh_claimed` then reads, compares with that entry, wakes the
// news on a change and releases the claim.
struct RightsClaim {
  std::optional<RolesEntry> old;
};
std::optional<RightsClaim> send_rights_claim(RolesCache& cache, const std::string& chat);
void send_rights_refresh_claimed(const ApiCtx& ctx, RolesCache& cache, News& news, const std::string& chat,
                                 RightsClaim claim);

}  // namespace melvok_desktop::messages
