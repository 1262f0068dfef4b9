#pragma once
// What the walkie-talkie's tests share: the calls record, a runtime for the channel's
// session, the scripted connector installed as the process's, and join steps whose answers
// the test sets.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "calls/calls.hpp"
#include "calls/radio.hpp"
#include "calls/radio_session.hpp"
#include "calls/radio_slot.hpp"
#include "radio_test_room.hpp"
#include "support/waiting.hpp"

namespace radio_test {

namespace mc = melvok_desktop::calls;
namespace md = melvok_desktop;
using namespace std::chrono_literals;

inline constexpr const char* kChat = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kOtherChat = "99999999-2222-4333-8444-555555555555";
inline constexpr const char* kKey = "k3y0fTheChannelInBase64xxxxxxxxxxxxxxxxxxx=";

// The frame key a key provider stretches from the key text at index 0.
inline std::optional<std::vector<std::uint8_t>> frame_key_of(std::string_view text) {
  rtc::KeyProvider keys;
  keys.set_shared_key(0, text);
  return keys.frame_key(0);
}

class Steps final : public mc::RadioJoinSteps {
 public:
  md::Status allowed_answer;
  md::Result<md::service::ApiAnswer> chat_answer = md::service::ApiAnswer{200, nlohmann::json::object()};
  md::Result<mc::RoomPass> pass_answer = mc::RoomPass{"wss://127.0.0.1:1/rtc", "token-of-the-room", kKey, "ptt-x"};
  bool clear = true;
  md::Runtime* runtime = nullptr;  // none: the session is not started, only noted
  std::vector<mc::RadioSessionStart> started;
  std::vector<std::string> asked;  // the chats of the GETs

  md::Status allowed(const std::string&) override { return allowed_answer; }
  md::Result<md::service::ApiAnswer> chat_get(const std::string& chat) override {
    asked.push_back(chat);
    return chat_answer;
  }
  std::string user_id() override { return "me"; }
  md::Result<mc::RoomPass> pass(const std::string&) override { return pass_answer; }
  bool group_check(const std::string&) override { return clear; }
  void session_start(mc::RadioSessionStart start) override {
    started.push_back(start);
    if (runtime) mc::radio_session_spawn(*runtime, std::move(start));
  }
};

class RadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connector = std::make_shared<ScriptConnector>("me.desk");
    rtc::connector_install(connector);
    steps.runtime = &runtime;
  }
  void TearDown() override {
    // The session ends with its room; wait so that it does not outlive the runtime's users.
    for (std::size_t i = 0; i < connector->room_count(); ++i) connector->room(i)->close();
    melvok_test::wait_until([&] {
      std::lock_guard lock(calls.shared->mutex);
      return !calls.shared->radio || !calls.shared->radio->open;
    });
    rtc::connector_install(nullptr);
  }

  // Joins the chat and waits until its session opened the room; gives the room.
  std::shared_ptr<ScriptRoom> open(const std::string& chat = kChat) {
    const md::Status joined = mc::radio_join_run(calls, chat, steps);
    EXPECT_TRUE(joined.has_value()) << joined.error();
    const bool opened = melvok_test::wait_until([&] {
      std::lock_guard lock(calls.shared->mutex);
      return calls.shared->radio && calls.shared->radio->open;
    });
    EXPECT_TRUE(opened);
    return connector->room(connector->room_count() - 1);
  }

  // Reads the slot under the lock.
  template <class F>
  auto slot(F f) {
    std::lock_guard lock(calls.shared->mutex);
    return f(calls.shared->radio);
  }
  bool talking() {
    return slot([](auto& s) { return s && s->talking; });
  }
  bool busy() {
    return slot([](auto& s) { return s && s->busy; });
  }

  // Waits until the room holds `n` sent data packets.
  bool sent_count(const std::shared_ptr<ScriptRoom>& room, std::size_t n) {
    return melvok_test::wait_until([&] { return room->sent().size() >= n; });
  }

  mc::Calls calls;
  md::Runtime& runtime = md::runtime();
  std::shared_ptr<ScriptConnector> connector;
  Steps steps;
  std::vector<std::string> announced;
  mc::RadioAnnounce announce = [this](const std::string& chat) { announced.push_back(chat); };
};

}  // namespace radio_test
