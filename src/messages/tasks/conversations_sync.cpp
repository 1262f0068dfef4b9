/*
 * Sends the own devices requests for profile keys that the history lacks. conversations_sync_start
 * passes the gate and counts its thread in SyncTasks, the thread runs conversations_sync, and that
 * calls keys_ask for the work before it opens the gate again. The wanted list is taken under its
 * own mutex, ahead of the Messenger lock, so the two are not held together.
 */
#include "messages/tasks/conversations_sync.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/threads.hpp"
#include "chat/ids.hpp"
#include "chat/own_sync/sync_items.hpp"
#include "chat/readers.hpp"
#include "messages/messenger.hpp"
#include "messages/posting.hpp"

namespace melvok_desktop::messages {
namespace {

using nlohmann::json;

// The people to ask for, in the list's order, each once.
std::vector<std::string> keys_lacking(const chat::History& history,
                                      const std::vector<std::pair<std::string, std::int64_t>>& wanted) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& [user, version] : wanted) {
    if (seen.contains(user)) continue;
    auto key = chat::user_profile_key_read(history, user);
    // A held key of version 3 meets a wish for version 2 but not for 5. A person is marked as seen
    // only once added, so with both wishes in the list the second still counts.
    if (key && key->key_version >= version) continue;
    seen.insert(user);
    out.push_back(user);
  }
  return out;
}

std::size_t keys_ask(const TaskParts& parts) {
  std::vector<std::pair<std::string, std::int64_t>> wanted;
  std::string account;
  {
    WantedKeys& list = parts.messenger->tasks->wanted;
    std::lock_guard lock(list.mutex);
    // The swap empties the shared list, and the account is read under the same lock so that it
    // belongs to these pairs. The pairs are not put back when a later step gives up.
    wanted.swap(list.pairs);
    account = list.account;
  }
  if (wanted.empty()) return 0;
  auto own = chat::own_user_id(parts.keys);
  if (!own || *own != account) return 0;

  auto held = messenger_lock(*parts.messenger);
  auto opened = crypto_open(held, parts.layout, parts.keys);
  // The account is compared again because the session could have changed while this run waited for
  // the lock.
  if (!opened || opened->session.user_id != account) return 0;
  auto loaded = history_load(parts.layout, parts.keys, parts.messenger->history);
  if (!loaded) return 0;
  auto self = chat::self_chat_find(*loaded);
  if (!self) return 0;
  const std::vector<std::string> users = keys_lacking(*loaded, wanted);
  const ApiCtx ctx{parts.layout.root(), parts.keys};
  std::size_t sent = 0;
  // With 450 people and a limit of 200, the messages carry 200, 200 and 50. A failed post isn't
  // counted, and the next batch is still tried.
  for (std::size_t start = 0; start < users.size(); start += chat::kKeyreqUsersMax) {
    const std::size_t end = std::min(users.size(), start + chat::kKeyreqUsersMax);
    json batch = json::array();
    for (std::size_t i = start; i < end; ++i) batch.push_back(users[i]);
    const json body{{"sync", {{"op", "keyreq"}, {"users", std::move(batch)}}}, {"type", "sync"}, {"v", 1}};
    if (message_post(ctx, opened->crypto, *self, body, "sync")) ++sent;
  }
  return sent;
}

}  // namespace

std::size_t conversations_sync(const TaskParts& parts) {
  std::size_t sent = 0;
  try {
    sent = keys_ask(parts);
  } catch (...) {
    // The people stay unasked; a later run asks again when they are wanted again.
  }
  // This part runs after a throw as well; otherwise the running flag would stay set and no later
  // start would get through.
  KeySyncGate& gate = parts.messenger->tasks->key_gate;
  {
    std::lock_guard lock(gate.mutex);
    gate.last_end = clock().steady_ms();
  }
  gate.running.store(false);
  return sent;
}

bool conversations_sync_start(TaskParts parts) {
  SyncTasks& tasks = *parts.messenger->tasks;
  {
    std::lock_guard lock(tasks.key_gate.mutex);
    if (tasks.key_gate.last_end && clock().steady_ms() - *tasks.key_gate.last_end < kKeySyncGapMs) return false;
  }
  bool idle = false;
  if (!tasks.key_gate.running.compare_exchange_strong(idle, true)) return false;
  {
    std::lock_guard lock(tasks.reconcile_mutex);
    // Stopping is read under the mutex that guards the thread count, so a run is either counted
    // before the stop or not started. The running flag set above must be given back here, as no
    // run will clear it.
    if (tasks.stopping) {
      tasks.key_gate.running.store(false);
      return false;
    }
    ++tasks.threads;
  }
  thread_detached([parts = std::move(parts)] {
    conversations_sync(parts);
    SyncTasks& tasks = *parts.messenger->tasks;
    // The count falls under the mutex, so a waiter can't miss the change between its check and its
    // sleep.
    std::lock_guard lock(tasks.reconcile_mutex);
    --tasks.threads;
    tasks.reconcile_cv.notify_all();
  });
  return true;
}

}  // namespace melvok_desktop::messages
