#pragma once
// Runs a job on the runtime's blocking pool and resumes the awaiting coroutine on its own
// executor with the job's value. A plain function, not a coroutine, so the job is moved
// exactly once into the pool (g++ 12 mishandles moves out of a coroutine's parameters).
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

#include "base/runtime.hpp"

namespace melvok_desktop::live {

template <class F>
auto run_job(Runtime& rt, F job) {
  using R = std::invoke_result_t<F&>;
  namespace asio = boost::asio;
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&rt](auto handler, F f) {
          auto ex = asio::get_associated_executor(handler);
          rt.blocking().submit([ex, f = std::move(f), h = std::move(handler)]() mutable {
            f();
            asio::post(ex, std::move(h));
          });
        },
        asio::use_awaitable, std::move(job));
  } else {
    return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [&rt](auto handler, F f) {
          auto ex = asio::get_associated_executor(handler);
          rt.blocking().submit([ex, f = std::move(f), h = std::move(handler)]() mutable {
            R value = f();
            asio::post(ex, [h = std::move(h), value = std::move(value)]() mutable { std::move(h)(std::move(value)); });
          });
        },
        asio::use_awaitable, std::move(job));
  }
}

}  // namespace melvok_desktop::live
