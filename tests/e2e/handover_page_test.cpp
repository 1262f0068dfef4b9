// The hand-over of the chats through the page of the real program: a computer linked to Sam's
// phone hears that a new device of Sam's waits for the chats, the person presses Send, chooses
// a picture of the new device's code, and sends with the lock code. With the app lock off the
// sheet says to turn it on first; with it on and its code, the sheet shows the six digits and
// the end, and the new device opens the same history this computer keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "e2e/linked.hpp"
#include "link/link_text.hpp"
#include "messages/history_file.hpp"
#include "people/qr/qr.hpp"
#include "people/qr_picture.hpp"
#include "service/devservice_process.hpp"
#include "shell/keystore.hpp"

namespace fs = std::filesystem;
namespace md = melvok_desktop;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Draws the grey picture (Base64 in `luma`) on a canvas and chooses it in the open scanner,
// as the person does with its picture button.
std::string choose_picture(const melvok_test::GreyPicture& picture) {
  const json args{{"w", picture.width}, {"h", picture.height}, {"luma", md::link::base64_text(picture.luma)}};
  return "const a = " + args.dump() + R"JS(;
const input = document.querySelector('#scan .scan-file');
if (!input) return 'no scanner';
const grey = Uint8Array.from(atob(a.luma), (c) => c.charCodeAt(0));
const canvas = document.createElement('canvas');
canvas.width = a.w; canvas.height = a.h;
const g = canvas.getContext('2d');
const img = g.createImageData(a.w, a.h);
for (let i = 0; i < grey.length; i += 1) {
  img.data[i * 4] = grey[i]; img.data[i * 4 + 1] = grey[i]; img.data[i * 4 + 2] = grey[i]; img.data[i * 4 + 3] = 255;
}
g.putImageData(img, 0, 0);
const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
const dt = new DataTransfer();
dt.items.add(new File([blob], 'code.png', { type: 'image/png' }));
input.files = dt.files;
input.dispatchEvent(new Event('change'));
return 'chosen';
)JS";
}

std::string click(const std::string& selector) {
  return "const b = document.querySelector(" + json(selector).dump() + "); if (!b) return false; b.click(); return true;";
}

std::string text_of(const std::string& selector) {
  return "const n = document.querySelector(" + json(selector).dump() + "); return n ? n.textContent : null;";
}

}  // namespace

TEST(HostHandOver, AWaitingDeviceGetsTheChatsOnceTheLockIsOnAndItsCodeIsGiven) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
  melvok_test::DevService service({}, 2, {"--sim"});
  service.use();
  const json world = melvok_test::sim_world(service);
  ASSERT_TRUE(world.is_object()) << "the service with --sim wrote no sim.json";
  const std::string phone = world["people"]["sam"]["deviceId"].get<std::string>();
  const std::string sam = world["people"]["sam"].value("userId", "");
  ASSERT_FALSE(sam.empty()) << world["people"]["sam"].dump();

  melvok_test::PrivateSession session;
  melvok_test::Host host(session, service);
  ASSERT_EQ(melvok_test::link_through_page(host, service, phone, "handover"), "") << host.log_tail();
  auto& driver = host.driver();
  // The service tells the devices whose live line is up.
  ASSERT_EQ(driver.eval_until("return window.Melvok.app.online === true;", 30s).value, true)
      << "the live line did not come up; the host's log:\n" << host.log_tail();

  // A new device of Sam's asks for the chats; the page's bar says so.
  const std::string tablet = service.control("POST", "/_test/sim/devices", {{"userId", sam}, {"name", "Tablet"}})["deviceId"];
  const json asked = service.control("POST", "/_test/sim/" + tablet + "/handover", {{"name", "Sam's <Tablet>"}, {"platform", "Android"}});
  ASSERT_TRUE(asked.contains("qr")) << asked.dump();
  ASSERT_EQ(driver.eval_until("return !!document.getElementById('handover-bar');", 30s).value, true)
      << "no bar for the waiting device; the host's log:\n" << host.log_tail();
  EXPECT_EQ(driver.eval(text_of("#handover-bar .handover-bar-name")).value, "Sam's <Tablet>");
  ASSERT_EQ(driver.eval(click("#handover-send")).value, true);
  ASSERT_EQ(driver.eval_until(click("#handover-scan"), 10s).value, true);
  ASSERT_EQ(driver.eval_until("return !!document.querySelector('#scan .scan-file');", 10s).value, true);

  // The code, from a picture of the new device's screen.
  auto rows = md::people::qr_rows(asked["qr"].get<std::string>());
  ASSERT_TRUE(rows);
  EXPECT_EQ(driver.eval(choose_picture(melvok_test::qr_picture(*rows, 4))).value, "chosen");
  ASSERT_EQ(driver.eval_until("return !!document.getElementById('handover-code');", 20s).value, true)
      << "the code was not read: " << driver.eval(text_of("#scan .scan-status")).value.dump();
  EXPECT_EQ(driver.eval(text_of(".handover-device-name")).value, "Sam's <Tablet>");

  // The lock is off: the sheet says to turn it on, and the device gets nothing.
  ASSERT_EQ(driver.eval(click("#handover-go")).value, true);
  const auto refused = driver.eval_until(
      "const n = document.querySelector('.handover-why'); return n && !n.hidden ? n.textContent : null;", 15s);
  EXPECT_EQ(refused.value, "Turn on the app lock first.");
  EXPECT_NE(service.control("GET", "/_test/sim/" + tablet + "/handover")["state"], "opened");

  // The lock turned on with a code, as its settings do; then the hand-over with that code.
  const auto set = driver.eval(
      "const b = window.Melvok.bridge; await b.call('lock_code', { code: '2468' });"
      "await b.call('lock_set', { on: true, after: null, current: null }); return true;");
  ASSERT_TRUE(set.ok) << set.error;
  ASSERT_TRUE(driver.eval("const f = document.getElementById('handover-code'); f.value = '2468'; return true;").ok);
  ASSERT_EQ(driver.eval(click("#handover-go")).value, true);
  const auto digits = driver.eval_until(text_of("#handover-digits"), 60s);
  ASSERT_TRUE(digits.ok && digits.value.is_string()) << "no digits shown: " << driver.eval(text_of(".handover-body")).value.dump();
  const auto done = driver.eval_until(
      "const n = document.getElementById('handover-stage'); return n && n.textContent === 'Your chats were sent.';", 60s);
  ASSERT_EQ(done.value, true) << driver.eval(text_of(".handover-body")).value.dump();

  const json opened = service.control("GET", "/_test/sim/" + tablet + "/handover");
  ASSERT_EQ(opened["state"], "opened") << opened.dump().substr(0, 300);
  EXPECT_EQ(opened["digits"], digits.value) << "both devices show the same six digits";

  // The history this computer keeps, read with its keys on the session's keyring.
  setenv("DBUS_SESSION_BUS_ADDRESS", session.bus_address().c_str(), 1);
  const md::DataLayout layout(session.data_home() / "com.melvok.desktop");
  auto ours = md::messages::history_load(layout, md::system_key_store());
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(opened["history"], *ours);
  EXPECT_TRUE(driver.page_events().empty()) << driver.page_events().dump();
}
