#include "base/runtime.hpp"

#include <chrono>
#include <thread>

#include "base/threads.hpp"

namespace melvok_desktop {

BlockingPool::BlockingPool(std::size_t max_threads) : max_(max_threads < 1 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_ >= max_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  thread_detached([this] { worker(); });
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woke = wake_.wait_for(lock, std::chrono::seconds(10), [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --threads_;
  gone_.notify_all();
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_max)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_max) {
  if (workers == 0) {
    const unsigned hc = std::thread::hardware_concurrency();
    workers = hc < 2 ? 2 : (hc > 8 ? 8 : hc);
  }
  workers_ = workers;
  running_ = workers;
  for (std::size_t i = 0; i < workers; ++i) {
    thread_detached(
        [this] {
          io_.run();
          std::lock_guard lock(done_mutex_);
          --running_;
          done_cv_.notify_all();
        },
        kBigThreadStack);
  }
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  std::unique_lock lock(done_mutex_);
  done_cv_.wait(lock, [this] { return running_ == 0; });
}

Runtime::~Runtime() { stop(); }

Runtime& runtime() {
  // Never destroyed: detached tasks may still run while the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

}  // namespace melvok_desktop
