#include "app/backend.hpp"

#include <memory>
#include <utility>

#include "app/app_run.hpp"
#include "app/program_ports.hpp"
#include "live/live.hpp"
#include "live/news.hpp"
#include "shell/keystore.hpp"

namespace melvok_desktop::app {

void start_states_register(shell::StateRegistry& states) {
  app_states_register(states);
  states.manage(std::make_shared<News>());
  states.manage(std::make_shared<live::Live>());
}

ProgramParts program_parts_make(shell::StateRegistry& states, shell::App* app, DataLayout layout,
                                const std::string& key_context) {
  ProgramParts parts;
  parts.keys = system_key_store(key_context);
  parts.ports = ports_make(states, app, layout, parts.keys);
  parts.layout = std::move(layout);
  return parts;
}

commands::Services program_services(const ProgramParts& parts, shell::StateRegistry& states, shell::App* app,
                                    Runtime& runtime, shell::WindowOps& windows,
                                    commands::ProgramStarter start_program) {
  commands::Services services;
  services.layout = parts.layout;
  services.keys = parts.keys;
  services.ports = parts.ports;
  services.states = &states;
  services.app = app;
  services.runtime = &runtime;
  services.windows = &windows;
  services.start_program = std::move(start_program);
  return services;
}

}  // namespace melvok_desktop::app
