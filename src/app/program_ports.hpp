#pragma once
// The `Ports` of one program backend: where the live layer and the commands meet the parts
// that own the sync round, the upkeep, the typing checks, the hand-over notice, the roles'
// cache and the tray and notices.
#include <memory>

#include "base/data_layout.hpp"
#include "live/ports.hpp"
#include "service/key_store.hpp"
#include "shell/states.hpp"

namespace melvok_desktop {
namespace shell {
class App;
}

// Made once per program backend at start-up and only read afterwards, over the backend's
// registered states. `app` is the backend's application object for the parts that reach its
// windows (the tray's unread mark); a backend without a shell passes none and goes without.
std::shared_ptr<const Ports> ports_make(shell::StateRegistry& states, shell::App* app, const DataLayout& layout,
                                        const service::KeyStore& keys);

}  // namespace melvok_desktop
