#include "live/start.hpp"

#include <mutex>
#include <vector>

#include "live/line.hpp"
#include "live/ports.hpp"
#include "live/rounds.hpp"

namespace melvok_desktop::live {

namespace {
std::mutex handles_mutex;
std::vector<std::shared_ptr<TaskHandle>>& handles() {
  static auto* h = new std::vector<std::shared_ptr<TaskHandle>>();
  return *h;
}
void keep(std::shared_ptr<TaskHandle> handle) {
  std::lock_guard lock(handles_mutex);
  handles().push_back(std::move(handle));
}
}  // namespace

void live_start(const std::filesystem::path& data_dir, std::shared_ptr<Live> live, service::KeyStore keys,
                std::shared_ptr<const Ports> ports) {
  LineConfig config;
  config.data_dir = data_dir;
  config.keys = std::move(keys);
  config.ports = std::move(ports);
  keep(live_supervisor_start(std::move(config), std::move(live)));
}

bool live_start_once(std::shared_ptr<Live> live, const std::filesystem::path& data_dir, service::KeyStore keys,
                     std::shared_ptr<const Ports> ports) {
  if (live->started.exchange(true)) return false;
  live_start(data_dir, std::move(live), std::move(keys), std::move(ports));
  return true;
}

void round_loop_spawn(std::shared_ptr<Live> live, std::shared_ptr<News> news, std::shared_ptr<const Ports> ports) {
  RoundLoopConfig config;
  config.live = std::move(live);
  config.news = std::move(news);
  config.ports = std::move(ports);
  keep(round_loop_start(std::move(config)));
}

void live_stop(std::chrono::milliseconds wait) {
  std::vector<std::shared_ptr<TaskHandle>> all;
  {
    std::lock_guard lock(handles_mutex);
    all.swap(handles());
  }
  for (auto& h : all) h->request_stop();
  for (auto& h : all) h->wait_for(wait);
  // Handles of tasks that did not end in time are let go without waiting for them.
  for (auto& h : all) {
    if (!h->ended()) {
      auto* leaked = new std::shared_ptr<TaskHandle>(std::move(h));
      (void)leaked;
    }
  }
}

}  // namespace melvok_desktop::live
