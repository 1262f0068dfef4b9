#pragma once
// Sends the held (scheduled) messages when their time comes on the service's clock: one
// thread looks every 200 ms. Reading a scheduled queue, changing an entry and moving the
// test clock send what is due at once as well, so nobody sees a state older than the clock.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "store.hpp"

namespace melvok_devservice {

class ScheduledDelivery {
 public:
  explicit ScheduledDelivery(Store& store);
  ~ScheduledDelivery();
  ScheduledDelivery(const ScheduledDelivery&) = delete;
  ScheduledDelivery& operator=(const ScheduledDelivery&) = delete;

 private:
  void run();

  Store& store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace melvok_devservice
