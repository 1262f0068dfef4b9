#pragma once
// The reconcile pass: after a history hand-over (and once after each start) this device may
// hold chats whose MLS group it is not in. The pass works the history's `reconcileTodo`: a
// chat whose group the crypto store knows is done; for any other the service is asked to
// bring this device back in ("General"); a chat asked for, or one that cannot be asked for,
// is done, one whose ask must wait (a passing failure, no answer, no verdict) stays listed.
// `ReconcileProgress` of the Messenger counts the chats of the pass that runs.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "messages/tasks/task_parts.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

// The pause before the pass after a start.
inline constexpr std::chrono::milliseconds kReconcileFirst{30'000};
// The pause before the second pass after a link, when chats were left.
inline constexpr std::chrono::milliseconds kReconcileAgain{130'000};
// Passes remembered while one runs.
inline constexpr std::size_t kReconcileQueuedMax = 3;

// One pass, blocking. With `add_unknown` it first lists every chat of `conversations` that
// is not a message request, not gone, not closed and unknown to the crypto store. The
// Messenger lock is held only to read and write the list, never while the service is asked.
// Gives the number of chats left listed, or the crypto store's or the history's error.
Result<std::size_t> reconcile_pass(const TaskParts& parts, bool add_unknown);

// Runs a pass now on this thread, and after it those asked for meanwhile; while another runs
// the ask is remembered instead (at most three) and none is given. Gives what this call's own
// pass left (an error counts as none left).
std::optional<std::size_t> reconcile_run(const TaskParts& parts, bool add_unknown);

// On a thread of its own: waits `delay`, then runs the pass; with `add_unknown` off and chats
// left, waits 130 s more and runs it once again. A backend that stops ends the waits.
void reconcile_later(TaskParts parts, bool add_unknown, std::chrono::milliseconds delay);

// The pass after a link: five seconds later, without adding chats.
void reconcile_after_link(const DataLayout& layout, const service::KeyStore& keys, std::shared_ptr<Messenger> messenger);

}  // namespace melvok_desktop::messages
