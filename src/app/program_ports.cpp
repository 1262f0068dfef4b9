#include "app/program_ports.hpp"

namespace melvok_desktop {

namespace {

Ports ports_fill() {
  Ports ports;
  // Each owner fills its field here once it is part of this program: the message sync
  // (`round`), its upkeep (`after`, from messages::round_upkeep over a RoundMemory that this
  // builder owns), the typing policy (`typing`, from messages::typing_checks), the hand-over
  // notice, the roles' cache, and the tray and notices (`seen`). Until then each stays empty
  // and its users do without (see live/ports.hpp).
  return ports;
}

}  // namespace

std::shared_ptr<const Ports> ports_make() { return std::make_shared<const Ports>(ports_fill()); }

}  // namespace melvok_desktop
