#pragma once
// What the program does on the main loop's first turn, and the few rules its steps share.
#include <memory>
#include <string>
#include <vector>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "messages/tasks/task_parts.hpp"
#include "service/key_store.hpp"
#include "shell/lost_device.hpp"

namespace melvok_desktop {
struct Ports;
namespace shell {
class App;
class StateRegistry;
}

// Whether the arguments after the program path ask to start hidden.
bool hidden_arg(const std::vector<std::string>& args);

// The setup hook of one program backend: its data layout, its key store and the ports its
// parts use.
struct SetupParts {
  DataLayout layout;
  service::KeyStore keys;
  std::shared_ptr<const Ports> ports;
};
Status setup_hook(shell::App& app, const SetupParts& parts);

// The setup's steps that need neither a window nor the main loop, for backends that run
// without a shell too.
// Whole-file writes that a killed process left half done, and files dragged out earlier.
void setup_leftovers_remove(const DataLayout& layout);
// A device whose local files were lost starts afresh: the rest of its data is wiped and its
// session signed out.
void setup_lost_device_reset(const DataLayout& layout, const service::KeyStore& keys);
// The scratch folder of the last run.
void setup_scratch_clear(const DataLayout& layout);
// What the sync's background tasks of a backend work on, from its registered states.
messages::TaskParts sync_task_parts(shell::StateRegistry& states, const DataLayout& layout,
                                    const service::KeyStore& keys, const std::shared_ptr<const Ports>& ports);

}  // namespace melvok_desktop
