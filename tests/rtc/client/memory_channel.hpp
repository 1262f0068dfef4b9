/*
 * Carries messages between two ends in one process through two queues, one for each direction, on
 * a line both ends share. Sending appends to the outgoing queue and wakes the receiver, which
 * sleeps until there is a message or the line has ended. Closing marks both directions as ended,
 * so later sends fail, while the other end can still drain what was queued for it.
 */
#pragma once
// Two connected in-memory ends of a signal channel: what one sends the other receives; closing
// either ends both.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "rtc/client/signal_channel.hpp"

namespace melvok_test {

using melvok_desktop::Status;
using melvok_desktop::rtc::client::SignalChannel;
using melvok_desktop::rtc::client::SignalMessage;

struct MemoryPipe {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<SignalMessage> queue;
  bool ended = false;
};

struct MemoryLine {
  MemoryPipe a_to_b, b_to_a;
  std::string reason;
};

class MemoryEnd final : public SignalChannel {
 public:
  MemoryEnd(std::shared_ptr<MemoryLine> line, bool a) : line_(std::move(line)), a_(a) {}
  // An end that is simply dropped must not leave its peer blocked in receive.
  ~MemoryEnd() override { close(); }

  Status send_text(std::string text) override {
    SignalMessage m;
    m.text = std::move(text);
    return put(std::move(m));
  }
  Status send_binary(std::vector<std::uint8_t> bytes) override {
    SignalMessage m;
    m.binary = true;
    m.bytes = std::move(bytes);
    return put(std::move(m));
  }
  // What was sent before the other end closed still arrives; after this end closed, nothing.
  std::optional<SignalMessage> receive() override {
    auto& in = a_ ? line_->b_to_a : line_->a_to_b;
    std::unique_lock lock(in.mutex);
    in.wake.wait(lock, [&] { return in.ended || !in.queue.empty(); });
    if (closed_here_.load() || in.queue.empty()) return std::nullopt;
    auto m = std::move(in.queue.front());
    in.queue.pop_front();
    return m;
  }
  // As `receive`, giving up after `limit`.
  std::optional<SignalMessage> receive_for(std::chrono::milliseconds limit) {
    auto& in = a_ ? line_->b_to_a : line_->a_to_b;
    std::unique_lock lock(in.mutex);
    // The result of the wait is not needed: a timeout leaves the queue empty and gives none, just
    // as an ended line does, so the caller cannot tell the two apart.
    in.wake.wait_for(lock, limit, [&] { return in.ended || !in.queue.empty(); });
    if (closed_here_.load() || in.queue.empty()) return std::nullopt;
    auto m = std::move(in.queue.front());
    in.queue.pop_front();
    return m;
  }
  void close() override {
    // Set before the pipes are ended, so a receive on this end that is woken by the close finds
    // the flag and hands out no leftovers.
    closed_here_.store(true);
    for (auto* p : {&line_->a_to_b, &line_->b_to_a}) {
      {
        // Changing the flag under the pipe's mutex keeps a receiver from missing the wake between
        // its check and its sleep.
        std::lock_guard lock(p->mutex);
        p->ended = true;
      }
      p->wake.notify_all();
    }
  }
  std::string end_reason() const override {
    std::lock_guard lock(line_->a_to_b.mutex);
    return line_->a_to_b.ended ? "closed" : "";
  }

 private:
  Status put(SignalMessage m) {
    auto& out = a_ ? line_->a_to_b : line_->b_to_a;
    {
      std::lock_guard lock(out.mutex);
      if (out.ended) return melvok_desktop::fail("the room connection has ended");
      out.queue.push_back(std::move(m));
    }
    out.wake.notify_all();
    return {};
  }
  std::shared_ptr<MemoryLine> line_;
  bool a_;
  std::atomic<bool> closed_here_{false};
};

// The client's end first, the relay's second.
inline std::pair<std::shared_ptr<MemoryEnd>, std::shared_ptr<MemoryEnd>> memory_pair() {
  auto line = std::make_shared<MemoryLine>();
  return {std::make_shared<MemoryEnd>(line, true), std::make_shared<MemoryEnd>(line, false)};
}

}  // namespace melvok_test
