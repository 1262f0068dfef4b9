#include "support/instance_rig.hpp"

#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "app/backend.hpp"
#include "app/dispatch.hpp"
#include "app/setup.hpp"
#include "messages/messenger.hpp"
#include "messages/tasks/reconcile.hpp"
#include "messages/tasks/timer_task.hpp"
#include "base/runtime.hpp"
#include "live/line.hpp"
#include "live/live.hpp"
#include "live/news.hpp"
#include "live/ports.hpp"
#include "live/rounds.hpp"
#include "live/task.hpp"
#include "files/picks.hpp"
#include "link/opened.hpp"
#include "lock/lock.hpp"
#include "people/qr/qr.hpp"
#include "people/qr_picture.hpp"
#include "lock/lock_start.hpp"
#include "service/rest.hpp"
#include "service/http_client.hpp"
#include "shell/instance.hpp"
#include "shell/keystore.hpp"
#include "service/devservice_process.hpp"

namespace melvok_desktop::testing {
namespace {

// A context no other instance, run or program uses: the program's service name, the process
// and a counter, then the instance's name.
std::string context_new(const std::string& name) {
  static std::atomic<unsigned> next{0};
  return std::string(kAppIdentifier) + ".rig." + std::to_string(::getpid()) + "." +
         std::to_string(next.fetch_add(1)) + "." + name;
}

// Every keyring entry under `context`, whatever its name: the service attribute alone picks
// them, so entries the instance's commands made that no list names go too.
void keyring_entries_remove(const std::string& context) {
  static const SecretSchema schema = {
      "com.melvok.desktop.Entry",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  secret_password_clear_sync(&schema, nullptr, &error, "service", context.c_str(), nullptr);
  if (error != nullptr) {
    ADD_FAILURE() << "keyring entries of " << context << " were not removed: " << error->message;
    g_error_free(error);
  }
}

}  // namespace

// One run of the backend: what the program builds at start and its setup adds, minus what
// needs a window or the main loop.
struct Instance::Backend {
  shell::StateRegistry states;
  FakeWindows windows;
  std::unique_ptr<Runtime> runtime;
  app::ProgramParts parts;
  commands::Services services;
  std::vector<std::vector<std::string>> started;
  std::vector<std::shared_ptr<live::TaskHandle>> tasks;

  Backend(const DataLayout& layout, const std::string& context, const InstanceOptions& options)
      : runtime(std::make_unique<Runtime>(options.workers)) {
    // The start routine: the states in the program's order, the parts and the services.
    app::start_states_register(states);
    parts = app::program_parts_make(states, nullptr, layout, context);
    if (options.ports_adjust) {
      Ports adjusted = *parts.ports;
      options.ports_adjust(adjusted);
      parts.ports = std::make_shared<const Ports>(std::move(adjusted));
    }
    windows.windows["main"] = FakeWindow{};
    services = app::program_services(parts, states, nullptr, *runtime, windows,
                                     [this](const std::vector<std::string>& argv) {
                                       started.push_back(argv);
                                       return true;
                                     });
    setup(options);
  }

  // The setup's steps in its order. Left out: the saved clock offset (the offset is the
  // process's, shared by every instance, and a test sets the clock it wants), the web view's
  // folders, the links handed over by later starts (their listener raises the main window),
  // the tray and the main window, and the one-second watch (it runs on the application
  // object for the life of the process).
  void setup(const InstanceOptions& options) {
    const DataLayout& layout = parts.layout;
    auto guard = std::make_shared<shell::InstanceLock>();
    if (shell::instance_guard_take(layout, *guard) == shell::Guard::other) {
      throw std::logic_error("another backend runs on " + layout.root().string());
    }
    states.manage_once(guard);
    setup_leftovers_remove(layout);
    setup_lost_device_reset(layout, parts.keys);
    states.manage_once(lock::lock_first(layout, parts.keys));
    setup_scratch_clear(layout);
    if (options.live) {
      live_start();
      sync_tasks_start();
    }
  }

  // The sync's timer and outgoing task on this backend's runtime, and the reconcile pass after
  // half a minute, as the setup starts them.
  void sync_tasks_start() {
    messages::TaskParts task_parts = sync_task_parts(states, parts.layout, parts.keys, parts.ports);
    for (auto& handle : messages::timer_task_start(*runtime, task_parts)) tasks.push_back(std::move(handle));
    messages::reconcile_later(std::move(task_parts), true, messages::kReconcileFirst);
  }

  // The live line and the round loop on this backend's runtime, their handles kept here so
  // that this backend stops its own and no other's.
  void live_start() {
    auto live = states.state<live::Live>();
    if (live->started.exchange(true)) return;
    live::LineConfig line;
    line.data_dir = parts.layout.root();
    line.keys = parts.keys;
    line.runtime = runtime.get();
    line.ports = parts.ports;
    tasks.push_back(live::live_supervisor_start(std::move(line), live));
    live::RoundLoopConfig rounds;
    rounds.live = live;
    rounds.news = states.state<News>();
    rounds.ports = parts.ports;
    rounds.runtime = runtime.get();
    tasks.push_back(live::round_loop_start(std::move(rounds)));
  }

  ~Backend() {
    // The reconcile and key-sync threads first: they use the states below.
    if (auto messenger = states.try_state<messages::Messenger>()) messages::sync_threads_stop(*messenger->tasks);
    for (auto& t : tasks) t->request_stop();
    for (auto& t : tasks) {
      if (!t->wait_for(std::chrono::seconds(10))) ADD_FAILURE() << "a live task did not end in 10 s";
    }
    tasks.clear();
    // Commands still running end with the runtime, before the services and states they refer
    // to. A long wait asleep on a state's notifier is held by that notifier while it holds
    // the state: once the runtime has stopped, waking it hands it to the stopped runtime,
    // whose end destroys it unrun (its reply then answers "no reply").
    runtime->stop();
    waits_release();
    runtime.reset();
  }

  // Every notifier of the managed states that a command's wait sleeps on.
  void waits_release() {
    auto wake = [this]<class T>(Notifier T::*member) {
      if (auto state = states.try_state<T>()) ((*state).*member).notify_all();
    };
    wake(&lock::Lock::notifier);
    wake(&News::notifier);
    wake(&link::OpenedLinks::notifier);
    wake(&files::Drops::notifier);
    wake(&live::Live::signs_changed);
    wake(&live::Live::sync_wake);
    wake(&live::Live::announce_wake);
  }
};

Instance::Instance(std::string name, InstanceOptions options)
    : name_(std::move(name)),
      options_(options),
      layout_(dir_.path() / kAppIdentifier),
      context_(context_new(name_)),
      backend_(std::make_unique<Backend>(layout_, context_, options_)) {}

Instance::~Instance() {
  backend_.reset();
  keyring_entries_remove(context_);
}

service::KeyStore Instance::keys() const { return backend_->parts.keys; }
shell::StateRegistry& Instance::states() { return backend_->states; }
const commands::Services& Instance::services() const { return backend_->services; }
FakeWindows& Instance::windows() { return backend_->windows; }
const std::vector<std::vector<std::string>>& Instance::started() const { return backend_->started; }

std::future<Outcome> Instance::send(const std::string& name, const std::string& args_json, const std::string& label) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  shell::Reply reply([promise](int status, std::string, std::vector<std::uint8_t> bytes) {
    promise->set_value(Outcome{status, std::string(bytes.begin(), bytes.end()), true});
  });
  shell::CommandRequest request;
  request.name = name;
  request.body = args_json;
  request.label = label;
  app::gate_dispatch(backend_->services, std::move(request), std::move(reply));
  return future;
}

Outcome Instance::call(const std::string& name, const std::string& args_json, std::chrono::milliseconds limit,
                       const std::string& label) {
  auto future = send(name, args_json, label);
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "instance " << name_ << ": " << name << " gave no reply within " << limit.count() << " ms";
    return Outcome{};
  }
  return future.get();
}

void Instance::restart() {
  backend_.reset();
  backend_ = std::make_unique<Backend>(layout_, context_, options_);
}

Rig::Rig(int service_threads) : service_(std::make_unique<melvok_test::DevService>(std::filesystem::path{}, service_threads)) {
  service_->use();
}

Rig::~Rig() {
  while (!instances_.empty()) instances_.pop_back();
  service_.reset();
  service::test_hooks::set_api_base("");
  service::test_hooks::set_extra_ca_file("");
}

Instance& Rig::add(const std::string& name, InstanceOptions options) {
  instances_.push_back(std::make_unique<Instance>(name, options));
  return *instances_.back();
}

void Rig::remove(Instance& instance) {
  std::erase_if(instances_, [&instance](const auto& p) { return p.get() == &instance; });
}

std::optional<PhoneLink> Rig::link_to_phone(Instance& instance, const std::string& phone_device) {
  PhoneLink out;
  const Outcome started = instance.call("link_start");
  if (!started.ok()) {
    ADD_FAILURE() << instance.name() << ": link_start: " << started.body;
    return std::nullopt;
  }
  const nlohmann::json rows_json = started.value()["rows"];
  people::QrRows rows;
  for (const auto& row : rows_json) rows.push_back(row.get<std::string>());
  const melvok_test::GreyPicture picture = melvok_test::qr_picture(rows, 4);
  auto text = people::qr_read_luma(picture.width, picture.height, picture.luma);
  if (!text) {
    ADD_FAILURE() << instance.name() << ": the code of link_start's rows does not read";
    return std::nullopt;
  }
  out.qr = *text;
  const nlohmann::json scanned = service_->control("POST", "/_test/sim/" + phone_device + "/scan", {{"qr", out.qr}});
  if (!scanned.contains("digits")) {
    ADD_FAILURE() << "the phone's scan: " << scanned.dump();
    return std::nullopt;
  }
  out.digits = scanned["digits"];
  out.request_id = scanned["requestId"];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const Outcome polled = instance.call("link_poll");
    const nlohmann::json state = polled.ok() ? polled.value() : nlohmann::json();
    if (state.value("state", "") == "ready") {
      if (state.value("code", "") != out.digits) {
        ADD_FAILURE() << "the computer shows " << state.dump() << ", the phone " << out.digits;
        return std::nullopt;
      }
      break;
    }
    if (!polled.ok() || state.value("state", "") == "failed" || std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << instance.name() << ": link_poll: " << polled.body;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const Outcome confirmed = instance.call("link_confirm", "{}", std::chrono::seconds(60));
  if (!confirmed.ok()) {
    ADD_FAILURE() << instance.name() << ": link_confirm: " << confirmed.body;
    return std::nullopt;
  }
  out.confirmed = confirmed.value();
  return out;
}

nlohmann::json Rig::sim(const std::string& phone_device, const std::string& what, const nlohmann::json& body) {
  return service_->control("POST", "/_test/sim/" + phone_device + "/" + what, body);
}

Instance& Rig::add_linked(const std::string& name, const std::string& phone_device) {
  Instance& pc = add(name, {.workers = 4, .live = false});
  EXPECT_TRUE(link_to_phone(pc, phone_device));
  sim(phone_device, "step");
  rounds(pc, 2);
  return pc;
}

void rounds(Instance& instance, int n) {
  for (int i = 0; i < n; ++i) {
    auto outcome = instance.services().ports->round();
    if (!outcome) ADD_FAILURE() << instance.name() << " round: " << outcome.error();
  }
}

}  // namespace melvok_desktop::testing
