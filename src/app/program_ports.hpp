#pragma once
// The program's one set of `Ports`: where the live layer and the commands meet the parts that
// own the sync round, the upkeep, the typing checks, the hand-over notice, the roles' cache
// and the tray and notices.
#include <memory>

#include "live/ports.hpp"

namespace melvok_desktop {

// Built once on first use (during start-up, on the main thread) and only read afterwards.
std::shared_ptr<const Ports> program_ports();

}  // namespace melvok_desktop
