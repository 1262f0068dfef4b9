#pragma once
// The command rows of the news and signs feeds, the typing sign, sending and message actions.
#include <cstdint>
#include <mutex>

#include "commands/command.hpp"
#include "shell/states.hpp"

namespace melvok_desktop::messages {

commands::Rows messages_commands();
void messages_states_register(shell::StateRegistry& states);

// The list `presence_watch` keeps: well-formed ids in the page's order, no repeats, at most 64.
commands::TextList presence_watch_list(const commands::TextList& users);

// Progress of the reconcile pass after a history hand-over; the sync writes it.
struct ReconcileProgress {
  std::mutex mutex;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool running = false;
};

}  // namespace melvok_desktop::messages
