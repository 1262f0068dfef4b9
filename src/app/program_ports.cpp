#include "app/program_ports.hpp"

#include "desktop/badge.hpp"
#include "desktop/notices.hpp"

namespace melvok_desktop {

std::shared_ptr<const Ports> ports_make(shell::App& app) {
  Ports ports;
  // Each owner fills its fields here once it is part of this program. Not there yet: the
  // message sync (`round`), its upkeep (`after`), the typing policy (`typing`), the hand-over
  // notice and the roles' cache; their users do without (see live/ports.hpp).
  desktop::notices_ports_fill(ports);
  desktop::badge_ports_fill(ports, app);
  return std::make_shared<const Ports>(std::move(ports));
}

}  // namespace melvok_desktop
