#pragma once
// Lets a helper program go without waiting: its input is closed and a reaper thread of its
// own waits for it, sending SIGTERM (through "/bin/kill") after about 5 s and SIGKILL after
// about 8 s.
#include "calls/calls.hpp"

namespace melvok_desktop::calls {

void helper_stop(ChildProgram&& helper);

}  // namespace melvok_desktop::calls
