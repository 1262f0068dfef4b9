/*
 * Keeps the sync's in-memory state behind a mutex per store: chats waiting for a group,
 * key-sharing times for one account, and the roles cache. Callers get copies or run a callback
 * under the lock, and clear() empties the stores one after another, not as one atomic step.
 */
#include "messages/posting_memory.hpp"

namespace melvok_desktop::messages {

void WaitingSet::add(std::string_view chat) {
  std::lock_guard lock(mutex_);
  chats_.emplace(chat);
}

bool WaitingSet::contains(std::string_view chat) const {
  std::lock_guard lock(mutex_);
  return chats_.find(chat) != chats_.end();
}

void WaitingSet::forget(std::string_view chat) {
  std::lock_guard lock(mutex_);
  if (auto it = chats_.find(chat); it != chats_.end()) chats_.erase(it);
}

std::vector<std::string> WaitingSet::list() const {
  std::lock_guard lock(mutex_);
  return {chats_.begin(), chats_.end()};
}

void WaitingSet::clear() {
  std::lock_guard lock(mutex_);
  chats_.clear();
}

void SyncMemory::with(const std::string& own_user_id, const std::function<void(SharedKeys&)>& fn) {
  std::lock_guard lock(mutex_);
  // A change of account empties the map before fn runs, so one user's sharing times are not
  // applied to another.
  if (user_id_ != own_user_id) {
    shared_.clear();
    user_id_ = own_user_id;
  }
  // fn runs with the mutex held, so it must not call with() or clear() on this object.
  fn(shared_);
}

void SyncMemory::clear() {
  std::lock_guard lock(mutex_);
  shared_.clear();
  user_id_.clear();
}

void Memories::clear() {
  waiting.clear();
  sync.clear();
  roles.clear();
}

live::RecentTouch recent_touch_port(std::shared_ptr<Memories> memories) {
  return [memories = std::move(memories)](const std::string& conversation) { recent_touch(memories->roles, conversation); };
}

}  // namespace melvok_desktop::messages
