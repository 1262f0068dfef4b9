// Files in the chat of the real program, through the end-to-end host, with the development
// service's simulated phones on the other side: the computer is linked to Sam's phone through
// its page and the chat with Ada is opened from the list; what Ada's phone sends then shows
// and works here as a person would use it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "e2e/linked.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "messages/base64.hpp"
#include "service/devservice_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::string js_text(const std::string& text) { return json(text).dump(); }

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MediaPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
    service_.emplace(fs::path{}, 2, std::vector<std::string>{"--sim"});
    service_->use();
    const json world = melvok_test::sim_world(*service_);
    ASSERT_TRUE(world.is_object()) << "the service with --sim wrote no sim.json";
    const std::string phone = world["people"]["sam"]["deviceId"].get<std::string>();
    const std::string sam = world["people"]["sam"]["userId"].get<std::string>();
    ada_ = world["people"]["ada"]["deviceId"].get<std::string>();
    chat_ = world["chats"]["ada"].get<std::string>();

    session_.emplace();
    host_.emplace(*session_, *service_);
    ASSERT_EQ(melvok_test::link_through_page(*host_, *service_, phone, "media"), "");
    const std::string token = melvok_test::program_token(*service_);
    ASSERT_FALSE(token.empty()) << "the linked program uploaded no key packages";
    ASSERT_GE(melvok_test::other_devices_until(*service_, token, chat_, sam, phone, 1, 60s), 1)
        << "the phone did not bring the computer into the chat with Ada within 60 s";

    auto opened = host_->driver().eval_until(R"JS(
const list = Melvok.app.region('list');
const row = list && Array.from(list.querySelectorAll('[role="option"]')).find((r) => (r.textContent || '').includes('Ada'));
if (!row) return false;
row.click();
const chat = document.getElementById('chat');
return !!chat && chat.dataset.conversation === )JS" + js_text(chat_) + ";",
                                             20s);
    ASSERT_TRUE(opened.ok && opened.value == true) << "the chat with Ada did not open (" << opened.error << ")\n"
                                                   << host_->log_tail();
  }

  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->driver().page_events(), json::array()) << "the page met a policy violation or a script error";
      EXPECT_FALSE(host_->ended()) << "the host ended:\n" << host_->log_tail();
    }
  }

  // Ada's phone sends a file message with `bytes` named `name`; its message id.
  std::string phone_sends_file(const std::vector<std::uint8_t>& bytes, const std::string& name, const std::string& mime) {
    const json file{{"data", melvok_desktop::messages::base64_text(melvok_crypto::ByteView(bytes.data(), bytes.size()))},
                    {"name", name},
                    {"mime", mime}};
    const json sent = service_->control("POST", "/_test/sim/" + ada_ + "/send", {{"chat", chat_}, {"file", file}});
    return sent.value("messageId", "");
  }

  // A picture made by ImageMagick, as its bytes.
  std::vector<std::uint8_t> picture(const std::string& spec, const std::string& name) {
    const fs::path out = session_->root() / name;
    std::string output;
    auto made = melvok_test::run_to_end({"convert", "-size", spec, "gradient:tomato-steelblue", out.string()},
                                        melvok_test::environment_with({}), &output, 30s);
    EXPECT_TRUE(made && *made == 0) << "convert (package imagemagick): " << output;
    return file_bytes(out);
  }

  std::optional<melvok_test::DevService> service_;
  std::optional<melvok_test::PrivateSession> session_;
  std::optional<melvok_test::Host> host_;
  std::string ada_, chat_;
};

TEST_F(MediaPage, APhotoFromThePhoneLoadsByItselfAndSavesToDownloads) {
  const std::string name = "garden-" + std::to_string(std::random_device{}() % 100000) + ".jpg";
  const auto jpeg = picture("800x600", name);
  ASSERT_GT(jpeg.size(), 100u);
  const std::string message = phone_sends_file(jpeg, name, "image/jpeg");
  ASSERT_FALSE(message.empty());

  // Nothing is pressed: the photo comes into the open chat and loads because it is in view.
  auto shown = host_->driver().eval_until(R"JS(
const rows = Array.from(document.querySelectorAll('#thread .msg[data-id]'));
const row = rows.find((r) => (r.textContent || '').includes()JS" + js_text(name) + R"JS());
const full = row && row.querySelector('.card-file.view-photo .file-picture img.file-full');
if (!full || !full.complete || !full.naturalWidth) return null;
return { w: full.naturalWidth, h: full.naturalHeight, data: full.src.startsWith('data:image/jpeg') };
)JS",
                                          90s, 200ms);
  ASSERT_TRUE(shown.ok && shown.value.is_object())
      << "the photo did not load by itself in the open chat within 90 s (" << shown.error << "); the chat shows: "
      << host_->driver().eval("return Array.from(document.querySelectorAll('#thread .msg')).map((r) => r.textContent);").value.dump()
      << "\n" << host_->log_tail();
  EXPECT_EQ(shown.value, json::parse(R"({"w": 800, "h": 600, "data": true})"));

  // Opened in the viewer, saved from there: the notice names the file, and Downloads holds
  // exactly the bytes the phone sent.
  auto saved = host_->driver().eval_until(R"JS(
const rows = Array.from(document.querySelectorAll('#thread .msg[data-id]'));
const row = rows.find((r) => (r.textContent || '').includes()JS" + js_text(name) + R"JS());
const viewer = document.getElementById('viewer');
if (!viewer || !viewer.open) { row.querySelector('.file-picture').click(); return null; }
const save = viewer.querySelector('.viewer-save');
if (save && !save.dataset.pressed) { save.dataset.pressed = '1'; save.click(); }
const notice = document.getElementById('notice');
return notice && notice.textContent.includes('Saved to Downloads as') ? notice.textContent : null;
)JS",
                                          60s, 250ms);
  ASSERT_TRUE(saved.ok && saved.value.is_string()) << "no notice of the save within 60 s (" << saved.error << ")\n"
                                                   << host_->log_tail();
  EXPECT_NE(saved.value.get<std::string>().find(name), std::string::npos) << saved.value;
  const fs::path kept = session_->root() / "home" / "Downloads" / name;
  ASSERT_TRUE(fs::exists(kept)) << kept;
  EXPECT_EQ(file_bytes(kept), jpeg);
}

}  // namespace
