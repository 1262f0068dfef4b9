/*
 * Links a host's program to the simulated phone and asks the development service what came of it.
 * Linking runs in a fixed order: the QR text read from the host goes to the service as the phone's
 * scan, the digits on the page are compared with the scan's answer, Enter confirms them, and the
 * chat list is polled. Separately, a token picked out of the service's recorded requests
 * authorizes the query that counts a user's devices in a chat.
 */
#include "e2e/linked.hpp"

#include <fstream>
#include <thread>

#include "service/http_client.hpp"

namespace melvok_test {

namespace md = melvok_desktop;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whitespace is stripped from the digits so that spacing on the page cannot upset the comparison
// with the scan's answer.
const char* const kLinkReady = R"JS(
const root = document.getElementById('link');
if (!root || root.dataset.stage !== 'ready') return null;
const digits = document.getElementById('link-digits');
const confirm = document.getElementById('link-confirm');
return { digits: (digits ? digits.textContent : '').replace(/\s+/g, ''),
         focused: !!confirm && document.activeElement === confirm };
)JS";

namespace {

// Whether the chat list shows a row with each of `names`; the rows' texts as `shown`.
constexpr const char* kListed = R"JS(
const M = window.Melvok;
const list = M && M.app && typeof M.app.region === 'function' ? M.app.region('list') : null;
if (!list) return null;
return Array.from(list.querySelectorAll('[role="option"]')).map((row) => row.textContent || '');
)JS";

bool ends_with(const std::string& text, const std::string& tail) {
  // The size check must come first: with a shorter text the unsigned subtraction would wrap and
  // compare would throw.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

json sim_world(const DevService& service) {
  std::ifstream in(service.dir() / "sim.json");
  // Parsing with exceptions off turns a missing or malformed file into a discarded value instead
  // of a throw.
  return json::parse(in, nullptr, false);
}

std::string program_token(const DevService& service) {
  std::string token;
  // No break on a match: the last upload in the list that carries a bearer token wins.
  for (const auto& r : service.requests()) {
    const std::string path = r.value("path", "");
    if (r.value("method", "") != "POST" || !ends_with(path, "/mls/key-packages")) continue;
    const std::string auth = r["headers"].value("authorization", "");
    if (auth.starts_with("Bearer ")) token = auth.substr(7);
  }
  return token;
}

int other_devices(const DevService& service, const std::string& token, const std::string& chat,
                  const std::string& user, const std::string& phone) {
  md::service::HttpRequest request;
  request.method = "GET";
  request.url = service.origin() + "/api/v1/conversations/" + chat + "/mls/state";
  request.time_limit = std::chrono::seconds(20);
  request.headers.push_back({"authorization", "Bearer " + token});
  auto answer = md::service::api_agent()->send(request);
  // A failed request also counts as 0, so callers cannot tell it from a group without other
  // devices.
  if (!answer || answer->status != 200) return 0;
  const json state = json::parse(answer->body, nullptr, false);
  if (!state.is_object() || !state["devices"].is_array()) return 0;
  int n = 0;
  // With user S and phone P, the devices S/P, S/D and A/E count as 1: only S/D passes both tests.
  for (const auto& d : state["devices"]) n += d.value("userId", "") == user && d.value("deviceId", "") != phone ? 1 : 0;
  return n;
}

int other_devices_until(const DevService& service, const std::string& token, const std::string& chat,
                        const std::string& user, const std::string& phone, int count, std::chrono::milliseconds limit) {
  int n = 0;
  // The deadline is checked after each query, so even a zero limit asks once, and a slow request
  // can overrun the limit.
  for (const auto until = Clock::now() + limit;;) {
    n = other_devices(service, token, chat, user, phone);
    if (n >= count || Clock::now() >= until) return n;
    std::this_thread::sleep_for(250ms);
  }
}

std::string confirm_digits(Host& host) {
  // Each of the four presses gets 5 s to take effect; a key that cannot be sent ends the attempt
  // at once.
  for (int press = 0; press < 4; ++press) {
    std::string why;
    if (!host.keys({"Return"}, &why)) return why;
    auto left = host.driver().eval_until("const r = document.getElementById('link'); return !r || r.dataset.stage !== 'ready';", 5s);
    if (left.ok && left.value == true) return "";
  }
  return "Enter on the digits never confirmed them";
}

std::string link_through_page(Host& host, const DevService& service, const std::string& phone, const std::string& name,
                              const std::string& other) {
  auto text = host.qr_text(40s, artifact_dir() / (name + "_link_last_shot.png"));
  if (!text) return name + " showed no readable QR code; its log:\n" + host.log_tail();
  const json scanned = service.control("POST", "/_test/sim/" + phone + "/scan", {{"qr", *text}});
  auto shown = host.driver().eval_until(kLinkReady, 20s);
  if (!shown.ok || !shown.value.is_object()) return name + " never showed the digits (" + shown.error + ")";
  if (shown.value.value("digits", "") != scanned.value("digits", "")) {
    return name + " shows the digits " + shown.value.value("digits", "") + ", the phone " + scanned.dump();
  }
  if (std::string why = confirm_digits(host); !why.empty()) return name + ": " + why;
  std::string last;
  // The pause sits in the loop header so that the continue below also waits before the next try.
  for (const auto until = Clock::now() + 90s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
    auto a = host.driver().eval(kListed);
    if (!a.ok || !a.value.is_array()) continue;
    bool direct = false, group = false;
    // Cleared only after a good reading, so a failed one leaves the latest known rows for the
    // error message.
    last.clear();
    for (const auto& row : a.value) {
      const std::string t = row.is_string() ? row.get<std::string>() : "";
      direct = direct || t.find(other) != std::string::npos;
      group = group || t.find("Test group") != std::string::npos;
      last += "  " + t + "\n";
    }
    // Both chats must appear in the same reading, since the flags start afresh each round.
    if (direct && group) return "";
  }
  return name + "'s list did not come to show the demo chats within 90 s; it shows:\n" + last + "its log:\n" +
         host.log_tail();
}

}  // namespace melvok_test
