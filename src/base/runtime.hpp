#pragma once
// The one asynchronous runtime: an io_context run by a fixed set of worker threads for
// coroutines and timers, and a growable pool for blocking work (REST calls, disk, crypto).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

namespace melvok_desktop {

namespace asio = boost::asio;

// A pool that starts a thread whenever no idle one is there (up to `max_threads`) and lets
// threads that stayed idle for a while end.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 64);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::move_only_function<void()> job);
  std::size_t threads() const;

 private:
  void worker();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t max_;
  bool stopping_ = false;
};

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 0, std::size_t blocking_max = 64);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  BlockingPool& blocking() { return blocking_; }
  std::size_t workers() const { return workers_; }

  // Starts a coroutine on the runtime; an escaping exception is a programming error.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(io_, std::forward<Awaitable>(task), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
  }

  // Runs `job` on the blocking pool and resumes the awaiting coroutine on its own executor
  // with the job's value. A plain function rather than a coroutine, so the job is moved once
  // into the pool (g++ 12 destroys a capturing lambda written inside a `co_await` expression
  // twice; name such a job before awaiting it).
  template <class F>
  auto run_blocking(F job) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      return asio::async_initiate<decltype(asio::use_awaitable), void()>(
          [this](auto handler, F f) {
            auto ex = asio::get_associated_executor(handler);
            blocking_.submit([ex, f = std::move(f), h = std::move(handler)]() mutable {
              f();
              asio::post(ex, std::move(h));
            });
          },
          asio::use_awaitable, std::move(job));
    } else {
      return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
          [this](auto handler, F f) {
            auto ex = asio::get_associated_executor(handler);
            blocking_.submit([ex, f = std::move(f), h = std::move(handler)]() mutable {
              R value = f();
              asio::post(ex, [h = std::move(h), value = std::move(value)]() mutable { std::move(h)(std::move(value)); });
            });
          },
          asio::use_awaitable, std::move(job));
    }
  }

  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  BlockingPool blocking_;
  std::size_t workers_;
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  std::size_t running_ = 0;
};

// The process runtime, made on first use.
Runtime& runtime();

}  // namespace melvok_desktop
