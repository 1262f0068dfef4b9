#pragma once
// A device whose local files are gone while the key store still says it is linked: the test,
// and the fresh start that follows it (the rest of the data wiped, the session ended).
#include "base/data_layout.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop {

// True when the key store holds "storage-key" and "session" while `history.sealed` or the
// crypto store's `core/melvok-crypto.db` is missing. False when either entry is missing or
// cannot be read, and when both files are there; a file that cannot be looked at counts as
// there.
bool local_data_lost(const DataLayout& layout, const service::KeyStore& keys);

// Forgets this device (`local_data_wipe`: the key-store entries and the local data) and, when
// a session was stored, ends it on the service from a detached thread, best effort. The wipe
// is done when this returns.
void lost_device_reset(const DataLayout& layout, const service::KeyStore& keys);

}  // namespace melvok_desktop
