/*
 * Caches who may send in a group and refreshes it from the service. A read is bracketed by
 * read_begin and read_end, so that a touch or a clear during the request is noticed when the
 * answer is stored. A refresh is claimed first, which limits it to one per chat at a time, and
 * listeners on News are woken when the roles differ from the old entry or there was none.
 */
#include "messages/roles.hpp"

#include "base/clock.hpp"
#include "messages/path_segment.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;

std::optional<RolesEntry> RolesCache::cached(std::string_view chat) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(chat));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void RolesCache::touch(std::string_view chat) {
  std::lock_guard lock(mutex_);
  const std::string key(chat);
  // The entry stays readable and only its expiry moves to now, so callers still have the old roles
  // while a new read is due.
  if (auto it = entries_.find(key); it != entries_.end()) it->second.stale_at = clock().steady_ms();
  // Counts touches only for chats being read; a read in flight may carry an answer older than the
  // touch.
  if (auto it = reading_.find(key); it != reading_.end()) ++it->second.touches;
}

RolesCache::ReadMark RolesCache::read_begin(const std::string& chat) {
  std::lock_guard lock(mutex_);
  Reading& r = reading_[chat];
  ++r.active;
  return ReadMark{generation_, r.touches};
}

RolesEntry RolesCache::read_end(const std::string& chat, ReadMark mark, GroupRoles roles) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock().steady_ms();
  RolesEntry entry{std::move(roles), now + kRolesValidMs};
  // clear() ran during the request: the caller still gets its answer, but nothing is written into
  // the emptied cache.
  if (mark.generation != generation_) return entry;
  auto it = reading_.find(chat);
  if (it != reading_.end()) {
    // If the count was 0 at the start and is 1 now, the answer may predate the change, so it is
    // stored as already expired instead of valid for kRolesValidMs.
    if (it->second.touches != mark.touches) entry.stale_at = now;
    // Overlapping reads of a chat share this record; the last one to end removes it.
    if (--it->second.active <= 0) reading_.erase(it);
  }
  entries_[chat] = entry;
  return entry;
}

bool RolesCache::refresh_claim(const std::string& chat) {
  std::lock_guard lock(refresh_mutex_);
  return refreshing_.insert(chat).second;
}

void RolesCache::refresh_release(const std::string& chat) {
  std::lock_guard lock(refresh_mutex_);
  refreshing_.erase(chat);
}

void RolesCache::clear() {
  {
    std::lock_guard lock(mutex_);
    entries_.clear();
    reading_.clear();
    // Makes the marks of reads still in flight outdated, so read_end drops their results.
    ++generation_;
  }
  std::lock_guard lock(refresh_mutex_);
  refreshing_.clear();
}

std::optional<RolesEntry> group_roles_cached(const RolesCache& cache, std::string_view chat) { return cache.cached(chat); }

namespace {

GroupRoles roles_of(const json& group) {
  GroupRoles roles;
  roles.answered = true;
  if (auto p = group.find("permissions"); p != group.end() && p->is_object()) {
    // Either permission set to "admins" is enough to limit sending.
    for (const char* key : {"send", "sendNow"}) {
      auto v = p->find(key);
      if (v != p->end() && v->is_string() && *v == "admins") roles.admins_only = true;
    }
  }
  if (auto m = group.find("members"); m != group.end() && m->is_array()) {
    for (const json& member : *m) {
      if (!member.is_object()) continue;
      auto user = member.find("userId");
      auto role = member.find("role");
      if (user == member.end() || !user->is_string() || role == member.end() || !role->is_string()) continue;
      if (*role == "admin") roles.admins.insert(user->get<std::string>());
    }
  }
  return roles;
}

}  // namespace

RolesEntry group_roles_read(const ApiCtx& ctx, RolesCache& cache, const std::string& chat) {
  const RolesCache::ReadMark mark = cache.read_begin(chat);
  GroupRoles roles;
  if (auto segment = path_segment(chat)) {
    auto answer = service::api_call(ctx.data_dir, ctx.keys, "GET", "/conversations/" + *segment);
    if (answer && answer->status == 200 && answer->body.is_object()) roles = roles_of(answer->body);
  }
  // Reached after a failed request as well, so the count raised by read_begin comes down again.
  return cache.read_end(chat, mark, std::move(roles));
}

void recent_touch(RolesCache& cache, std::string_view chat) { cache.touch(chat); }

std::optional<RightsClaim> send_rights_claim(RolesCache& cache, const std::string& chat) {
  std::optional<RolesEntry> old = cache.cached(chat);
  if (old && old->fresh(clock().steady_ms())) return std::nullopt;
  // A claim given out must reach send_rights_refresh_claimed, which releases it; otherwise the
  // chat stays claimed until clear().
  if (!cache.refresh_claim(chat)) return std::nullopt;
  return RightsClaim{std::move(old)};
}

void send_rights_refresh_claimed(const ApiCtx& ctx, RolesCache& cache, News& news, const std::string& chat,
                                 RightsClaim claim) {
  // Releases the claim on every way out, the early return and an exception included.
  struct Release {
    RolesCache& cache;
    const std::string& chat;
    ~Release() { cache.refresh_release(chat); }
  } release{cache, chat};
  const RolesEntry fresh = group_roles_read(ctx, cache, chat);
  // Compares the roles without the expiry time, so a refresh that finds the same rights wakes
  // nobody.
  if (claim.old && claim.old->roles == fresh.roles) return;
  {
    std::lock_guard lock(news.mutex);
    ++news.version;
    news.changed = true;
  }
  news.notifier.notify_all();
}

void send_rights_refresh(const ApiCtx& ctx, RolesCache& cache, News& news, const std::string& chat) {
  auto claim = send_rights_claim(cache, chat);
  if (!claim) return;
  send_rights_refresh_claimed(ctx, cache, news, chat, std::move(*claim));
}

}  // namespace melvok_desktop::messages
