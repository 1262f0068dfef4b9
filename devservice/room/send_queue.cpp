/*
 * Holds waiting messages in arrival order up to a limit. A push into a full queue makes room by
 * kind, and what stays keeps its order.
 */
#include "send_queue.hpp"

#include <algorithm>

namespace melvok_devservice::room {

bool SendQueue::drop_oldest(Outgoing::Kind kind) {
  auto it = std::find_if(items_.begin(), items_.end(), [kind](const Outgoing& o) { return o.kind == kind; });
  if (it == items_.end()) return false;
  items_.erase(it);
  ++dropped_;
  return true;
}

SendQueue::Pushed SendQueue::push(Outgoing item) {
  if (items_.size() < limit_) {
    items_.push_back(std::move(item));
    return Pushed::queued;
  }
  using Kind = Outgoing::Kind;
  // Video first, whatever comes; then audio for audio or text; text is never dropped.
  if (drop_oldest(Kind::video)) {
    items_.push_back(std::move(item));
    return Pushed::dropped_older;
  }
  if (item.kind == Kind::video) {
    ++dropped_;
    return Pushed::dropped_new;
  }
  // Only audio or text gets here, with no video queued.
  if (drop_oldest(Kind::audio)) {
    items_.push_back(std::move(item));
    return Pushed::dropped_older;
  }
  if (item.kind == Kind::audio) {
    ++dropped_;
    return Pushed::dropped_new;
  }
  // The queue holds only text now; this refusal is not counted in dropped_.
  return Pushed::overflow;
}

// The caller checks empty() first: front() of an empty deque is undefined.
Outgoing SendQueue::pop() {
  Outgoing out = std::move(items_.front());
  items_.pop_front();
  return out;
}

}  // namespace melvok_devservice::room
