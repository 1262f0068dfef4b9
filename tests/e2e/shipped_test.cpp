// The shipped program, with nothing of the tests inside it: the real `melvok` binary of the
// build runs on the test display against a development service with its simulated devices on
// the address and CA the build trusts. `scripts/phone scan` reads the linking code off the
// screen as a person's phone would, Enter confirms, and the program goes on to the chat
// list. Enter then opens the first chat, a line typed into it and Enter reach the phone as
// exactly that text. The chat list's screen is kept as a PNG in the build's test folder for
// people to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/linked.hpp"
#include "e2e/x_screen.hpp"
#include "link/link_text.hpp"
#include "people/qr/qr.hpp"
#include "service/devservice_process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace md = melvok_desktop;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// The loopback port of the service address the build was made to talk to, or 0.
unsigned built_port() {
  const std::string base = MELVOK_API_BASE;
  const std::string prefix = "https://127.0.0.1:";
  if (!base.starts_with(prefix)) return 0;
  return static_cast<unsigned>(std::strtoul(base.c_str() + prefix.size(), nullptr, 10));
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Requests the service logged after sequence number `since` whose method is `method` and
// whose path ends with `tail`.
bool logged(const melvok_test::DevService& service, std::uint64_t since, const std::string& method,
            const std::string& tail) {
  for (const auto& r : service.requests()) {
    if (r.value("seq", std::uint64_t{0}) >= since && r.value("method", "") == method && ends_with(r.value("path", ""), tail)) {
      return true;
    }
  }
  return false;
}

std::uint64_t next_seq(const melvok_test::DevService& service) {
  return service.control("GET", "/_test/requests?since=0").value("next", std::uint64_t{0});
}

// How many different grey levels a picture holds (a screen with text has many).
std::size_t levels(const melvok_test::Grey& picture) {
  std::set<std::uint8_t> seen(picture.luma.begin(), picture.luma.end());
  return seen.size();
}

}  // namespace

TEST(ShippedProgram, LinksFromTheScreenAndSendsALineTypedIntoTheFirstChat) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
  melvok_test::XScreen screen;
  ASSERT_TRUE(screen.open()) << "cannot open the X display " << std::getenv("DISPLAY");
  const unsigned port = built_port();
  ASSERT_NE(port, 0u) << "this build talks to " << MELVOK_API_BASE << ", not to a development service on loopback";
  const fs::path trusted = MELVOK_DEV_CA;
  ASSERT_FALSE(trusted.empty()) << "this build trusts no development CA";
  ASSERT_EQ(trusted.filename(), "ca.pem") << "the build's development CA is not a service's ca.pem: " << trusted;
  const fs::path trusted_key = trusted.parent_path() / "ca-key.pem";

  // The service signs with the CA the build trusts: an existing one is lent to it; without
  // one, the service's new CA becomes the build's (as the first scripts/run would make it).
  melvok_test::TempDir state;
  const bool had_ca = fs::exists(trusted) && fs::exists(trusted_key);
  if (had_ca) {
    fs::copy_file(trusted, state.path() / "ca.pem");
    fs::copy_file(trusted_key, state.path() / "ca-key.pem");
  } else {
    ASSERT_FALSE(fs::exists(trusted)) << trusted << " is there without its key " << trusted_key;
  }
  std::optional<melvok_test::DevService> service;
  try {
    service.emplace(state.path(), 2, std::vector<std::string>{"--sim", "--port", std::to_string(port)});
  } catch (const std::exception& e) {
    FAIL() << "the development service did not start on port " << port
           << " (is another one running there, such as scripts/run's?): " << e.what() << "\n"
           << melvok_test::file_tail(state.path() / "devservice.log");
  }
  service->use();
  if (!had_ca) {
    fs::create_directories(trusted.parent_path());
    fs::copy_file(state.path() / "ca-key.pem", trusted_key);
    fs::permissions(trusted_key, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    fs::copy_file(state.path() / "ca.pem", trusted);
  }

  melvok_test::PrivateSession session;
  const fs::path log = session.root() / "melvok.log";
  const pid_t pid = melvok_test::spawn({std::string(MELVOK_BINARY_DIR) + "/src/melvok"}, session.environment(), log);
  struct Ender {
    pid_t pid;
    ~Ender() { melvok_test::end_child(pid); }
  } ender{pid};
  auto ended = [pid]() -> std::optional<int> {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    return std::nullopt;
  };
  const fs::path artifacts = melvok_test::artifact_dir();

  // The program's window shows a readable linking code.
  std::optional<unsigned long> window;
  std::optional<std::string> code;
  std::optional<melvok_test::Grey> last;
  for (const auto until = Clock::now() + 40s; !code && Clock::now() < until;) {
    if (auto status = ended()) {
      FAIL() << "melvok ended (" << melvok_test::status_text(*status) << "); its log:\n" << melvok_test::file_tail(log);
    }
    if (!window) window = screen.window_of(pid);
    if (window) {
      if (auto picture = screen.capture(*window)) {
        code = md::people::qr_read_luma(picture->width, picture->height, picture->luma);
        last = std::move(picture);
      }
    }
    if (!code) std::this_thread::sleep_for(250ms);
  }
  if (!code && last) melvok_test::grey_save(*last, artifacts / "shipped_no_code.pgm");
  ASSERT_TRUE(code) << "melvok showed no readable code within 40 s; its log:\n" << melvok_test::file_tail(log);
  auto uri = md::link::link_uri_read(*code);
  ASSERT_TRUE(uri) << *code;

  // The phone reads the screen itself, with the program's window raised above any other.
  const std::uint64_t before_scan = next_seq(*service);
  std::string said;
  std::optional<int> phone;
  for (int attempt = 0; attempt < 3 && !(phone && *phone == 0); ++attempt) {
    screen.capture(*window);
    phone = melvok_test::run_to_end({std::string(MELVOK_SOURCE_DIR) + "/scripts/phone", "scan"},
                                    melvok_test::environment_with({{"MELVOK_DEVSERVICE_DIR", state.path().string()}}),
                                    &said, 60s);
  }
  ASSERT_TRUE(phone && *phone == 0) << "scripts/phone scan: "
                                    << (phone ? melvok_test::status_text(*phone) : std::string("timed out")) << "\n"
                                    << said;
  EXPECT_NE(said.find("The phone shows the digits: "), std::string::npos) << said;

  // Once the program has fetched the answer it shows the digits with the confirming button
  // focused; Enter confirms (again after a while, should the first one come before the button).
  for (const auto until = Clock::now() + 20s; Clock::now() < until;) {
    if (logged(*service, before_scan, "GET", "/link/requests/" + uri->id + "/payload")) break;
    std::this_thread::sleep_for(200ms);
  }
  const std::string id = std::to_string(*window);
  bool confirmed = false;
  std::string typed;
  for (int attempt = 0; attempt < 6 && !confirmed; ++attempt) {
    auto focus = melvok_test::run_to_end({"xdotool", "windowfocus", "--sync", id}, melvok_test::environment_with({}),
                                         &typed, 10s);
    ASSERT_TRUE(focus && *focus == 0) << "xdotool windowfocus: " << typed;
    auto key = melvok_test::run_to_end({"xdotool", "key", "--clearmodifiers", "Return"},
                                       melvok_test::environment_with({}), &typed, 10s);
    ASSERT_TRUE(key && *key == 0) << "xdotool key: " << typed;
    for (const auto until = Clock::now() + 5s; !confirmed && Clock::now() < until;) {
      confirmed = logged(*service, before_scan, "POST", "/mls/key-packages");
      if (!confirmed) std::this_thread::sleep_for(200ms);
    }
  }
  ASSERT_TRUE(confirmed) << "Enter did not confirm the link (the program uploaded no key packages); its log:\n"
                         << melvok_test::file_tail(log);
  // The linked program takes its queue, as the list's sync rounds do.
  bool fetched = false;
  for (const auto until = Clock::now() + 30s; !fetched && Clock::now() < until;) {
    fetched = logged(*service, before_scan, "GET", "/envelopes");
    if (!fetched) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(fetched) << "the linked program never fetched its envelopes";

  // The list replaces the code: the window settles on a picture without a linking code.
  std::optional<melvok_test::Grey> settled;
  for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
    auto a = screen.capture(*window);
    std::this_thread::sleep_for(1s);
    auto b = screen.capture(*window);
    if (a && b && a->luma == b->luma && !md::people::qr_read_luma(b->width, b->height, b->luma) && levels(*b) > 8) {
      settled = std::move(b);
      break;
    }
  }
  const fs::path kept = artifacts / "shipped_chat_list.png";
  std::string output;
  fs::remove(kept);
  auto shot = melvok_test::run_to_end({"import", "-window", id, kept.string()}, melvok_test::environment_with({}),
                                      &output, 30s);
  if (!shot || *shot != 0 || !fs::exists(kept)) {
    if (auto picture = screen.capture(*window)) melvok_test::grey_save(*picture, artifacts / "shipped_chat_list.pgm");
  }
  ASSERT_TRUE(settled) << "the window did not settle on a screen without the linking code within 60 s";
  EXPECT_TRUE(fs::exists(kept)) << "the screenshot was not kept: " << output;
  EXPECT_FALSE(ended()) << "melvok ended after linking; its log:\n" << melvok_test::file_tail(log);

  // The phone brings the computer into each of the demo world's chats, so that whichever chat
  // is first can be written to.
  const json world = melvok_test::sim_world(*service);
  ASSERT_TRUE(world.is_object()) << "the service with --sim wrote no sim.json";
  const std::string sam = world["people"]["sam"]["userId"].get<std::string>();
  const std::string phone_id = world["people"]["sam"]["deviceId"].get<std::string>();
  const std::string token = melvok_test::program_token(*service);
  ASSERT_FALSE(token.empty()) << "the linked program uploaded no key packages";
  for (const auto& [name, chat] : world["chats"].items()) {
    EXPECT_GE(melvok_test::other_devices_until(*service, token, chat.get<std::string>(), sam, phone_id, 1, 60s), 1)
        << "the phone did not bring the computer into the chat \"" << name << "\" within 60 s";
  }

  // After linking the focus is in the chat list: Enter opens the first chat and puts the focus
  // in its message field, where a typed line and Enter send it.
  const std::string line = "Typed on the desktop " + std::to_string(std::random_device{}() % 1000000);
  auto key = [&](std::vector<std::string> args) {
    auto focus = melvok_test::run_to_end({"xdotool", "windowfocus", "--sync", id}, melvok_test::environment_with({}),
                                         &typed, 10s);
    EXPECT_TRUE(focus && *focus == 0) << "xdotool windowfocus: " << typed;
    args.insert(args.begin(), "xdotool");
    auto done = melvok_test::run_to_end(args, melvok_test::environment_with({}), &typed, 30s);
    EXPECT_TRUE(done && *done == 0) << args[1] << ": " << typed;
  };
  // The window changes to show the chat and settles (its messages drawn) before typing.
  auto picture = [&] { return screen.capture(*window); };
  const auto before_open = picture();
  key({"key", "--clearmodifiers", "Return"});
  // The message field's caret blinks once it has the focus, so the screen is not compared
  // with itself: it has changed, and is given a moment to draw the chat's messages.
  bool opened = false;
  for (const auto until = Clock::now() + 20s; !opened && Clock::now() < until;) {
    std::this_thread::sleep_for(500ms);
    auto a = picture();
    opened = a && before_open && a->luma != before_open->luma;
  }
  EXPECT_TRUE(opened) << "Enter in the chat list changed nothing on the screen";
  std::this_thread::sleep_for(1s);
  key({"type", "--clearmodifiers", "--delay", "30", line});
  key({"key", "--clearmodifiers", "Return"});
  std::this_thread::sleep_for(1s);
  const fs::path chat_shot = artifacts / "shipped_chat_sent.png";
  (void)melvok_test::run_to_end({"import", "-window", id, chat_shot.string()}, melvok_test::environment_with({}),
                                &output, 30s);

  // The phone's History gets exactly that text, once, from the account's other device.
  json found = json::array();
  for (const auto until = Clock::now() + 60s; found.empty() && Clock::now() < until;) {
    const json history = service->control("GET", "/_test/sim/" + phone_id + "/history");
    for (const auto& r : history.value("messages", json::array())) {
      if (r.value("text", "").find("Typed on the desktop") != std::string::npos) found.push_back(r);
    }
    if (found.empty()) std::this_thread::sleep_for(250ms);
  }
  ASSERT_EQ(found.size(), 1u) << "the phone got " << found.dump() << " for the typed line \"" << line
                              << "\"; melvok's log:\n" << melvok_test::file_tail(log);
  EXPECT_EQ(found[0].value("text", ""), line);
  EXPECT_EQ(found[0].value("senderUserId", ""), sam);
  EXPECT_NE(found[0].value("senderDeviceId", ""), phone_id) << "the line came from the phone itself";
  EXPECT_FALSE(ended()) << "melvok ended after sending; its log:\n" << melvok_test::file_tail(log);
}
