/*
 * Talks to the end-to-end host over a UNIX stream socket, one JSON object a line each way.
 * connect() retries until the host listens and hands the descriptor to a Driver, which owns it
 * from then on. The request methods build a small JSON object and pass it to ask(), which sends
 * it, waits for one full line and sorts it into value or error. Requests on one Driver must not
 * overlap, because answers carry no id and are matched by order alone.
 */
#include "e2e/driver.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace melvok_test {
namespace {

using Clock = std::chrono::steady_clock;

// A host that answers nothing for this long is taken for stuck.
constexpr auto kAnswerLimit = std::chrono::seconds(60);

// Follows JavaScript's idea of truth, so an empty array or object counts as true.
bool truthy(const nlohmann::json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return true;
}

}  // namespace

std::optional<Driver> Driver::connect(const std::filesystem::path& socket, std::chrono::milliseconds limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // The path must leave room for its terminating zero, which the copy below includes.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (const auto until = Clock::now() + limit;;) {
    // Each try takes a fresh socket, since the state of one whose connect failed is unspecified.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return Driver(fd);
    ::close(fd);
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The unread bytes belong to the connection and move with it; -1 keeps the moved-from object from
// closing the descriptor too.
Driver::Driver(Driver&& other) noexcept : fd_(other.fd_), pending_(std::move(other.pending_)) { other.fd_ = -1; }

Driver& Driver::operator=(Driver&& other) noexcept {
  if (this != &other) {
    // The leading :: is needed: plain close would find the member that closes a window.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    pending_ = std::move(other.pending_);
    other.fd_ = -1;
  }
  return *this;
}

Driver::~Driver() {
  if (fd_ >= 0) ::close(fd_);
}

DriverAnswer Driver::ask(const nlohmann::json& request) {
  DriverAnswer out;
  if (fd_ < 0) {
    out.error = "not connected";
    return out;
  }
  // dump() escapes line breaks inside strings, so a script of several lines still travels as one
  // line.
  const std::string line = request.dump() + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    // MSG_NOSIGNAL turns a vanished host into an error return; without it SIGPIPE would end the
    // test process. A short send goes on from `sent`.
    const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      out.error = "the host closed the driver socket";
      return out;
    }
    sent += static_cast<std::size_t>(n);
  }
  const auto until = Clock::now() + kAnswerLimit;
  while (pending_.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      out.error = "the host gave no answer within a minute";
      return out;
    }
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted wait goes back to the top, where the time left is worked out
    // anew.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      out.error = "the host closed the driver socket";
      return out;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t end = pending_.find('\n');
  const std::string answer_text = pending_.substr(0, end);
  // Bytes after the line break stay for the next call: from `{"value":1}` plus a break plus
  // `{"va`, the last four characters remain.
  pending_.erase(0, end + 1);
  // With exceptions off, bad JSON yields a discarded value, which is no object and so takes the
  // error branch.
  auto answer = nlohmann::json::parse(answer_text, nullptr, false);
  if (!answer.is_object()) {
    out.error = "the host's answer is not a JSON object: " + answer_text;
  } else if (auto e = answer.find("error"); e != answer.end()) {
    out.error = e->is_string() ? e->get<std::string>() : e->dump();
  } else {
    out.ok = true;
    auto v = answer.find("value");
    // Answers without a "value" member, such as a snapshot's width and height, are handed over
    // whole.
    out.value = v != answer.end() ? *v : answer;
  }
  return out;
}

DriverAnswer Driver::eval(const std::string& body) { return ask(nlohmann::json{{"eval", body}}); }

DriverAnswer Driver::eval_in(const std::string& window, const std::string& body) {
  return ask(nlohmann::json{{"eval", body}, {"window", window}});
}

DriverAnswer Driver::close(const std::string& window) { return ask(nlohmann::json{{"close", window}}); }

DriverAnswer Driver::shown(const std::string& window) { return ask(nlohmann::json{{"shown", window}}); }

DriverAnswer Driver::shot(const std::filesystem::path& png) { return ask(nlohmann::json{{"shot", png.string()}}); }

DriverAnswer Driver::sound(int ms) { return ask(nlohmann::json{{"sound", ms}}); }

DriverAnswer Driver::calls() { return ask(nlohmann::json{{"calls", true}}); }

// Asks at least once, and a failed answer counts as not yet. The limit is checked only between
// answers: with 250 ms, steps of 100 and instant answers, it asks at about 0, 100, 200 and 300 ms.
DriverAnswer Driver::eval_until(const std::string& body, std::chrono::milliseconds limit,
                                std::chrono::milliseconds every) {
  const auto until = Clock::now() + limit;
  for (;;) {
    DriverAnswer a = eval(body);
    if ((a.ok && truthy(a.value)) || Clock::now() >= until) return a;
    std::this_thread::sleep_for(every);
  }
}

DriverAnswer Driver::eval_in_until(const std::string& window, const std::string& body, std::chrono::milliseconds limit,
                                   std::chrono::milliseconds every) {
  const auto until = Clock::now() + limit;
  for (;;) {
    DriverAnswer a = eval_in(window, body);
    if ((a.ok && truthy(a.value)) || Clock::now() >= until) return a;
    std::this_thread::sleep_for(every);
  }
}

// Failures come back as a non-empty object, so a caller that checks for an empty result does not
// take a broken driver for a page without events.
nlohmann::json Driver::page_events() {
  DriverAnswer a = eval("return window.__melvokE2e ? window.__melvokE2e.events() : null;");
  if (!a.ok) return nlohmann::json{{"driver error", a.error}};
  if (a.value.is_null()) return nlohmann::json{{"driver error", "the page has no event record"}};
  return a.value;
}

}  // namespace melvok_test
