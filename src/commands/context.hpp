#pragma once
// What a command's body sees: the program context its dispatcher was made with, the name of
// the command and its request, and the shapes of its answer.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "service/key_store.hpp"
#include "shell/command.hpp"
#include "shell/states.hpp"

namespace melvok_desktop {
class Runtime;
struct Ports;
namespace shell {
class App;
class WindowOps;
}  // namespace shell
}  // namespace melvok_desktop

namespace melvok_desktop::commands {

// Reply values keep the order in which a command writes its keys.
using Json = nlohmann::ordered_json;
// What a command's body gives: its value (null for none) or an error word or text.
using Answer = Result<Json>;

// Starts a program (no shell) with the given arguments, the first naming the program, and
// reaps it when it ends; gives whether it could be started.
using ProgramStarter = std::function<bool(const std::vector<std::string>& argv)>;

// One program backend as its commands see it. One per application (several in a test
// process); it must outlive every task it started.
struct Services {
  shell::StateRegistry* states = nullptr;
  shell::App* app = nullptr;  // none in tests that run without a shell
  Runtime* runtime = nullptr;
  shell::WindowOps* windows = nullptr;
  ProgramStarter start_program;
  DataLayout layout;          // empty when the data folder could not be found
  service::KeyStore keys;     // the system key store under this program's context
  std::shared_ptr<const Ports> ports;  // how the program's parts reach each other; none in bare tests
};

// What a command's body sees of its request.
struct Ctx {
  const Services& sv;
  std::string_view command;
  const shell::CommandRequest& request;

  // The data layout, or the error text a body answers when the data folder is unknown.
  Result<DataLayout> layout() const {
    if (sv.layout.empty()) return fail("could not find the home folder");
    return sv.layout;
  }
};

}  // namespace melvok_desktop::commands
