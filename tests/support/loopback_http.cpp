/*
 * Answers scripted HTTP over a loopback socket from one background thread. The constructor binds,
 * learns its port and starts `serve`, which sleeps on the listener and a stop pipe together and
 * hands each accepted connection to `answer`. That reads the request head, records it, looks the
 * path up in the routes and sends the reply, after which the connection is closed. Routes and
 * recorded requests are shared with the test's threads under `mutex_`, while handlers run outside
 * it on the serving thread.
 */
#include "support/loopback_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace melvok_test {
namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Text of blanks alone must return early, as `substr` throws when it starts at npos. For "
// text/html" b is 1 and the last non-blank is 9, so nine characters are kept.
std::string trimmed(const std::string& text) {
  const auto b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

// A status without a case still gets a phrase: 500 goes out as "500 Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    default: return "Status";
  }
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // `send` may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL a client that
    // has closed its end would raise SIGPIPE and end the test process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client went away (it may stop reading on purpose)
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Keys are stored in lower case, so the lookup lowers the name too. An absent header and an empty
// one both give an empty string.
std::string HttpRequest::header(const std::string& name) const {
  const auto it = headers.find(lowered(name));
  return it == headers.end() ? std::string() : it->second;
}

LoopbackHttp::LoopbackHttp(const std::string& address) : address_(address) {
  const bool v6 = address.find(':') != std::string::npos;
  listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed storage leaves the port at 0, which makes the kernel choose a free one at bind;
  // `getsockname` below reads back which.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) throw std::runtime_error("bad address " + address);
    length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) throw std::runtime_error("bad address " + address);
    length = sizeof(sockaddr_in);
  }
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on " + address);
  }
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, since `serve` uses the listener and the stop pipe from its first step.
  thread_ = std::thread([this] { serve(); });
}

// The byte wakes the poll in `serve`. A connection being answered is finished first, and the
// descriptors are closed only after the join because the thread still uses them until then.
LoopbackHttp::~LoopbackHttp() {
  const char byte = 1;
  (void)!::write(stop_pipe_[1], &byte, 1);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string LoopbackHttp::base() const {
  const bool v6 = address_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

// Replaces an earlier handler of the same path, also while the server runs; an answer already
// under way keeps its own copy.
void LoopbackHttp::route(const std::string& path, HttpHandler handler) {
  std::lock_guard guard(mutex_);
  routes_[path] = std::move(handler);
}

void LoopbackHttp::page(const std::string& path, std::string content_type, std::string body) {
  route(path, [content_type = std::move(content_type), body = std::move(body)](const HttpRequest&) {
    return HttpAnswer{200, {{"Content-Type", content_type}}, body, {}};
  });
}

void LoopbackHttp::redirect(const std::string& path, std::string location, int status) {
  route(path, [location = std::move(location), status](const HttpRequest&) {
    return HttpAnswer{status, {{"Location", location}}, "moved", {}};
  });
}

std::vector<HttpRequest> LoopbackHttp::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

void LoopbackHttp::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listener, so a stop wins over a connection that is waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before anything is read: a client that connects and sends no full request adds to
    // this count but not to `requests_`.
    ++connections_;
    answer(fd);
    ::close(fd);
  }
}

void LoopbackHttp::answer(int fd) {
  std::string head;
  char buffer[4096];
  // Reads to the blank line that ends the head, or to 64 KiB. The five seconds apply to each wait
  // for bytes, not to the whole head.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  HttpRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the six characters
  // "/a?x=1" and the path "/a".
  const std::size_t sp1 = first.find(' ');
  const std::size_t sp2 = first.find(' ', sp1 + 1);
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  request.path = request.target.substr(0, request.target.find('?'));
  std::size_t at = line_end + 2;
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string line = head.substr(at, end - at);
    const std::size_t colon = line.find(':');
    // Splits at the first colon, so a Host value keeps its port. Of a repeated header the last
    // value stays.
    if (colon != std::string::npos) request.headers[lowered(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
    at = end + 2;
  }
  HttpHandler handler;
  {
    // The handler is copied out and called after the lock is released, so it may itself call
    // `route` or `requests`. The request is recorded first, so a client that has its answer finds
    // it in `requests()`.
    std::lock_guard guard(mutex_);
    requests_.push_back(request);
    const auto it = routes_.find(request.path);
    if (it != routes_.end()) handler = it->second;
  }
  const HttpAnswer a = handler ? handler(request) : HttpAnswer{404, {{"Content-Type", "text/plain"}}, "not here", {}};
  if (!a.raw.empty()) {
    send_all(fd, a.raw);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n";
  send_all(fd, out);
  send_all(fd, a.body);
}

}  // namespace melvok_test
