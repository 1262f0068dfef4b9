#pragma once
// The fixture of the call tests between two real program instances: one development service
// with its simulated world and room relay, and two end-to-end hosts, each in a desktop session
// of its own (own bus and key store) with its own data folder. Host A is linked to Sam's
// simulated phone, host B to Ada's, so they are the two people of the direct chat between Sam
// and Ada; both have taken a message Ada's phone wrote after both were in the chat.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "service/devservice_process.hpp"

namespace melvok_test {

// A JavaScript string literal holding `text`.
std::string js_text(const std::string& text);

// A member of an answer, null when the answer is no object or lacks it.
nlohmann::json member(const nlohmann::json& j, const char* key);

// The publications of the remote participant whose identity is `user`'s in a calls answer's
// `remote` list (an empty array when it is not there).
nlohmann::json publications_of(const nlohmann::json& remote, const std::string& user);

class CallHosts : public ::testing::Test {
 protected:
  // What one host's side is made of: the parts of its session and the environment its host
  // starts with.
  struct Side {
    SessionParts parts;
    std::map<std::string, std::string> env;
  };

  // The tones the microphones of the null sound backend play when the tests give them.
  static constexpr double kToneA = 440;
  static constexpr double kToneB = 660;

  // `tag` names the hosts' links (`tag`_a and `tag`_b, as their last snapshots are kept).
  explicit CallHosts(std::string tag) : tag_(std::move(tag)) {}

  // The service, both sessions and hosts, both linked and holding the chat's newest epoch.
  // `prepare_b` runs on B's session before B's host starts.
  void start(const Side& a, const Side& b, const std::function<void(PrivateSession&)>& prepare_b = {});

  // Runs once both computers are in the chat, before Ada's phone writes.
  virtual void in_chat() {}

  // No page met a policy violation or a script error, and no host ended.
  void TearDown() override;

  // Runs a command through the page's bridge; the answer's value, or the error.
  DriverAnswer command(Host& host, const std::string& name, const nlohmann::json& args = nlohmann::json::object());

  // Asks `read` every 200 ms until `done` holds for its answer, up to `limit`; the last answer.
  static nlohmann::json until(const std::function<nlohmann::json()>& read,
                              const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds limit);

  // Reads the calls record of `host` until `done` holds for it, up to `limit`; the last read.
  nlohmann::json calls_until(Host& host, const std::function<bool(const nlohmann::json&)>& done,
                             std::chrono::milliseconds limit);

  // Measures the speaker of `host` over the last half second until `done` holds, up to `limit`.
  nlohmann::json sound_until(Host& host, const std::function<bool(const nlohmann::json&)>& done,
                             std::chrono::milliseconds limit);

  // Whether a calls record has a call in `phase`.
  static bool phase_is(const nlohmann::json& calls, const std::string& phase);

  // A measure of a speaker that carries the tone `hz`.
  static std::function<bool(const nlohmann::json&)> tone_near(double hz);

  // Starts a voice call at A and waits until B rings; the call id ("" when B did not ring).
  std::string ring_b();

  std::optional<DevService> service_;
  std::optional<PrivateSession> session_a_, session_b_;
  std::optional<Host> a_, b_;
  // The access token A's key packages went up with: it reads the chat's group (both people
  // are in it).
  std::string token_;
  std::string sam_phone_, sam_, ada_phone_, ada_, chat_;

 private:
  std::string tag_;
};

}  // namespace melvok_test
