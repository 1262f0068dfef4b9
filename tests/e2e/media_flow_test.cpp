// The chat of the real program with files, contacts and a new group, through the end-to-end
// host, with the development service's simulated phones on the other side: the computer is
// linked to Sam's phone through its page and the chat with Ada is opened from the list; then
// what Ada's phone sends shows and works here, and what is done here (a voice note from the
// mock microphone, a photo chosen in the desktop's chooser, a contact scanned from a picture,
// a group made with Ada and a new account) reaches the phones, as a person would do it.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "e2e/linked.hpp"
#include "e2e/mp4.hpp"
#include "people/contact_links.hpp"
#include "people/qr/qr.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "service/http_client.hpp"
#include "messages/base64.hpp"
#include "service/devservice_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string js_text(const std::string& text) { return json(text).dump(); }

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The visible top-level windows of process `pid` on the display.
std::set<std::string> windows_of(pid_t pid) {
  std::string ids;
  std::set<std::string> out;
  auto found = melvok_test::run_to_end({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)},
                                       melvok_test::environment_with({}), &ids, 10s);
  if (!found || *found != 0) return out;
  for (std::size_t at = 0; at < ids.size();) {
    const std::size_t end = std::min(ids.find('\n', at), ids.size());
    if (end > at) out.insert(ids.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// One step of a person's hands in the file chooser: xdotool's arguments, or {"click"} for a
// click of the pointer in the middle of the chooser (its list of files), or {"settle"} for a
// pause while the chooser reads a folder.
using Step = std::vector<std::string>;

// Does `steps` in the file chooser the host opened (its window not among `before`), as a
// person does with keys; again while the chooser stays open (keys typed before it takes the
// focus are lost, and another test's window may take the focus at any moment). "" once it
// closed, else what went wrong (a picture of the screen is kept as `shot`).
std::string steps_in_dialog(pid_t host, const std::set<std::string>& before, const std::vector<Step>& steps,
                            const std::string& shot) {
  std::string output;
  const auto env = melvok_test::environment_with({});
  const auto shown = [&]() -> std::string {
    for (const auto& id : windows_of(host)) {
      if (!before.contains(id)) return id;
    }
    return "";
  };
  std::string id;
  for (const auto until = Clock::now() + 20s; (id = shown()).empty() && Clock::now() < until;) std::this_thread::sleep_for(200ms);
  if (id.empty()) return "no chooser came up beside the main window";
  // Each step goes after the chooser has the focus back; a round in which the focus left it
  // is done again from its start.
  const auto focused = [&]() {
    std::string now;
    auto got = melvok_test::run_to_end({"xdotool", "getwindowfocus"}, env, &now, 10s);
    return got && *got == 0 && now.substr(0, now.find('\n')) == id;
  };
  const auto middle = [&]() -> std::optional<std::pair<int, int>> {
    std::string shell;
    auto got = melvok_test::run_to_end({"xdotool", "getwindowgeometry", "--shell", id}, env, &shell, 10s);
    if (!got || *got != 0) return std::nullopt;
    int w = 0, h = 0;
    for (std::size_t at = 0; at < shell.size();) {
      const std::size_t end = std::min(shell.find('\n', at), shell.size());
      const std::string line = shell.substr(at, end - at);
      if (line.starts_with("WIDTH=")) w = std::atoi(line.c_str() + 6);
      if (line.starts_with("HEIGHT=")) h = std::atoi(line.c_str() + 7);
      at = end + 1;
    }
    if (w <= 0 || h <= 0) return std::nullopt;
    // The list of files fills the chooser right of its places and below its path bar.
    return std::pair{w * 3 / 5, h / 2};
  };
  for (int attempt = 0; attempt < 6; ++attempt) {
    bool kept = true;
    for (const auto& step : steps) {
      if (step.front() == "settle") {
        std::this_thread::sleep_for(1500ms);
        continue;
      }
      melvok_test::run_to_end({"xdotool", "windowraise", id}, env, &output, 10s);
      melvok_test::run_to_end({"xdotool", "windowfocus", "--sync", id}, env, &output, 10s);
      std::this_thread::sleep_for(200ms);
      if (!focused()) {
        kept = false;
        break;
      }
      Step args = step;
      if (step.front() == "click") {
        const auto at = middle();
        if (!at) return "the chooser's window has no size";
        args = {"xdotool", "mousemove", "--window", id, std::to_string(at->first), std::to_string(at->second), "click", "1"};
      }
      auto ran = melvok_test::run_to_end(args, env, &output, 20s);
      if (!ran || *ran != 0) return args[1] + ": " + output;
      if (!focused()) {
        kept = false;
        break;
      }
    }
    if (!kept) continue;
    for (const auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
      if (shown().empty()) return "";
    }
  }
  melvok_test::run_to_end({"import", "-window", "root", (melvok_test::artifact_dir() / shot).string()}, env, &output, 20s);
  std::string name;
  melvok_test::run_to_end({"xdotool", "getwindowname", id}, env, &name, 10s);
  melvok_test::run_to_end({"xdotool", "getwindowgeometry", id}, env, &output, 10s);
  return "the chooser stayed open after six rounds of keys (see " + shot + "): window " + id + " " + name + " " + output;
}

// Picks `path` in the chooser: the location field (Ctrl+L), the path typed over what it
// holds, Enter.
std::string choose_in_dialog(pid_t host, const std::set<std::string>& before, const fs::path& path) {
  return steps_in_dialog(host, before,
                         {{"xdotool", "key", "--clearmodifiers", "ctrl+l"},
                          {"xdotool", "key", "--clearmodifiers", "ctrl+a"},
                          {"xdotool", "type", "--delay", "10", path.string()},
                          {"xdotool", "key", "--clearmodifiers", "Return"}},
                         "media_chooser.png");
}


// A JPEG's size and its top-left pixel, through GdkPixbuf; none when it does not decode.
struct Decoded {
  int w = 0, h = 0;
  int r = 0, g = 0, b = 0;
};
std::optional<Decoded> jpeg_decoded(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/jpeg", nullptr);
  if (loader == nullptr) return std::nullopt;
  const bool fed = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) == TRUE;
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) == TRUE;
  std::optional<Decoded> out;
  if (GdkPixbuf* picture = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    const guchar* p = gdk_pixbuf_read_pixels(picture);
    out = Decoded{gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture), p[0], p[1], p[2]};
  }
  g_object_unref(loader);
  return out;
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

  // A click of the pointer, through the X server, at the middle of the element `selector`
  // finds in the main window's page (what a script's click() may not do, such as opening a
  // file chooser). "" once clicked, else what went wrong.
  std::string click_on(const std::string& selector) {
    auto box = host_->driver().eval("const e = document.querySelector(" + js_text(selector) +
                                    "); if (!e) return null; const r = e.getBoundingClientRect();"
                                    "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    if (!box.ok || !box.value.is_array()) return "no " + selector + " on the page";
    auto main = host_->window(10s);
    if (!main) return "the host has no window";
    std::string output;
    // Other tests' windows may stand over this one: it comes to the top first.
    melvok_test::run_to_end({"xdotool", "windowraise", std::to_string(*main)}, melvok_test::environment_with({}), &output, 10s);
    auto ran = melvok_test::run_to_end({"xdotool", "mousemove", "--window", std::to_string(*main),
                                        std::to_string(box.value[0].get<int>()), std::to_string(box.value[1].get<int>()),
                                        "click", "1"},
                                       melvok_test::environment_with({}), &output, 20s);
    return ran && *ran == 0 ? "" : "xdotool: " + output;
  }

  // The newest attachment record of the chat in Ada's History whose type starts with `mime`,
  // waiting up to `limit` for it; null when none came.
  json phone_file_until(const std::string& mime, std::chrono::milliseconds limit) {
    for (const auto until = Clock::now() + limit;; std::this_thread::sleep_for(250ms)) {
      const json history = service_->control("GET", "/_test/sim/" + ada_ + "/history");
      json found;
      if (history.is_object() && history.contains("messages") && history["messages"].is_array()) {
        for (const auto& r : history["messages"]) {
          // (A message without a file has no "attachment": it is looked up, never indexed.)
          if (!r.is_object() || r.value("conversationId", "") != chat_) continue;
          const auto attachment = r.find("attachment");
          if (attachment == r.end() || !attachment->is_string()) continue;
          const json a = json::parse(attachment->get<std::string>(), nullptr, false);
          if (a.is_object() && a.value("mime", "").starts_with(mime)) found = a;
        }
      }
      if (!found.is_null() || Clock::now() >= until) return found;
    }
  }

  // The plain bytes of an attachment record as a device of the chat fetches them: its
  // container from the file store, checked against the digest and opened with the key.
  std::vector<std::uint8_t> fetch_plain(const json& record) {
    melvok_desktop::service::HttpRequest ask;
    ask.method = "GET";
    ask.url = service_->origin() + "/api/v1/attachments/" + record.value("id", "") + "/url";
    ask.time_limit = 20s;
    ask.headers.push_back({"authorization", "Bearer " + melvok_test::program_token(*service_)});
    auto answer = melvok_desktop::service::api_agent()->send(ask);
    if (!answer || answer->status != 200) {
      ADD_FAILURE() << "no address for the attachment: " << (answer ? answer->body : std::string("no answer"));
      return {};
    }
    const json where = json::parse(answer->body, nullptr, false);
    melvok_desktop::service::HttpRequest get;
    get.url = where.value("url", "");
    get.body_limit = 64u << 20;
    get.time_limit = 20s;
    auto got = melvok_desktop::service::api_agent()->send(get);
    if (!got || got->status != 200) {
      ADD_FAILURE() << "the file store did not give the container";
      return {};
    }
    const fs::path sealed = session_->root() / "fetched.sealed", plain = session_->root() / "fetched.plain";
    {
      std::ofstream out(sealed, std::ios::binary);
      out.write(got->body.data(), static_cast<std::streamsize>(got->body.size()));
    }
    const auto key = melvok_desktop::messages::base64_strict(record.value("key", ""));
    const auto digest = melvok_desktop::messages::base64_strict(record.value("sha256", ""));
    if (!key || !digest || !melvok_crypto::attachment_open(sealed, plain, *key, *digest)) {
      ADD_FAILURE() << "the container does not open with the record's key and digest";
      return {};
    }
    return file_bytes(plain);
  }

  // The attachment records of the newest album of the chat in Ada's History with `count`
  // files, waiting up to `limit` for it; empty when none came.
  std::vector<json> phone_album_until(std::size_t count, std::chrono::milliseconds limit) {
    for (const auto until = Clock::now() + limit;; std::this_thread::sleep_for(250ms)) {
      const json history = service_->control("GET", "/_test/sim/" + ada_ + "/history");
      std::vector<json> found;
      if (history.is_object() && history.contains("messages") && history["messages"].is_array()) {
        for (const auto& r : history["messages"]) {
          if (!r.is_object() || r.value("conversationId", "") != chat_) continue;
          const auto files = r.find("files");
          if (files == r.end() || !files->is_string()) continue;
          const json list = json::parse(files->get<std::string>(), nullptr, false);
          if (!list.is_array() || list.size() != count) continue;
          found.assign(list.begin(), list.end());
        }
      }
      if (!found.empty() || Clock::now() >= until) return found;
    }
  }

  // A new account with a phone of its own that takes in what comes to it by itself.
  struct Account {
    std::string user, device, username, name;
  };
  void account_made(const std::string& name, Account* out) {
    const std::string username = "u" + std::to_string(std::random_device{}() % 1000000);
    const json made = service_->control("POST", "/_test/sim/accounts", {{"displayName", name}, {"username", username}});
    ASSERT_TRUE(made.contains("userId") && made.contains("deviceId")) << made.dump();
    *out = Account{made["userId"].get<std::string>(), made["deviceId"].get<std::string>(), username, name};
    service_->control("POST", "/_test/sim/" + out->device + "/auto", {{"on", true}});
  }

  // `who` found here by user name through Add contact and added to the contacts.
  void contact_added(const Account& who) {
    auto added = host_->driver().eval_until(R"JS(
const card = document.querySelector('dialog[open] .contact-card');
if (card) {
  const add = document.querySelector('dialog[open] [data-contact-add]');
  if (add && !add.dataset.pressed) { add.dataset.pressed = '1'; add.click(); return null; }
  const said = document.querySelector('dialog[open] .contact-added');
  return said && said.textContent ? card.dataset.id : null;
}
const field = document.querySelector('dialog[open] [data-contact-field]');
if (field) {
  if (field.value === '') {
    field.value = )JS" + js_text("@" + who.username) + R"JS(;
    field.dispatchEvent(new InputEvent('input', { bubbles: true }));
    document.querySelector('dialog[open] [data-contact-find]').click();
  }
  return null;
}
const add = document.querySelector('[data-contacts-add]');
if (add) add.click(); else Melvok.contacts.open();
return null;
)JS",
                                            30s, 300ms);
    ASSERT_TRUE(added.ok && added.value == json(who.user))
        << who.name << " was not found and added by user name (" << added.error << ", " << added.value.dump() << ")";
    host_->driver().eval("for (const d of document.querySelectorAll('dialog[open]')) d.close(); return true;");
  }

  // New group: `users` ticked among the contacts, `title` as its name, Create group; the
  // group's id once its chat opened here.
  void group_made(const std::vector<std::string>& users, const std::string& title, std::string* group) {
    auto made = host_->driver().eval_until(R"JS(
const sheet = document.querySelector('dialog[open] .group-picker');
if (!sheet) { Melvok.groups.create(); return null; }
const tick = (id) => { const b = document.querySelector('dialog[open] input[data-user="' + id + '"]'); if (b && !b.checked) b.click(); return !!b; };
if (!)JS" + json(users).dump() + R"JS(.every(tick)) return null;
const name = document.querySelector('dialog[open] .group-new-name');
name.value = )JS" + js_text(title) + R"JS(;
name.dispatchEvent(new InputEvent('input', { bubbles: true }));
const make = document.querySelector('dialog[open] [data-make]');
if (make.disabled) return null;
make.click();
return true;
)JS",
                                           30s, 300ms);
    ASSERT_TRUE(made.ok && made.value == true) << "the new group sheet did not take " << json(users).dump() << " ("
                                               << made.error << ")";
    auto opened = host_->driver().eval_until(
        "const c = Melvok.chat.current(); return c && c.id !== " + js_text(chat_) + " && c.view ? c.id : null;",
        60s, 300ms);
    ASSERT_TRUE(opened.ok && opened.value.is_string())
        << "the group's chat did not open here (" << opened.error << "); the page shows: "
        << host_->driver()
               .eval("const t = document.getElementById('chat-title'); const s = document.querySelector('dialog[open] .status');"
                     "const n = document.getElementById('notice');"
                     "const c = Melvok.chat.current();"
                     "return {title: t ? t.textContent : null, status: s ? s.textContent : null, notice: n ? n.textContent : null,"
                     "  chat: c ? c.id : null};")
               .value.dump()
        << "\n" << host_->log_tail();
    *group = opened.value.get<std::string>();
  }

  // Ada's user id in the demo world.
  std::string ada_user() {
    const json world = melvok_test::sim_world(*service_);
    return world["people"]["ada"]["userId"].get<std::string>();
  }

  // Waits up to `limit` until `seen` holds of the History of `device` (stepped on the way);
  // the last History read.
  json phone_until(const std::string& device, const std::function<bool(const json&)>& seen, std::chrono::milliseconds limit) {
    json history;
    for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(300ms)) {
      service_->control("POST", "/_test/sim/" + device + "/step", json::object());
      history = service_->control("GET", "/_test/sim/" + device + "/history");
      if (history.is_object() && history.contains("messages") && history["messages"].is_array() && seen(history)) break;
    }
    return history;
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
  // exactly the bytes the phone sent under that name.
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
  // A photo is saved under a name made from its time ("Melvok 2027-01-01 09.52.16.jpg").
  const std::string told = saved.value.get<std::string>();
  const std::string lead = "Saved to Downloads as ";
  ASSERT_NE(told.find(lead), std::string::npos) << told;
  const std::string kept_name = told.substr(told.find(lead) + lead.size());
  EXPECT_TRUE(kept_name.starts_with("Melvok ") && kept_name.ends_with(".jpg")) << kept_name;
  const fs::path kept = session_->root() / "home" / "Downloads" / kept_name;
  ASSERT_TRUE(fs::exists(kept)) << kept;
  EXPECT_EQ(file_bytes(kept), jpeg);
}

TEST_F(MediaPage, AVoiceNoteFromTheMicrophoneReachesThePhoneAsAnM4aAndPlaysHere) {
  // A click on the microphone of the empty composer keeps it recording until Send.
  auto started = host_->driver().eval_until(R"JS(
const mic = document.getElementById('compose-mic');
if (!mic || mic.hidden) return null;
if (!document.getElementById('record-send')) { if (mic.getAttribute('aria-pressed') !== 'true') mic.click(); return null; }
return true;
)JS",
                                            20s, 250ms);
  ASSERT_TRUE(started.ok && started.value == true)
      << "the composer's microphone did not start a recording (" << started.error << ")\n" << host_->log_tail();
  std::this_thread::sleep_for(3500ms);
  auto sent = host_->driver().eval("document.getElementById('record-send').click(); return true;");
  ASSERT_TRUE(sent.ok) << sent.error;

  // A machine busy with other tests may take a while to seal, upload and sync it.
  const json record = phone_file_until("audio/mp4", 120s);
  ASSERT_TRUE(record.is_object()) << "no voice note reached Ada's phone within 120 s; the page says: "
                                  << host_->driver().eval("const n = document.getElementById('notice'); return n ? n.textContent : null;").value
                                  << "\n" << host_->log_tail();
  EXPECT_EQ(record.value("name", ""), "voice.m4a");
  const auto bytes = fetch_plain(record);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "ftyp");
  EXPECT_EQ(melvok_test::mp4_aac_object_type(bytes), 2) << "the note's sound is not AAC-LC";
  const auto boxes = melvok_test::mp4_top_boxes(bytes);
  ASSERT_TRUE(boxes) << "the note's boxes do not add up to the file";
  int ftyp = 0;
  for (const auto& b : *boxes) ftyp += b.type == "ftyp" ? 1 : 0;
  EXPECT_EQ(ftyp, 1) << "the recorder's repeated file type box went out with the note";

  // Here the note is a row of its own, and its player plays it to its end (the element learns
  // the note's whole length only while it plays: the recorder writes it in one-second pieces).
  auto played = host_->driver().eval_until(R"JS(
const rows = Array.from(document.querySelectorAll('#thread .msg[data-id]'));
const row = rows.reverse().find((r) => r.querySelector('.card-file.view-voice .voice-play'));
if (!row) return null;
const player = row.querySelector('.voice-player');
const seek = row.querySelector('.voice-seek');
const b = row.querySelector('.voice-play');
if (!b.dataset.pressed) { b.dataset.pressed = '1'; b.click(); return null; }
const at = Number(seek.getAttribute('aria-valuenow') || 0);
return at >= 3 ? { playing: player.classList.contains('is-playing'), at, length: Number(seek.getAttribute('aria-valuemax')),
                   wave: !!row.querySelector('.card-file.has-wave') } : null;
)JS",
                                           60s, 200ms);
  ASSERT_TRUE(played.ok && played.value.is_object()) << "the note did not play here (" << played.error << ")\n"
                                                     << host_->log_tail();
  EXPECT_EQ(played.value["playing"], true);
  EXPECT_EQ(played.value["wave"], true) << "no waveform was drawn from the decoded sound";
}

TEST_F(MediaPage, AVideoFromThePhoneOpensInTheViewerAtTheMediaSchemesAddress) {
  // Three seconds of H.264 at 320 x 240 in an MP4 file.
  const fs::path clip = session_->root() / "clip.mp4";
  std::string output;
  auto made = melvok_test::run_to_end({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=75", "!",
                                       "video/x-raw,width=320,height=240,framerate=25/1", "!", "x264enc", "!",
                                       "h264parse", "!", "mp4mux", "!", "filesink", "location=" + clip.string()},
                                      melvok_test::environment_with({}), &output, 60s);
  ASSERT_TRUE(made && *made == 0) << "gst-launch-1.0 (packages gstreamer1.0-tools, -plugins-ugly): " << output;
  const std::string name = "clip-" + std::to_string(std::random_device{}() % 100000) + ".mp4";
  ASSERT_FALSE(phone_sends_file(file_bytes(clip), name, "video/mp4").empty());

  // The row's picture opens the viewer, which gets the video's address from media_open.
  auto address = host_->driver().eval_until(R"JS(
const rows = Array.from(document.querySelectorAll('#thread .msg[data-id]'));
const row = rows.find((r) => (r.textContent || '').includes()JS" + js_text(name) + R"JS());
const pic = row && row.querySelector('.card-file.view-video .file-picture');
if (!pic) return null;
const viewer = document.getElementById('viewer');
if (!viewer || !viewer.open) { pic.click(); return null; }
const v = viewer.querySelector('video.viewer-video');
return v && v.src ? v.src : null;
)JS",
                                            90s, 250ms);
  ASSERT_TRUE(address.ok && address.value.is_string()) << "the viewer got no address for the video (" << address.error
                                                       << ")\n" << host_->log_tail();
  EXPECT_TRUE(address.value.get<std::string>().starts_with("media://localhost/")) << address.value;

  // A muted element of the page's own on the same address, its frame drawn into a canvas and
  // read back (the media scheme answers every origin).
  auto drawn = host_->driver().eval(R"JS(
const v = document.createElement('video');
v.muted = true;
v.crossOrigin = 'anonymous';
v.preload = 'auto';
const got = await new Promise((done) => {
  const t = setTimeout(() => done({ error: 'no frame in 20 s' }), 20000);
  v.addEventListener('loadeddata', () => { clearTimeout(t); done(null); }, { once: true });
  v.addEventListener('error', () => { clearTimeout(t); done({ error: 'media error ' + (v.error ? v.error.code : '?') }); }, { once: true });
  v.src = )JS" + address.value.dump() + R"JS(;
});
if (got) return got;
const c = document.createElement('canvas');
c.width = v.videoWidth;
c.height = v.videoHeight;
const g = c.getContext('2d');
g.drawImage(v, 0, 0);
try { g.getImageData(0, 0, 1, 1); } catch (e) { return { error: String(e) }; }
return { w: v.videoWidth, h: v.videoHeight, seconds: Math.round(v.duration) };
)JS");
  ASSERT_TRUE(drawn.ok) << drawn.error;
  if (drawn.value.value("error", "") == "media error 4") {
    // The viewer says so in words rather than showing a dead player.
    auto told = host_->driver().eval_until(
        "const s = document.querySelector('#viewer .viewer-status'); return s && s.textContent ? s.textContent : null;", 20s);
    EXPECT_TRUE(told.ok && told.value.is_string()) << "the viewer showed no sentence for the video it cannot play";
    GTEST_SKIP() << "this WebKitGTK plays no media element from a custom URI scheme: its GStreamer player reads "
                    "only http, https and blob addresses through the web view's loader (MEDIA_ERR_SRC_NOT_SUPPORTED); "
                    "media_open, the address and the viewer's sentence were checked";
  }
  EXPECT_EQ(drawn.value, json::parse(R"({"w": 320, "h": 240, "seconds": 3})"));
}

TEST_F(MediaPage, APhotoPickedHereReachesThePhoneOnWhiteAtMost2048Wide) {
  // A transparent PNG of 3000 x 2000 with a red disc in its middle.
  const fs::path png = session_->root() / "disc.png";
  std::string output;
  auto made = melvok_test::run_to_end({"convert", "-size", "3000x2000", "xc:none", "-fill", "red", "-draw",
                                       "circle 1500,1000 1500,400", png.string()},
                                      melvok_test::environment_with({}), &output, 60s);
  ASSERT_TRUE(made && *made == 0) << "convert (package imagemagick): " << output;

  // Attach, Photo or video: the desktop's chooser opens, and the file is chosen in it.
  const auto before = windows_of(host_->pid());
  auto menu = host_->driver().eval_until(R"JS(
const item = document.querySelector('#attach-menu [data-attach="media"]');
if (item) { item.click(); return true; }
const attach = document.getElementById('compose-attach');
if (attach) attach.click();
return null;
)JS",
                                         10s, 300ms);
  ASSERT_TRUE(menu.ok && menu.value == true) << "no attach menu (" << menu.error << ")";
  ASSERT_EQ(choose_in_dialog(host_->pid(), before, png), "");

  // The send sheet, once the photo is drawn anew, sends it.
  auto sent = host_->driver().eval_until(R"JS(
const sheet = document.getElementById('send-sheet');
const go = document.getElementById('send-go');
if (!sheet || !sheet.open || !go || go.disabled) return null;
go.click();
return sheet.dataset.kind;
)JS",
                                         30s, 250ms);
  ASSERT_TRUE(sent.ok && sent.value.is_string()) << "the send sheet did not come ready (" << sent.error << ")\n"
                                                 << host_->log_tail();
  EXPECT_EQ(sent.value, "photo");

  const json record = phone_file_until("image/jpeg", 120s);
  ASSERT_TRUE(record.is_object()) << "no photo reached Ada's phone within 120 s\n" << host_->log_tail();
  const auto photo = jpeg_decoded(fetch_plain(record));
  ASSERT_TRUE(photo) << "what reached the phone is no JPEG";
  EXPECT_EQ(photo->w, 2048);
  EXPECT_EQ(photo->h, 1365);
  // Where the PNG was transparent the JPEG is white, not black.
  EXPECT_GE(std::min({photo->r, photo->g, photo->b}), 240) << photo->r << "," << photo->g << "," << photo->b;
  // Its preview goes with it: a JPEG of 96 px on its long side.
  ASSERT_TRUE(record.contains("thumb") && record.at("thumb").is_string()) << record.dump();
  const auto thumb = melvok_desktop::messages::base64_strict(record.at("thumb").get<std::string>());
  ASSERT_TRUE(thumb);
  const auto small = jpeg_decoded(std::vector<std::uint8_t>(thumb->begin(), thumb->end()));
  ASSERT_TRUE(small) << "the preview is no JPEG";
  EXPECT_EQ(small->w, 96);
  EXPECT_EQ(small->h, 64);
}

TEST_F(MediaPage, AnotherAccountIsAddedAsAContactByScanningAPictureOfItsLink) {
  // A new account, and the contact link the service keeps for it.
  const std::string username = "zed" + std::to_string(std::random_device{}() % 100000);
  const json zed = service_->control("POST", "/_test/sim/accounts", {{"displayName", "Zed Quinn"}, {"username", username}});
  ASSERT_TRUE(zed.contains("userId")) << zed.dump();
  const json device = service_->control("POST", "/_test/devices", {{"userId", zed["userId"]}});
  melvok_desktop::service::HttpRequest ask;
  ask.method = "GET";
  ask.url = service_->origin() + "/api/v1/me/contact-link";
  ask.time_limit = 20s;
  ask.headers.push_back({"authorization", "Bearer " + device.value("accessToken", "")});
  auto answer = melvok_desktop::service::api_agent()->send(ask);
  ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : std::string("no answer"));
  const std::string token = json::parse(answer->body, nullptr, false).value("token", "");
  ASSERT_TRUE(melvok_desktop::people::contact_token_ok(token)) << answer->body;

  // Its QR code as a picture: 8 px a module, a quiet zone of 4 modules.
  auto rows = melvok_desktop::people::qr_rows(std::string(melvok_desktop::people::kContactAppPrefix) + token);
  ASSERT_TRUE(rows) << rows.error();
  const int n = static_cast<int>(rows->size()), scale = 8, side = (n + 8) * scale;
  melvok_test::Grey code;
  code.width = static_cast<unsigned>(side);
  code.height = static_cast<unsigned>(side);
  code.luma.assign(static_cast<std::size_t>(side) * side, 255);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if ((*rows)[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] != '1') continue;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
          code.luma[static_cast<std::size_t>(((y + 4) * scale + dy) * side + (x + 4) * scale + dx)] = 0;
    }
  }
  const fs::path pgm = session_->root() / "code.pgm", png = session_->root() / "code.png";
  melvok_test::grey_save(code, pgm);
  std::string output;
  auto made = melvok_test::run_to_end({"convert", pgm.string(), png.string()}, melvok_test::environment_with({}), &output, 30s);
  ASSERT_TRUE(made && *made == 0) << output;

  // Contacts, Add contact, Scan a code, Choose a picture: the picture chosen in the chooser.
  auto scan = host_->driver().eval_until(R"JS(
if (document.querySelector('#scan[open] [data-scan-picture]')) return true;
const scanButton = document.querySelector('dialog[open] [data-contact-scan]');
if (scanButton) { scanButton.click(); return null; }
const add = document.querySelector('[data-contacts-add]');
if (add) { add.click(); return null; }
Melvok.contacts.open();
return null;
)JS",
                                         20s, 300ms);
  ASSERT_TRUE(scan.ok && scan.value == true) << "the scanner did not open from Add contact (" << scan.error << ")";
  const auto before = windows_of(host_->pid());
  ASSERT_EQ(click_on("#scan[open] [data-scan-picture]"), "");
  ASSERT_EQ(choose_in_dialog(host_->pid(), before, png), "");

  // The code leads to Zed: Add to contacts, and the list holds Zed.
  auto found = host_->driver().eval_until(R"JS(
const card = document.querySelector('dialog[open] .contact-card');
if (!card) return null;
const add = card.parentElement.querySelector('[data-contact-add]') || document.querySelector('dialog[open] [data-contact-add]');
if (add && !add.dataset.pressed) { add.dataset.pressed = '1'; add.click(); }
return { id: card.dataset.id, name: card.querySelector('.contact-name').textContent };
)JS",
                                          30s, 300ms);
  ASSERT_TRUE(found.ok && found.value.is_object()) << "no person came of the scanned picture (" << found.error << ")\n"
                                                   << host_->log_tail();
  EXPECT_EQ(found.value["id"], zed.at("userId"));
  EXPECT_EQ(found.value["name"], "Zed Quinn");
  auto listed = host_->driver().eval_until(
      "const r = Melvok.bridge.call('contacts', {}); return r.then((list) => list.some((c) => c.id === " +
          zed["userId"].dump() + " && c.added === true));",
      30s, 500ms);
  EXPECT_TRUE(listed.ok && listed.value == true) << "Zed is not among the contacts (" << listed.error << ")";
}

TEST_F(MediaPage, AGroupMadeHereWithAdaAndANewAccountReachesBoth) {
  // Zed, a new account with a phone of its own, found here by user name and added; then a
  // new group with Ada and Zed, whose chat opens here.
  Account zed;
  ASSERT_NO_FATAL_FAILURE(account_made("Zed Quinn", &zed));
  ASSERT_NO_FATAL_FAILURE(contact_added(zed));
  std::string group;
  ASSERT_NO_FATAL_FAILURE(group_made({ada_user(), zed.user}, "Trip " + std::to_string(std::random_device{}() % 100000), &group));
  const std::string zed_device = zed.device;
  // A line from here reaches both of them.
  const std::string words = "Hello both " + std::to_string(std::random_device{}() % 100000);
  auto typed = host_->driver().eval_until(R"JS(
const f = document.getElementById('compose-text');
if (!f) return null;
f.focus();
f.value = )JS" + js_text(words) + R"JS(;
f.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: 'x' }));
const send = document.getElementById('compose-send');
if (!send || send.disabled) return null;
send.click();
return true;
)JS",
                                          20s, 300ms);
  ASSERT_TRUE(typed.ok && typed.value == true) << typed.error;
  for (const std::string& device : {ada_, zed_device}) {
    bool got = false;
    json history;
    for (const auto until = Clock::now() + 90s; !got && Clock::now() < until; std::this_thread::sleep_for(300ms)) {
      service_->control("POST", "/_test/sim/" + device + "/step", json::object());
      history = service_->control("GET", "/_test/sim/" + device + "/history");
      if (!history.is_object() || !history["messages"].is_array()) continue;
      for (const auto& r : history["messages"]) {
        got = got || (r.is_object() && r.value("conversationId", "") == group && r.value("text", "") == words);
      }
    }
    EXPECT_TRUE(got) << "the line did not reach " << device << " in the group within 90 s";
  }
}

TEST_F(MediaPage, AGroupIsRenamedGrowsGetsAnAdminLosesAMemberAndIsLeftFromItsPage) {
  // A group made here with Ada and Zed; Yan, another contact, is not in it yet.
  Account zed, yan;
  ASSERT_NO_FATAL_FAILURE(account_made("Zed Quinn", &zed));
  ASSERT_NO_FATAL_FAILURE(account_made("Yan Ortiz", &yan));
  ASSERT_NO_FATAL_FAILURE(contact_added(zed));
  ASSERT_NO_FATAL_FAILURE(contact_added(yan));
  const std::string ada = ada_user();
  const std::string sam = melvok_test::sim_world(*service_)["people"]["sam"]["userId"].get<std::string>();
  std::string group;
  const std::string n = std::to_string(std::random_device{}() % 100000);
  ASSERT_NO_FATAL_FAILURE(group_made({ada, zed.user}, "Trip " + n, &group));

  // Each change is made once through the group's page, opened from the chat's title; then
  // what the page and the chat show of it is waited for.
  const auto act = [&](const std::string& step, const std::string& body) {
    return host_->driver().eval_until("if (window.__e2eDone === " + js_text(step) + R"JS() return true;
const page = document.querySelector('#group-page[open]');
if (!page || page.dataset.conversation !== )JS" + js_text(group) + R"JS() {
  const b = document.querySelector('#chat-title .chat-title-button');
  if (b && !document.querySelector('dialog[open]')) b.click();
  return null;
}
if (page.querySelector('.group-loading')) return null;
const done = () => { window.__e2eDone = )JS" + js_text(step) + R"JS(; return true; };
)JS" + body,
                                      30s, 300ms);
  };
  const auto shown = [&](const std::string& body) { return host_->driver().eval_until(body, 60s, 300ms); };
  const std::string state = R"JS(
const page = document.querySelector('#group-page[open]');
const notices = Array.from(document.querySelectorAll('#thread .msg-notice')).map((e) => e.textContent);
const members = page ? Array.from(page.querySelectorAll('.group-member')).map((r) => ({
  id: r.dataset.id, admin: !!r.querySelector('.member-admin') })) : [];
const status = page ? page.querySelector('.status').textContent : '';
)JS";
  const auto what = [&]() { return host_->driver().eval(state + "return { notices, members, status };").value.dump(); };
  const auto has = [](const std::string& id, bool admin) {
    return "members.some((m) => m.id === " + js_text(id) + " && m.admin === " + (admin ? "true" : "false") + ")";
  };

  // Rename: the pen, the new name, Save name; the page and the chat's title take it.
  const std::string renamed = "Trip renamed " + n;
  auto step = act("rename", R"JS(
const edit = page.querySelector('.group-name-input');
if (!edit) { const pen = page.querySelector('.group-rename'); if (pen) pen.click(); return null; }
edit.value = )JS" + js_text(renamed) + R"JS(;
edit.dispatchEvent(new InputEvent('input', { bubbles: true }));
page.querySelector('.group-name-save').click();
return done();
)JS");
  ASSERT_TRUE(step.ok && step.value == true) << "the group could not be renamed from its page (" << step.error << ")";
  auto seen = shown(state + "return page && page.querySelector('.group-title').textContent === " + js_text(renamed) +
                    " && document.getElementById('chat-title').textContent.includes(" + js_text(renamed) + ");");
  ASSERT_TRUE(seen.ok && seen.value == true) << "the new name did not show (" << seen.error << "): " << what();

  // Add people: Yan ticked, Add to group.
  step = act("add", R"JS(
const sheet = document.querySelector('#group-add[open]');
if (!sheet) { const b = page.querySelector('.group-add'); if (b) b.click(); return null; }
const box = sheet.querySelector('input[data-user=)JS" + js_text(yan.user) + R"JS(]');
if (!box) return null;
if (!box.checked) box.click();
const add = sheet.querySelector('[data-add]');
if (add.disabled) return null;
add.click();
return done();
)JS");
  ASSERT_TRUE(step.ok && step.value == true) << "Yan could not be added from the group's page (" << step.error << ")";
  seen = shown(state + "return " + has(yan.user, false) + " && notices.includes('You added Yan Ortiz');");
  EXPECT_TRUE(seen.ok && seen.value == true) << "Yan's coming in did not show (" << seen.error << "): " << what();

  // Zed made an admin from the menu of Zed's row.
  step = act("admin", R"JS(
const menu = document.querySelector('#group-member-menu[open]');
if (!menu) {
  const more = page.querySelector('.group-member[data-id=)JS" + js_text(zed.user) + R"JS(] .member-more');
  if (more) more.click();
  return null;
}
menu.querySelector('[data-action="admin"]').click();
return done();
)JS");
  ASSERT_TRUE(step.ok && step.value == true) << "Zed could not be made an admin (" << step.error << ")";
  seen = shown(state + "return " + has(zed.user, true) + " && notices.includes('You made Zed Quinn an admin');");
  EXPECT_TRUE(seen.ok && seen.value == true) << "Zed's being an admin did not show (" << seen.error << "): " << what();

  // Yan removed from the menu of Yan's row, after its question.
  step = act("remove", R"JS(
const ask = document.querySelector('#group-remove-ask[open]');
if (ask) { ask.querySelector('[data-yes]').click(); return done(); }
const menu = document.querySelector('#group-member-menu[open]');
if (menu) { menu.querySelector('[data-action="remove"]').click(); return null; }
const more = page.querySelector('.group-member[data-id=)JS" + js_text(yan.user) + R"JS(] .member-more');
if (more) more.click();
return null;
)JS");
  ASSERT_TRUE(step.ok && step.value == true) << "Yan could not be removed (" << step.error << ")";
  seen = shown(state + "return members.length === 3 && !members.some((m) => m.id === " + js_text(yan.user) +
               ") && notices.includes('You removed Yan Ortiz');");
  EXPECT_TRUE(seen.ok && seen.value == true) << "Yan's going did not show (" << seen.error << "): " << what();

  // Leave group, after its question: the group goes from here.
  step = act("leave", R"JS(
const ask = document.querySelector('#group-leave-ask[open]');
if (ask) { ask.querySelector('[data-yes]').click(); return done(); }
const leave = page.querySelector('.group-leave');
if (leave) leave.click();
return null;
)JS");
  ASSERT_TRUE(step.ok && step.value == true) << "the group could not be left (" << step.error << ")";
  seen = shown("const c = Melvok.chat.current(); const list = Melvok.app.region('list');"
               "return (!c || c.id !== " + js_text(group) + ") && !document.querySelector('#group-page[open]') && !!list &&"
               " !Array.from(list.querySelectorAll('[role=\"option\"]')).some((r) => (r.textContent || '').includes(" +
               js_text(renamed) + "));");
  EXPECT_TRUE(seen.ok && seen.value == true) << "the group did not go from here after leaving (" << seen.error << "): " << what();

  // Ada's phone saw all of it: the new name, Yan added, Zed made an admin, Yan removed, and
  // this account leaving.
  const auto changes = [&](const json& history) {
    std::vector<std::string> out;
    for (const auto& c : history.value("conversations", json::array())) {
      if (c.is_object() && c.value("id", "") == group) out.push_back("title " + c.value("title", ""));
    }
    for (const auto& r : history.value("messages", json::array())) {
      if (!r.is_object() || r.value("conversationId", "") != group || r.value("status", "") != "members") continue;
      const json change = json::parse(r.value("text", ""), nullptr, false);
      if (!change.is_object()) continue;
      std::string line = change.value("op", "") + " by " + (r.value("senderUserId", "") == sam ? "sam" : "other");
      for (const auto& u : change.value("users", json::array())) {
        const std::string id = u.is_string() ? u.get<std::string>() : "";
        line += id == yan.user ? " yan" : id == zed.user ? " zed" : id == sam ? " sam" : " other";
      }
      out.push_back(line);
    }
    return out;
  };
  const std::vector<std::string> wanted{"title " + renamed, "add by sam yan", "admin by sam zed", "remove by sam yan",
                                        "leave by sam"};
  const auto all_seen = [&](const json& history) {
    const auto got = changes(history);
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
      return std::any_of(got.begin(), got.end(), [&](const std::string& g) { return g.starts_with(w); });
    });
  };
  const json history = phone_until(ada_, all_seen, 90s);
  EXPECT_TRUE(all_seen(history)) << "Ada's phone saw: " << json(changes(history)).dump();
}

}  // namespace
