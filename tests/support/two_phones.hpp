#pragma once
// Two accounts on the development service, each with its simulated phone, and the chat of two
// between them (made by the first phone). A test links computers to either phone as it needs
// them: each computer is a program backend of the instance rig, linked through the phone, with
// the phone's hand-over step taken and two sync rounds run.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/instance_rig.hpp"

namespace melvok_desktop::testing {

class TwoPhones : public ::testing::Test {
 protected:
  TwoPhones(std::string first_name, std::string second_name)
      : first_name_(std::move(first_name)), second_name_(std::move(second_name)) {}

  void SetUp() override {
    first_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", first_name_}});
    second_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", second_name_}});
    direct_ = sim(first_, "chats", {{"kind", "direct"}, {"memberIds", {second_["userId"]}}})["id"];
  }

  // A step of the phone's simulation: POST /_test/sim/{its device}/{what}.
  nlohmann::json sim(const nlohmann::json& phone, const std::string& what, const nlohmann::json& body) {
    return rig_.sim(phone["deviceId"], what, body);
  }

  Instance& linked(const std::string& name, const nlohmann::json& phone) { return rig_.add_linked(name, phone["deviceId"]); }

  static void rounds(Instance& pc, int n) { testing::rounds(pc, n); }

  Rig rig_;
  std::string first_name_, second_name_;
  nlohmann::json first_, second_;  // each phone's account: userId, deviceId, ...
  std::string direct_;
};

}  // namespace melvok_desktop::testing
