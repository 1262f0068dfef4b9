#pragma once
// What the relay still has to write to one client: a bounded queue. Media is shared between
// the queues of every subscriber it goes to. When the queue is full, video gives way first,
// then audio; the relay's own text messages (state changes, data) are never dropped, so a
// queue full of them means the client stopped reading.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace melvok_devservice::room {

struct Outgoing {
  enum class Kind { text, audio, video };
  Kind kind = Kind::text;
  std::shared_ptr<const std::string> bytes;
};

class SendQueue {
 public:
  static constexpr std::size_t kDefaultLimit = 64;
  explicit SendQueue(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  enum class Pushed {
    queued,         // taken, nothing dropped
    dropped_older,  // taken after an older media message was dropped
    dropped_new,    // the new media message was dropped
    overflow,       // full of text: the message was not taken
  };
  Pushed push(Outgoing item);

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  Outgoing pop();
  void clear() { items_.clear(); }
  std::size_t dropped() const { return dropped_; }

 private:
  // Drops the oldest queued item of that kind; false when there is none.
  bool drop_oldest(Outgoing::Kind kind);

  std::size_t limit_;
  std::deque<Outgoing> items_;
  std::size_t dropped_ = 0;
};

}  // namespace melvok_devservice::room
