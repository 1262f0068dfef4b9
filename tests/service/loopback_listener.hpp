/*
 * Runs a one-thread server beside the test and lets the test ask afterwards who called.
 * Construction binds the socket, reads back the port and only then starts the thread, which polls,
 * accepts, serves one connection to its end and closes it before taking the next. The two threads
 * share an atomic stop flag, an atomic connection count and the request list, which is guarded by
 * a mutex. Destruction raises the flag and joins the thread before the socket and TLS context go
 * away.
 */
#pragma once
// A tiny HTTP listener on a free loopback port for tests that must see whether the client
// reached an address at all: it counts every connection it accepts (before any TLS), keeps
// what each request sent and answers 200 with {"landed":true}. Plain http, or https with a
// certificate and key of the development service (so the client trusts it as another origin).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace melvok_test {

class LoopbackListener {
 public:
  LoopbackListener() { start(); }
  LoopbackListener(const std::filesystem::path& cert, const std::filesystem::path& key) {
    // The context must be complete before `start`, since the thread reads `tls_` without a lock.
    tls_ = SSL_CTX_new(TLS_server_method());
    if (tls_ == nullptr || SSL_CTX_use_certificate_chain_file(tls_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("listener: cannot load " + cert.string());
    }
    start();
  }
  ~LoopbackListener() {
    // The flag comes first, or the join would not return; closing and freeing wait for the join
    // because the thread uses both.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    if (tls_ != nullptr) SSL_CTX_free(tls_);
  }
  // The thread holds `this`, and a copy would close the same descriptor and free the same context
  // twice.
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  unsigned short port() const { return port_; }
  std::string origin() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  std::size_t connections() const { return connections_.load(); }
  // The requests read so far, each as its head and body.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is left at zero in `addr`, so the kernel picks a free one and getsockname tells
    // which.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("listener: cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout is what lets an idle thread notice `stop_`.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      // Two seconds for each read or write, so a silent client cannot hold the only thread, and
      // with it the destructor, for good.
      timeval limit{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    SSL* ssl = nullptr;
    if (tls_ != nullptr) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, c);
      // A failed handshake leaves a counted connection without a recorded request, so the two
      // numbers may differ.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
      }
    }
    auto read_some = [&](char* data, int size) { return ssl ? SSL_read(ssl, data, size) : static_cast<int>(::recv(c, data, size, 0)); };
    std::string got;
    char chunk[4096];
    // npos stands for a head that is not complete yet.
    std::size_t want = std::string::npos;
    while (want == std::string::npos || got.size() < want) {
      const int n = read_some(chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
      // Searches all bytes so far, as the blank line may be split between two reads.
      const auto head_end = got.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        std::size_t body = 0;
        std::string head = got.substr(0, head_end);
        for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // 17 is the length of the searched text. With the head ending at 100 and a content-length
        // of 5, `want` becomes 109.
        if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) body = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        want = head_end + 4 + body;
      }
    }
    {
      // Stored before the answer goes out, so a client that has its answer finds the request
      // already listed.
      std::lock_guard lock(mutex_);
      requests_.push_back(got);
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 15\r\nconnection: close\r\n\r\n{\"landed\":true}";
    if (ssl) {
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ERR_clear_error();
    } else {
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  SSL_CTX* tls_ = nullptr;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace melvok_test
