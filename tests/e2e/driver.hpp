#pragma once
// The driver socket of the end-to-end host (host_main.cpp): the program's own start-up with a
// UNIX socket beside it through which a test looks into the pages of its windows.
//
// One request a line, one answer a line, both JSON objects:
//   {"eval": BODY}  runs BODY as the body of an async function in the main window's page
//                   (`return` gives the value, `await` may be used) and answers
//                   {"value": V} with the value as JSON (undefined reads as null), or
//                   {"error": TEXT} when it threw or the value is not JSON;
//   {"eval": BODY, "window": LABEL}  the same in the page of the window labelled LABEL
//                   ("call", "callmini", "callshare"); {"error": "no LABEL window"} while it
//                   does not exist;
//   {"close": LABEL} asks that window to close as its close button does (the program's window
//                   rules may hide it instead) and answers {"closed": LABEL};
//   {"shown": LABEL} {"exists": B, "visible": B} of that window;
//   {"shot": PATH}  writes a PNG of what the main window's web view shows to PATH and answers
//                   {"width": W, "height": H}, or {"error": TEXT}.
//   {"sound": MS}   what the null sound backend's speaker was given in the last MS (1..3000)
//                   milliseconds: {hz (the dominant frequency, 0 for silence), rms, samples,
//                   heard (samples in all), playing, capturing}; an error when the host was
//                   started without MELVOK_E2E_TONE_HZ (its microphone's tone);
//   {"calls": true} the calls record, read only: {call: null or {chat, callId, phase,
//                   encrypted, muted, outgoing, people, inRoom, sharing, remote: [{identity,
//                   publications: [{sid, name, kind, source, muted, subscribed}]}]},
//                   pictures: {KEY: {w, h, n, magic, fileW, fileH, size}} (the
//                   last four from the BMP file's own header), lastEndReason, ended (calls not yet recorded),
//                   radio: null or {conversation, open, talking, ownClaim, claims: {IDENTITY:
//                   MS}}, radioRemote: null or the walkie-talkie room's participants as
//                   `remote`}.
// Anything else answers {"error": TEXT}. Before the main window exists every request answers
// {"error": "no main window"}.
//
// The host also records, in every page the main window loads, each security policy violation,
// uncaught error and unhandled rejection; the page reads them as `__melvokE2e.events()` (kept
// over reloads of the same window). Its web views have WebKit's mock camera and microphone
// switched on (the test desktop has neither), which the program itself never does.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace melvok_test {

// What the host answered: `ok` with `value`, or the host's or page's `error`.
struct DriverAnswer {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

class Driver {
 public:
  // Connects to the host's socket, trying until `limit` (the host makes it while starting).
  static std::optional<Driver> connect(const std::filesystem::path& socket, std::chrono::milliseconds limit);

  Driver(Driver&& other) noexcept;
  Driver& operator=(Driver&& other) noexcept;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver();

  DriverAnswer eval(const std::string& body);
  // `body` in the page of the window labelled `window`.
  DriverAnswer eval_in(const std::string& window, const std::string& body);
  DriverAnswer close(const std::string& window);
  DriverAnswer shown(const std::string& window);
  DriverAnswer shot(const std::filesystem::path& png);
  DriverAnswer sound(int ms);
  DriverAnswer calls();

  // Evaluates `body` every `every` until its value is neither null, false, 0 nor "", or
  // `limit` passed; gives the last answer.
  DriverAnswer eval_until(const std::string& body, std::chrono::milliseconds limit,
                          std::chrono::milliseconds every = std::chrono::milliseconds(100));
  // The same in the page of the window labelled `window` (a window not there yet reads as
  // not done).
  DriverAnswer eval_in_until(const std::string& window, const std::string& body, std::chrono::milliseconds limit,
                             std::chrono::milliseconds every = std::chrono::milliseconds(100));

  // The events the host recorded in the page (violations, errors, rejections).
  nlohmann::json page_events();

 private:
  explicit Driver(int fd) : fd_(fd) {}
  DriverAnswer ask(const nlohmann::json& request);

  int fd_ = -1;
  std::string pending_;  // bytes read after the last answer's line
};

}  // namespace melvok_test
