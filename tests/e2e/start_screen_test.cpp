// The start screen of a computer that is not linked, seen from outside: the real program
// runs as its own process on the test desktop's X display, against a development service
// of its own, with a fresh data folder and a key store nobody else writes to. The test
// finds the program's window on the display, reads the QR code off its pixels with zbar,
// and checks the code's text is a link text whose request the service holds.
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/link_text.hpp"
#include "melvok-crypto/lib/link.hpp"
#include "people/qr/qr.hpp"
#include "service/devservice_process.hpp"
#include "service/http_client.hpp"
#include "support/temp_dir.hpp"
#include "e2e/desktop.hpp"
#include "e2e/x_screen.hpp"

extern char** environ;

namespace fs = std::filesystem;
namespace md = melvok_desktop;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

using melvok_test::end_child;
using melvok_test::file_tail;
using melvok_test::grey_save;
using melvok_test::PrivateSession;
using melvok_test::spawn;
using melvok_test::status_text;

// The program, started as its own process in `session`, its client pointed at `service`.
class Program {
 public:
  Program(const PrivateSession& session, const melvok_test::DevService& service) : log_(session.root() / "program.log") {
    const std::string binary = std::string(MELVOK_BINARY_DIR) + "/tests/e2e/melvok_e2e_program";
    pid_ = spawn({binary, "--service", service.origin(), "--ca", service.ca().string()}, session.environment(), log_);
  }
  ~Program() {
    if (pid_ > 0) end_child(pid_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // The wait status once the program has ended, or none while it runs.
  std::optional<int> ended() {
    if (ended_) return ended_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = status;
      pid_ = -1;
    }
    return ended_;
  }
  std::string log_tail() const { return file_tail(log_); }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::optional<int> ended_;
};

// One request to the service's REST interface as an account device.
nlohmann::json get_as(const melvok_test::DevService& service, const std::string& token, const std::string& path,
                      long* status) {
  md::service::HttpRequest request;
  request.method = "GET";
  request.url = service.origin() + path;
  request.time_limit = std::chrono::seconds(20);
  request.headers.push_back({"authorization", "Bearer " + token});
  auto answer = md::service::api_agent()->send(request);
  if (!answer) throw std::runtime_error("GET " + path + ": " + answer.error());
  *status = answer->status;
  return nlohmann::json::parse(answer->body, nullptr, false);
}

}  // namespace

TEST(StartScreen, ShowsAReadableLinkCodeOfARequestTheServiceHolds) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
  melvok_test::XScreen screen;
  ASSERT_TRUE(screen.open()) << "cannot open the X display " << std::getenv("DISPLAY");

  melvok_test::DevService service;
  service.use();  // this process's own calls to the service trust its CA
  PrivateSession session;
  Program program(session, service);

  // Poll: find the program's window, take its pixels, read a code; at most 30 s once the
  // program is started (the first page load includes starting WebKit's processes).
  std::optional<std::string> text;
  std::optional<melvok_test::Grey> last;
  bool window_seen = false;
  const auto until = Clock::now() + 30s;
  while (!text && Clock::now() < until) {
    if (auto status = program.ended()) {
      FAIL() << "the program ended before showing a code (" << status_text(*status) << "); its log:\n"
             << program.log_tail();
    }
    if (auto window = screen.window_of(program.pid())) {
      window_seen = true;
      if (auto picture = screen.capture(*window)) {
        text = md::people::qr_read_luma(picture->width, picture->height, picture->luma);
        last = std::move(picture);
      }
    }
    if (!text) std::this_thread::sleep_for(250ms);
  }
  if (!text) {
    std::string kept;
    if (last) {
      const fs::path path = fs::current_path() / "start_screen_last_capture.pgm";
      grey_save(*last, path);
      kept = "; the last capture is " + path.string();
    }
    FAIL() << (window_seen ? "the program's window showed no readable QR code within 30 s"
                           : "no window of the program (by _NET_WM_PID) appeared on the display within 30 s")
           << kept << "; the program's log:\n"
           << program.log_tail();
  }

  // The code holds a link text the linking code accepts.
  ASSERT_TRUE(text->starts_with(md::link::kLinkUriPrefix)) << *text;
  auto uri = md::link::link_uri_read(*text);
  ASSERT_TRUE(uri) << "the code's text is not a link text: " << *text;

  // The service holds that request, made by this program: an account device that scans it
  // sees a link request from a Linux computer whose public key the code's commitment binds.
  const auto account = service.account();
  long status = 0;
  const auto view = get_as(service, account["accessToken"].get<std::string>(), "/api/v1/link/requests/" + uri->id, &status);
  ASSERT_EQ(status, 200) << "the service does not know the request " << uri->id << ": " << view.dump();
  EXPECT_EQ(view.value("id", ""), uri->id);
  EXPECT_EQ(view.value("purpose", ""), "link");
  EXPECT_EQ(view.value("platform", ""), "linux");
  auto public_key = md::link::base64_read(view.value("publicKey", ""));
  ASSERT_TRUE(public_key) << "the request's public key is not Base64: " << view.dump();
  auto digest = melvok_crypto::link_hash(*public_key);
  ASSERT_TRUE(digest);
  EXPECT_TRUE(*digest == uri->commitment) << "the code's commitment does not bind the request's public key";

  EXPECT_FALSE(program.ended()) << "the program ended while showing the code:\n" << program.log_tail();
}
