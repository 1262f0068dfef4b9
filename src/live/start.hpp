#pragma once
// Starting the live line and the round loop once per process, and stopping both at quit.
#include <chrono>
#include <filesystem>
#include <memory>

#include "live/live.hpp"
#include "live/news.hpp"
#include "live/task.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop {
struct Ports;
}

namespace melvok_desktop::live {

// Spawns the live line's supervisor on the process runtime; it runs for the life of the
// process. The frames call the hooks of `ports`.
void live_start(const std::filesystem::path& data_dir, std::shared_ptr<Live> live, service::KeyStore keys,
                std::shared_ptr<const Ports> ports);

// Sets `started`; when it was set already nothing else happens. Otherwise starts the live
// line. Gives whether this call started it.
bool live_start_once(std::shared_ptr<Live> live, const std::filesystem::path& data_dir, service::KeyStore keys,
                     std::shared_ptr<const Ports> ports);

// Spawns the round loop (the live state task) over the program's `Live` and `News`, with the
// round and the upkeep of `ports`.
void round_loop_spawn(std::shared_ptr<Live> live, std::shared_ptr<News> news, std::shared_ptr<const Ports> ports);

// Stops the live line and the round loop, waiting for each at most `wait`.
void live_stop(std::chrono::milliseconds wait);

}  // namespace melvok_desktop::live
