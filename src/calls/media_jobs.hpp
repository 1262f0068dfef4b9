#pragma once
// Media jobs: loops that wait on a remote track's frames for as long as the track lives (the
// picture pumps). Each runs to its end on a thread of the runtime's blocking pool, never on a
// task worker; nobody keeps a handle to it, and it meets the rest of the program only through
// what it holds.
#include <functional>

namespace melvok_desktop::calls {

// Hands `job` to the blocking pool and returns at once. A job that fails with an exception
// ends alone; the pool thread and the process go on.
void media_job_start(std::move_only_function<void()> job);

}  // namespace melvok_desktop::calls
