#pragma once
// What the test-only definitions of calls_seams.cpp record: the call sessions started, the
// walkie-talkie channels let go, and the keys set on key providers.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "calls/calls.hpp"

namespace melvok_desktop::calls {

// The walkie-talkie channel as these tests need it.
struct RadioSlot {
  std::string chat;
  std::uint64_t serial = 0;
  std::string media_key;
};

}  // namespace melvok_desktop::calls

namespace calls_test {

struct SpawnSeen {
  std::uint64_t serial = 0;
  std::string room;
  std::string media_key;
  std::string own_id;
};

struct SeamRecord {
  std::mutex mutex;
  std::vector<SpawnSeen> spawned;
  int radios_closed = 0;
  std::vector<std::string> keys_set;  // each key given to a key provider, in order
};

SeamRecord& seams();
void seams_clear();

}  // namespace calls_test
