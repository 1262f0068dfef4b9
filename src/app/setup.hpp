#pragma once
// What the program does on the main loop's first turn, and the few rules its steps share.
#include <memory>
#include <string>
#include <vector>

#include "base/data_layout.hpp"
#include "base/result.hpp"

namespace melvok_desktop {
struct Ports;
namespace shell {
class App;
}

// True when the key store holds "storage-key" and "session" but local files are gone.
bool local_data_lost(const DataLayout& layout, const std::string& context);

// Whether the arguments after the program path ask to start hidden.
bool hidden_arg(const std::vector<std::string>& args);

// The setup hook of one program backend: its data layout and the ports its parts use.
struct SetupParts {
  DataLayout layout;
  std::shared_ptr<const Ports> ports;
};
Status setup_hook(shell::App& app, const SetupParts& parts);

}  // namespace melvok_desktop
