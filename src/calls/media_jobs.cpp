#include "calls/media_jobs.hpp"

#include <exception>
#include <utility>

#include "base/runtime.hpp"

namespace melvok_desktop::calls {

void media_job_start(std::move_only_function<void()> job) {
  runtime().blocking().submit([job = std::move(job)]() mutable {
    try {
      job();
    } catch (...) {
      // Nobody waits for a media job: its failure ends it and nothing else.
    }
  });
}

}  // namespace melvok_desktop::calls
