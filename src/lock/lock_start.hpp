#pragma once
// The app lock's first value at start-up.
#include <cstdint>
#include <memory>

#include "base/data_layout.hpp"
#include "lock/lock.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::lock {

// The first value from the settings' switch and delay and whether a lock code is stored:
// locked from the start when the lock is on and a code is there; a delay the settings
// cannot offer reads as none.
LockFields lock_first_value(bool lock_on, std::uint64_t lock_after, bool code_present);

// The lock state as start-up makes it, from the settings file and the key store.
std::shared_ptr<Lock> lock_first(const DataLayout& layout, const service::KeyStore& keys);

}  // namespace melvok_desktop::lock
