#include "desktop/notices.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/unique_fd.hpp"
#include "desktop/notices_worker.hpp"

namespace melvok_desktop::desktop {
namespace {

// The process-wide worker slot: empty, or the sending end of the running worker's channel
// with the hand-off's end of its wake pair.
struct Slot {
  std::mutex mutex;
  bool poisoned = false;  // a holder threw: the slot's fields may be half changed
  std::shared_ptr<NoticeChannel> channel;
  int wake = -1;
};

Slot& slot() {
  // Never destroyed: a worker may still run while the process ends.
  static Slot* const s = new Slot;
  return *s;
}

// Marks the slot unusable when an exception leaves the section it guards.
class PoisonOnThrow {
 public:
  explicit PoisonOnThrow(Slot& s) : slot_(s), unwinding_(std::uncaught_exceptions()) {}
  ~PoisonOnThrow() {
    if (std::uncaught_exceptions() > unwinding_) slot_.poisoned = true;
  }
  PoisonOnThrow(const PoisonOnThrow&) = delete;
  PoisonOnThrow& operator=(const PoisonOnThrow&) = delete;

 private:
  Slot& slot_;
  int unwinding_;
};

using Fd = UniqueFd;

void wake_up(int fd) {
  const char byte = 1;
  // A full socket already holds a wake-up the worker has not read; other failures mean the
  // worker is gone, which the next send finds out.
  (void)::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

void notice_post(NoticeJob job) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.poisoned) return;
  PoisonOnThrow guard(s);

  if (s.channel) {
    if (s.channel->send(job)) {
      wake_up(s.wake);
      return;
    }
    // The worker has ended and dropped its receiving end: forget it.
    s.channel.reset();
    ::close(s.wake);
    s.wake = -1;
  }
  // Nothing was shown by a worker that is not running, so there is nothing to withdraw.
  if (!job) return;

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return;
  Fd ours(pair[0]);
  Fd theirs(pair[1]);
  auto channel = std::make_shared<NoticeChannel>();
  // The job goes in before the thread exists, so a restart loses none.
  channel->send(job);
  try {
    std::thread worker([receiver = NoticeReceiver(channel), wake = theirs.get()]() mutable {
      notices_run(std::move(receiver), wake);
    });
    theirs.release();  // the worker closes its end
    worker.detach();
  } catch (const std::system_error&) {
    return;  // no thread: the channel, both ends and the job go
  }
  s.channel = std::move(channel);
  s.wake = ours.release();
}

std::string notice_markup_escape(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (const char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void html_escape(std::string summary, std::string_view body, std::string tag) {
  notice_post(Notice{std::move(summary), notice_markup_escape(body), std::move(tag)});
}

namespace {
std::atomic<const NoticeHooks*> g_hooks{nullptr};
}  // namespace

bool notices_hooks_set(NoticeHooks hooks) {
  // Kept for the life of the process: the worker may read them at any time.
  auto* made = new NoticeHooks(std::move(hooks));
  const NoticeHooks* none = nullptr;
  if (g_hooks.compare_exchange_strong(none, made, std::memory_order_acq_rel)) return true;
  delete made;
  return false;
}

const NoticeHooks* notices_hooks() { return g_hooks.load(std::memory_order_acquire); }

void notices_ports_fill(Ports& ports) {
  ports.seen.notices_withdraw = [] { notice_post(std::nullopt); };
}

}  // namespace melvok_desktop::desktop
