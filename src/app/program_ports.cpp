#include "app/program_ports.hpp"

#include "calls/calls_port.hpp"
#include "desktop/badge.hpp"
#include "desktop/notices.hpp"
#include "messages/messenger.hpp"
#include "messages/sync_round.hpp"
#include "shell/app.hpp"

namespace melvok_desktop {

std::shared_ptr<const Ports> ports_make(shell::App& app, const DataLayout& layout, const service::KeyStore& keys) {
  Ports ports;
  // Each owner fills its fields here once it is part of this program. Not there yet: the
  // round's upkeep (`after`), the typing policy (`typing`) and the hand-over notice; their
  // users do without (see live/ports.hpp).
  auto messenger = app.state<messages::Messenger>();
  ports.round = messages::sync_round_port(messages::RoundParts{layout, keys, messenger});
  ports.recent_touch = messages::recent_touch_port(messenger->memories);
  // The calls know no call yet: the call features fill this form in later.
  ports.calls = calls::calls_port_none();
  desktop::notices_ports_fill(ports);
  desktop::badge_ports_fill(ports, app);
  return std::make_shared<const Ports>(std::move(ports));
}

}  // namespace melvok_desktop
