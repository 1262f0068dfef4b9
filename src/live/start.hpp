#pragma once
// Starting the live line and the round loop once per process, and stopping both at quit.
#include <chrono>
#include <filesystem>
#include <memory>

#include "live/live.hpp"
#include "live/task.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::shell {
class App;
}

namespace melvok_desktop::live {

// Spawns the live line's supervisor on the process runtime; it runs for the life of the process.
void live_start(const std::filesystem::path& data_dir, std::shared_ptr<Live> live, service::KeyStore keys);

// Sets `started`; when it was set already nothing else happens. Otherwise installs the
// hand-over notice (when one is given and none is installed) and starts the live line.
// Gives whether this call started it.
bool live_start_once(std::shared_ptr<Live> live, const std::filesystem::path& data_dir, service::KeyStore keys,
                     LinkNotice notice);

// Spawns the round loop (the live state task) with the application's `Live` and `News`.
void round_loop_spawn(shell::App& app);

// Stops the live line and the round loop, waiting for each at most `wait`.
void live_stop(std::chrono::milliseconds wait);

}  // namespace melvok_desktop::live
