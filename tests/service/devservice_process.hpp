#pragma once
// Runs the development service for a test: its own state folder, a free loopback port, the
// client pointed at it (API base and CA), and calls to its test control interface.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/http_client.hpp"
#include "service/rest.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace melvok_test {

class DevService {
 public:
  // Starts a service in a new temporary folder, or in `dir` (to restart on kept state),
  // serving with `threads` threads; `options` go on its command line (such as "--sim").
  explicit DevService(std::filesystem::path dir = {}, int threads = 2, std::vector<std::string> options = {})
      : threads_(threads), options_(std::move(options)) {
    if (dir.empty()) {
      own_dir_ = std::make_unique<TempDir>();
      dir = own_dir_->path();
    }
    dir_ = dir;
    start();
  }
  ~DevService() { stop(); }
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  void start() {
    std::filesystem::remove(dir_ / "port");
    const std::string binary = std::string(MELVOK_BINARY_DIR) + "/devservice/melvok-devservice";
    const std::string log = (dir_ / "devservice.log").string();
    std::vector<std::string> args = {binary, "--dir", dir_.string(), "--port", "0", "--threads", std::to_string(threads_)};
    args.insert(args.end(), options_.begin(), options_.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(dir_ / "port");
      unsigned p = 0;
      if (in >> p && p > 0) {
        port_ = static_cast<unsigned short>(p);
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the development service ended at start; see " + log);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the development service did not start; see " + log);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  unsigned short port() const { return port_; }
  std::string origin(const std::string& host = "127.0.0.1") const { return "https://" + host + ":" + std::to_string(port_); }

  // Points the process's client at this service.
  void use() const {
    melvok_desktop::service::test_hooks::set_api_base(origin());
    melvok_desktop::service::test_hooks::set_extra_ca_file(ca().string());
  }

  // One call to the control interface; throws unless it answers 200.
  nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) const {
    melvok_desktop::service::HttpRequest request;
    request.method = method;
    request.url = origin() + path;
    // The test's own controls run at the real pace, whatever clock the test installed.
    request.time_limit = std::chrono::seconds(20);
    if (!body.is_null()) {
      request.body = body.dump();
      request.headers.push_back({"content-type", "application/json"});
    }
    auto answer = melvok_desktop::service::api_agent()->send(request);
    if (!answer) throw std::runtime_error("control " + path + ": " + answer.error());
    if (answer->status != 200) throw std::runtime_error("control " + path + ": status " + std::to_string(answer->status) + " " + answer->body);
    return nlohmann::json::parse(answer->body);
  }

  // An account with one desktop device: {userId, deviceId, accessToken, refreshToken}.
  nlohmann::json account() const {
    return control("POST", "/_test/accounts", {{"displayName", "Ada"}, {"device", {{"name", "Desk"}, {"platform", "linux"}}}});
  }

  void script(nlohmann::json script) const { control("POST", "/_test/script", script); }

  // The requests the service got (control requests left out).
  nlohmann::json requests() const { return control("GET", "/_test/requests?since=0")["requests"]; }

  // The logged requests to one path.
  std::vector<nlohmann::json> requests_to(const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : requests()) {
      if (r["path"] == path) out.push_back(r);
    }
    return out;
  }

 private:
  std::unique_ptr<TempDir> own_dir_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  int threads_ = 2;
  std::vector<std::string> options_;
};

}  // namespace melvok_test
