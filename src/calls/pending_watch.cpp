// Placeholder while the call watch is being built; removed when it lands.
#include "calls/call_watch.hpp"

namespace melvok_desktop::calls {

void call_watch(const Calls&, const CallCtx&) {}

}  // namespace melvok_desktop::calls
