#include "base/notifier.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

namespace melvok_desktop {

namespace asio = boost::asio;

namespace {

struct Waiter {
  std::optional<asio::steady_timer> timer;
  // Set while the coroutine sleeps; taking it out (under the state's mutex) is what ends
  // the wait, so exactly one of wake, time-out and cancellation ends it.
  std::move_only_function<void()> resume;
  bool woken = false;
  std::list<std::shared_ptr<Waiter>>::iterator place;
};

}  // namespace

struct Notifier::State {
  mutable std::mutex mutex;
  std::uint64_t generation = 0;
  std::uint64_t permits = 0;
  std::uint64_t max_permits = 1;
  std::list<std::shared_ptr<Waiter>> waiters;

  // Under `mutex`: ends one sleeping waiter. Takes its own reference: the caller's may be
  // the list's, which the erase below destroys.
  void finish(std::shared_ptr<Waiter> w, bool woken) {
    if (!w->resume) return;
    w->woken = woken;
    auto resume = std::move(w->resume);
    w->resume = nullptr;
    waiters.erase(w->place);
    // The timer's wait was started under this mutex, so touching it here is ordered after.
    if (w->timer) w->timer->cancel();
    resume();
  }

  // Under `mutex`: whether a wait may end before sleeping.
  bool ready(const std::optional<std::uint64_t>& seen) {
    if (seen && *seen != generation) return true;
    if (permits > 0) {
      --permits;
      return true;
    }
    return false;
  }
};

Notifier::Notifier(std::uint64_t max_permits) : state_(std::make_shared<State>()) { state_->max_permits = max_permits; }

Notifier::~Notifier() {
  // Waiters still asleep are ended as not woken; their timers keep the state alive.
  std::lock_guard lock(state_->mutex);
  while (!state_->waiters.empty()) state_->finish(state_->waiters.front(), false);
}

std::uint64_t Notifier::generation() const {
  std::lock_guard lock(state_->mutex);
  return state_->generation;
}

std::size_t Notifier::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

std::uint64_t Notifier::permits() const {
  std::lock_guard lock(state_->mutex);
  return state_->permits;
}

void Notifier::notify_one() {
  std::lock_guard lock(state_->mutex);
  if (state_->waiters.empty()) {
    if (state_->permits < state_->max_permits) ++state_->permits;
    return;
  }
  state_->finish(state_->waiters.front(), true);
}

void Notifier::notify_all() {
  std::lock_guard lock(state_->mutex);
  ++state_->generation;
  while (!state_->waiters.empty()) state_->finish(state_->waiters.front(), true);
}

namespace {

asio::awaitable<bool> wait_on(std::shared_ptr<Notifier::State> state, std::optional<std::uint64_t> seen,
                              std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(state->mutex);
    if (state->ready(seen)) co_return true;
    if (limit.count() <= 0) co_return false;
  }
  auto ex = co_await asio::this_coro::executor;
  auto w = std::make_shared<Waiter>();
  // The initiation is a named value: g++ 12 destroys a capturing lambda written inside a
  // `co_await` expression twice.
  auto initiation = [state, w, ex, seen, limit](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto hex = asio::get_associated_executor(handler, ex);
        std::lock_guard lock(state->mutex);
        if (state->ready(seen)) {
          w->woken = true;
          asio::post(hex, std::move(handler));
          return;
        }
        w->resume = [hex, h = std::move(handler)]() mutable { asio::post(hex, std::move(h)); };
        w->place = state->waiters.insert(state->waiters.end(), w);
        w->timer.emplace(ex, limit);
        w->timer->async_wait([state, w](const boost::system::error_code&) {
          std::lock_guard lock(state->mutex);
          state->finish(w, false);
        });
        if (slot.is_connected()) {
          slot.assign([state, w](asio::cancellation_type) {
            std::lock_guard lock(state->mutex);
            state->finish(w, false);
          });
        }
      };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
  co_return w->woken;
}

}  // namespace

asio::awaitable<bool> Notifier::wait(std::chrono::milliseconds limit) { return wait_on(state_, std::nullopt, limit); }

asio::awaitable<bool> Notifier::wait(std::uint64_t seen, std::chrono::milliseconds limit) {
  return wait_on(state_, seen, limit);
}

}  // namespace melvok_desktop
