#pragma once
// A small HTTP/1.1 server of the tests on a loopback address: scripted answers by path (each
// may look at the request, such as its user agent), one answer per connection, and a count of
// connections and requests. It serves one connection at a time on a thread of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace melvok_test {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& name) const;
};

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent raw instead of the above when not empty (a broken or hand-made answer).
  std::string raw;
};

using HttpHandler = std::function<HttpAnswer(const HttpRequest&)>;

class LoopbackHttp {
 public:
  // Listens on `address` ("127.0.0.1", "127.1.2.3", "::1") at a free port.
  explicit LoopbackHttp(const std::string& address = "127.0.0.1");
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  // "http://<address>:<port>" (an IPv6 address in brackets).
  std::string base() const;

  // The answer for a path (without its query); unknown paths answer 404.
  void route(const std::string& path, HttpHandler handler);
  void page(const std::string& path, std::string content_type, std::string body);
  void redirect(const std::string& path, std::string location, int status = 302);

  std::size_t connections() const { return connections_.load(); }
  std::vector<HttpRequest> requests() const;

 private:
  void serve();
  void answer(int fd);

  std::string address_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::string, HttpHandler> routes_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

}  // namespace melvok_test
