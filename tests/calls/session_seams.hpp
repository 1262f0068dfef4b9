#pragma once
// What the session's tests read of the test-only definitions in session_seams.cpp: the ends
// of calls and the helpers let go.
#include <cstdint>
#include <string>
#include <vector>

namespace calls_test {

struct FinishSeen {
  std::uint64_t serial = 0;
  std::string reason;
  bool matched = false;  // the slot held that serial
  const void* calls = nullptr;  // the record it was called on (sessions of earlier tests still end)
};

// Every call of call_finish so far, in order.
std::vector<FinishSeen> finishes();
// How many helpers were let go through helper_stop.
int helpers_stopped();
void seams_reset();

}  // namespace calls_test
