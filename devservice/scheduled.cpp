/*
 * Runs a background thread, from construction to destruction, that repeatedly has the store
 * deliver what is due.
 */
#include "scheduled.hpp"

#include <chrono>
#include <exception>
#include <iostream>

namespace melvok_devservice {

namespace {
constexpr auto kLook = std::chrono::milliseconds(200);
}

// thread_ is declared last, so the mutex, condition and flag exist before run() uses them.
ScheduledDelivery::ScheduledDelivery(Store& store) : store_(store), thread_([this] { run(); }) {}

ScheduledDelivery::~ScheduledDelivery() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ScheduledDelivery::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kLook, [this] { return stopping_; });
    if (stopping_) break;
    // Unlocked during delivery, so the destructor can set stopping_ meanwhile; its join still
    // waits for that delivery.
    lock.unlock();
    try {
      store_.held_deliver_due();
    } catch (const std::exception& e) {
      // A store failure is tried again at the next look.
      std::cerr << "devservice: scheduled delivery: " << e.what() << "\n";
    }
    lock.lock();
  }
}

}  // namespace melvok_devservice
