#pragma once
// Asking the own devices for people's profile keys: the wanted-keys list (filled where
// people's records show a key newer than the history's) is taken whole, and for the people
// whose key the history lacks at the wanted version "keyreq" items go into the self chat, at
// most 200 people a message. A gate keeps runs apart: none starts while one runs or within
// 30 s of the end of the last.
#include <cstdint>

#include "messages/tasks/task_parts.hpp"

namespace melvok_desktop::messages {

inline constexpr std::int64_t kKeySyncGapMs = 30'000;

// One run, blocking; at its end the gate records the time and clears its running flag.
// Gives the number of "keyreq" messages the service took.
std::size_t conversations_sync(const TaskParts& parts);

// When the gate allows a run: sets its running flag and starts `conversations_sync` on a
// thread of its own. Gives whether it started one.
bool conversations_sync_start(TaskParts parts);

}  // namespace melvok_desktop::messages
