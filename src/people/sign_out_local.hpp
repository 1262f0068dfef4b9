#pragma once
// This computer's local sign-out: the running call ends, the service is told that the
// session ends, and every local secret and data file goes, so the program runs on unlinked.
#include <string>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::calls {
class CallsPort;
}
namespace melvok_desktop::live {
struct Live;
}
namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::people {

// Tells the service that this device's session ends (once, without a renewal, its answer not
// looked at; no request without a stored session or when the key store cannot be read), then
// wipes the local data and every key-store entry, both lock codes among them. Never fails.
void logout_request(const DataLayout& layout, const service::KeyStore& keys);

// In this order: the data directory (its error is the answer, nothing done), the running call
// ended (`calls` may be none), the Messenger's crypto handle and the sync's caches dropped,
// `logout_request`, the drag-out folder swept, the cached privacy rule forgotten, the own
// lists and names owed again, and the live line's end word cleared (`live` may be none).
Status sign_out_local(const Result<DataLayout>& layout, messages::Messenger& messenger, calls::CallsPort* calls,
                      live::Live* live, const service::KeyStore& keys);

}  // namespace melvok_desktop::people
