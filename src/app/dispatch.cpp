#include "app/dispatch.hpp"

namespace melvok_desktop::app {

// Until the dispatcher lands, every command answers that it is not there.
shell::CommandHandler command_gate_handler() {
  return [](shell::App&, shell::CommandRequest, shell::Reply reply) { reply.error("not_available"); };
}

}  // namespace melvok_desktop::app
