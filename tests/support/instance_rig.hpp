#pragma once
// Several program backends in one test process, against one development service. Each
// `Instance` is one backend as the program assembles it (the same states, ports, services
// and window-free setup steps), with a data folder, a key-store context of the desktop's real
// keyring and a state registry of its own; its commands go through the real gate, dispatcher
// and command table. No window is shown: the window operations are the harness's fakes.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "commands/context.hpp"
#include "service/key_store.hpp"
#include "shell/states.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace melvok_test {
class DevService;
}

namespace melvok_desktop {
struct Ports;
}

namespace melvok_desktop::testing {

struct InstanceOptions {
  std::size_t workers = 4;  // the backend's runtime
  bool live = true;         // start the live line and the round loop as the setup does
  // Changes the backend's ports after the program has made them, before any service or the
  // live line sees them (a test's double for a port the program fills without a window).
  std::function<void(Ports&)> ports_adjust;
};

class Instance {
 public:
  // A new backend named `name` (it shows in its key-store context). The service client must
  // already point at the service it is to use (the rig does that).
  explicit Instance(std::string name, InstanceOptions options = {});
  // Ends the backend (its tasks, the live line, the runtime), then removes its keyring
  // entries and its data folder.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const std::string& name() const { return name_; }
  const DataLayout& layout() const { return layout_; }
  // The key store's service name under which this instance's entries live.
  const std::string& key_context() const { return context_; }
  // The real keyring under that context.
  service::KeyStore keys() const;

  shell::StateRegistry& states();
  template <class T>
  std::shared_ptr<T> state() {
    return states().state<T>();
  }
  const commands::Services& services() const;
  FakeWindows& windows();
  // Programs its commands asked to start (none is started).
  const std::vector<std::vector<std::string>>& started() const;

  // Sends one command through the gate and the dispatcher, as the shell does.
  std::future<Outcome> send(const std::string& name, const std::string& args_json = "{}",
                            const std::string& label = "main");
  // The same, waiting for the reply (a task command's too). A reply that does not come within
  // `limit` fails the test with a message naming the instance and the command, and gives an
  // unanswered outcome.
  Outcome call(const std::string& name, const std::string& args_json = "{}",
               std::chrono::milliseconds limit = std::chrono::seconds(20), const std::string& label = "main");

  // Ends the backend and starts it again on the same data folder and key-store context, as
  // when the person quits and starts the program again.
  void restart();

 private:
  struct Backend;
  std::string name_;
  InstanceOptions options_;
  melvok_test::TempDir dir_;
  DataLayout layout_;
  std::string context_;
  std::unique_ptr<Backend> backend_;
};

// What linking to a simulated phone gave: the request, the digits both sides showed, and
// `link_confirm`'s answer.
struct PhoneLink {
  std::string request_id;
  std::string digits;
  std::string qr;
  nlohmann::json confirmed;
};

// One development service for the test process and the instances pointed at it. The service
// client's base and extra CA are process-wide, so one rig at a time.
class Rig {
 public:
  explicit Rig(int service_threads = 2);
  // Ends every instance (the newest first), then the service, and points the client back
  // at the build's service.
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  melvok_test::DevService& service() { return *service_; }
  // A new instance; the rig owns it.
  Instance& add(const std::string& name, InstanceOptions options = {});
  // Ends one instance before the rig does.
  void remove(Instance& instance);
  std::size_t size() const { return instances_.size(); }
  Instance& operator[](std::size_t i) { return *instances_.at(i); }

  // Links the instance to a simulated phone of the service as a person does: `link_start`,
  // the code read out of a picture of its rows, the phone's scan, `link_poll` until the six
  // digits are there (they must equal the phone's), `link_confirm`. Fails the test and gives
  // none when a step does not go through.
  std::optional<PhoneLink> link_to_phone(Instance& instance, const std::string& phone_device);

  // A step of a simulated phone: POST /_test/sim/{phone_device}/{what}.
  nlohmann::json sim(const std::string& phone_device, const std::string& what,
                     const nlohmann::json& body = nlohmann::json::object());

  // A new instance (four workers, no live line) linked to the phone, the phone's hand-over
  // step taken and two sync rounds run: a computer as a person has it after linking.
  Instance& add_linked(const std::string& name, const std::string& phone_device);

 private:
  std::unique_ptr<melvok_test::DevService> service_;
  std::vector<std::unique_ptr<Instance>> instances_;
};

// Runs `n` sync rounds of the instance; a failed round fails the test (and the rounds go on).
void rounds(Instance& instance, int n);

}  // namespace melvok_desktop::testing
