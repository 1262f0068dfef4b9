/*
 * Works off a list, kept in the history, of chats this device may have to be let back into, asking
 * the service about those the crypto store does not know. reconcile_later starts a counted thread
 * that waits and then calls reconcile_run, which lets one pass through at a time and queues the
 * flags of later asks; reconcile_pass does the work. The history is loaded before and again after
 * the asking, because the Messenger lock is free in between. Where both locks are held, the
 * Messenger's is taken before the progress mutex.
 */
#include "messages/tasks/reconcile.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/threads.hpp"
#include "chat/readers.hpp"
#include "chat/records.hpp"
#include "chat/standing.hpp"
#include "messages/messenger.hpp"
#include "messages/sync/rejoin.hpp"

namespace melvok_desktop::messages {
namespace {

using nlohmann::json;

constexpr std::string_view kTodo = "reconcileTodo";

// Reads leniently: a missing key or a value that is no array gives an empty list, entries that are
// no strings are skipped, and a repeated id keeps its first place. Callers can therefore compare
// sizes without counting a chat twice.
std::vector<std::string> todo_read(const chat::History& history) {
  std::vector<std::string> out;
  if (!history.is_object()) return out;
  auto list = history.find(std::string(kTodo));
  if (list == history.end() || !list->is_array()) return out;
  for (const json& id : *list) {
    if (id.is_string() && std::find(out.begin(), out.end(), id.get_ref<const std::string&>()) == out.end()) {
      out.push_back(id.get<std::string>());
    }
  }
  return out;
}

// A chat without a record counts as open, and so does one whose `closedAt` is null.
bool closed(const chat::History& history, std::string_view chat) {
  const chat::Json* record = chat::chat_record(history, chat);
  if (record == nullptr) return false;
  auto at = record->find("closedAt");
  return at != record->end() && !at->is_null();
}

void progress_start(Messenger& m) {
  std::lock_guard lock(m.reconcile.mutex);
  m.reconcile.running = true;
  m.reconcile.done = 0;
  m.reconcile.total = 0;
}

// Leaves both counts standing, so they can be read until the next start resets them.
void progress_end(Messenger& m) {
  std::lock_guard lock(m.reconcile.mutex);
  m.reconcile.running = false;
}

// Waits `ms` (scaled by the process clock); false when the backend stops meanwhile.
bool pause(SyncTasks& tasks, std::chrono::milliseconds ms) {
  std::unique_lock lock(tasks.reconcile_mutex);
  // The predicate is tested before the first wait too, so a stop that came earlier is not slept
  // through.
  return !tasks.reconcile_cv.wait_for(lock, clock().scale(ms), [&] { return tasks.stopping; });
}

}  // namespace

Result<std::size_t> reconcile_pass(const TaskParts& parts, bool add_unknown) {
  Messenger& m = *parts.messenger;
  std::vector<std::string> todo;
  std::set<std::string> done;  // chats the pass has finished with
  service::Session session;
  {
    auto held = messenger_lock(m);
    auto opened = crypto_open(held, parts.layout, parts.keys);
    if (!opened) return fail(opened.error());
    // Copied out because the requests are made after the lock and `opened` are gone.
    session = opened->session;
    auto loaded = history_load(parts.layout, parts.keys, m.history);
    if (!loaded) return fail(loaded.error());
    chat::History history = std::move(*loaded);
    todo = todo_read(history);
    bool added = false;
    if (add_unknown) {
      for (const chat::Json& c : chat::records_of(chat::object_get(history, "conversations"))) {
        const std::string* id = c.is_object() ? chat::text_at(c, "id") : nullptr;
        if (id == nullptr || std::find(todo.begin(), todo.end(), *id) != todo.end()) continue;
        if (chat::request_waiting(history, *id) || chat::chat_gone(history, *id) || closed(history, *id)) continue;
        if (melvok_crypto::conversation_known(opened->crypto, *id)) continue;
        todo.push_back(*id);
        added = true;
      }
    }
    for (const std::string& chat : todo) {
      if (melvok_crypto::conversation_known(opened->crypto, chat)) done.insert(chat);
    }
    // Saved before the first request, so the added chats stay listed even if the pass ends early.
    if (added) {
      history[std::string(kTodo)] = todo;
      if (auto saved = history_save(parts.layout, parts.keys, history, m.history); !saved) return fail(saved.error());
    }
    std::lock_guard lock(m.reconcile.mutex);
    m.reconcile.total = static_cast<std::uint32_t>(std::min<std::size_t>(todo.size(), UINT32_MAX));
    m.reconcile.done = static_cast<std::uint32_t>(done.size());
  }

  const ApiCtx ctx{parts.layout.root(), parts.keys};
  for (const std::string& chat : todo) {
    if (done.contains(chat)) continue;
    auto asked = rejoin_request(ctx, chat, session.user_id, session.device_id, kRejoinGeneral);
    if (asked && *asked && (**asked).verdict != RejoinVerdict::retry) done.insert(chat);
    // Taken only once the answer is in, so a reader of the progress does not wait for the network.
    std::lock_guard lock(m.reconcile.mutex);
    // Counts a chat as handled even when it must wait: with A known, B answered and C told to
    // retry, the count goes 1, 2, 3 of 3, while C alone stays listed and the pass gives 1.
    if (m.reconcile.done < m.reconcile.total) ++m.reconcile.done;
  }

  // The list as it is now (a link may have replaced it meanwhile), less what this pass did.
  auto held = messenger_lock(m);
  auto loaded = history_load(parts.layout, parts.keys, m.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  const std::vector<std::string> now = todo_read(history);
  std::vector<std::string> kept;
  for (const std::string& chat : now) {
    if (!done.contains(chat)) kept.push_back(chat);
  }
  const bool had = history.is_object() && history.contains(std::string(kTodo));
  // Saves only when a chat drops out or the stored value is no array; the latter is replaced by an
  // empty list.
  if (kept.size() != now.size() || (had && !history[std::string(kTodo)].is_array())) {
    history[std::string(kTodo)] = kept;
    if (auto saved = history_save(parts.layout, parts.keys, history, m.history); !saved) return fail(saved.error());
  }
  return kept.size();
}

std::optional<std::size_t> reconcile_run(const TaskParts& parts, bool add_unknown) {
  SyncTasks& tasks = *parts.messenger->tasks;
  {
    std::lock_guard lock(tasks.reconcile_mutex);
    if (tasks.stopping) return std::nullopt;
    if (tasks.reconcile_running) {
      if (tasks.reconcile_queued.size() < kReconcileQueuedMax) tasks.reconcile_queued.push_back(add_unknown);
      return std::nullopt;
    }
    // Set under the same mutex that guards the queue, and cleared below together with the last
    // look at it. A later ask thus either lands in the queue in time or finds the flag down and
    // runs by itself.
    tasks.reconcile_running = true;
  }
  std::optional<std::size_t> first;
  bool flag = add_unknown;
  for (bool own = true;; own = false) {
    progress_start(*parts.messenger);
    // Remains in place when the pass throws, so that case is an error like any other and `first`
    // becomes 0.
    Result<std::size_t> left = fail(std::string("not run"));
    try {
      left = reconcile_pass(parts, flag);
    } catch (...) {
      // The pass is over; what it left listed stays for the next one.
    }
    progress_end(*parts.messenger);
    if (own) first = left ? *left : 0;
    std::lock_guard lock(tasks.reconcile_mutex);
    if (tasks.reconcile_queued.empty() || tasks.stopping) {
      tasks.reconcile_queued.clear();
      tasks.reconcile_running = false;
      break;
    }
    flag = tasks.reconcile_queued.front();
    tasks.reconcile_queued.pop_front();
  }
  return first;
}

void reconcile_later(TaskParts parts, bool add_unknown, std::chrono::milliseconds delay) {
  SyncTasks& tasks = *parts.messenger->tasks;
  {
    std::lock_guard lock(tasks.reconcile_mutex);
    if (tasks.stopping) return;
    // Counted before the thread exists, so a stop that comes right after still waits for it.
    ++tasks.threads;
  }
  thread_detached([parts = std::move(parts), add_unknown, delay] {
    SyncTasks& tasks = *parts.messenger->tasks;
    if (pause(tasks, delay)) {
      auto left = reconcile_run(parts, add_unknown);
      // An ask that was only queued gives none, so it gets no second run from here.
      if (!add_unknown && left && *left > 0 && pause(tasks, kReconcileAgain)) reconcile_run(parts, false);
    }
    std::lock_guard lock(tasks.reconcile_mutex);
    --tasks.threads;
    tasks.reconcile_cv.notify_all();
  });
}

void reconcile_after_link(const DataLayout& layout, const service::KeyStore& keys, std::shared_ptr<Messenger> messenger) {
  TaskParts parts;
  parts.layout = layout;
  parts.keys = keys;
  parts.messenger = std::move(messenger);
  reconcile_later(std::move(parts), false, std::chrono::seconds(5));
}

}  // namespace melvok_desktop::messages
