// `place_send` on a computer linked to Sam's simulated phone, into a chat of two with Ada's
// simulated phone: the location message Ada's device opens carries the place with six
// decimals and the trimmed, cut note; a text without a place and a chat that takes no
// messages send nothing.
#include <gtest/gtest.h>

#include "chat/records.hpp"
#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

class PlaceSend : public ::testing::Test {
 protected:
  void SetUp() override {
    sam_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    ada_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    direct_ = rig_.sim(sam_["deviceId"], "chats", {{"kind", "direct"}, {"memberIds", {ada_["userId"]}}})["id"];
    pc_ = &rig_.add_linked("pc", sam_["deviceId"]);
    rig_.sim(ada_["deviceId"], "step");
  }

  md::testing::Outcome send(const std::string& chat, const std::string& text, const std::string& note) {
    return pc_->call("place_send", json{{"conversation", chat}, {"text", text}, {"note", note}}.dump());
  }

  // The location messages Ada's device has filed for the chat, oldest first: {geo, text}.
  std::vector<json> ada_places() {
    rig_.sim(ada_["deviceId"], "step");
    const json h = rig_.service().control("GET", "/_test/sim/" + ada_["deviceId"].get<std::string>() + "/history");
    std::vector<json> out;
    for (const json& r : md::chat::records_of(md::chat::object_get(h, "messages"))) {
      if (md::chat::text_or(r, "conversationId") != direct_ || md::chat::text_or(r, "geo").empty()) continue;
      out.push_back(json{{"geo", r["geo"]}, {"text", md::chat::text_or(r, "text")}});
    }
    return out;
  }

  md::testing::Rig rig_;
  json sam_, ada_;
  std::string direct_;
  md::testing::Instance* pc_ = nullptr;
};

TEST_F(PlaceSend, AdaGetsThePlaceWithTheTrimmedCutNote) {
  std::string long_note;
  for (int i = 0; i < 250; ++i) long_note += "é";
  const std::string kept = long_note.substr(0, 400);  // 200 characters of two bytes

  struct Row {
    std::string text, note, geo, sent_note;
  };
  const Row rows[] = {
      {"59.437, 24.7536", "  Cafe  ", "59.437000,24.753600,,p", "Cafe"},
      {"(-33.8688, 151.2093)", long_note, "-33.868800,151.209300,,p", kept},
      {"Dinner https://maps.app.goo.gl/Short https://www.openstreetmap.org/#map=15/-1.250/-2.500", "",
       "-1.250000,-2.500000,,p", ""},
  };
  for (const Row& r : rows) {
    const auto out = send(direct_, r.text, r.note);
    EXPECT_TRUE(out.ok()) << r.text << ": " << out.body;
    EXPECT_EQ(out.body, "null");
  }
  const std::vector<json> got = ada_places();
  ASSERT_EQ(got.size(), std::size(rows)) << json(got).dump();
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]["geo"], rows[i].geo);
    EXPECT_EQ(got[i]["text"], rows[i].sent_note);
  }
}

TEST_F(PlaceSend, NoPlaceAndRefusedChatsSendNothing) {
  EXPECT_EQ(send(direct_, "https://maps.app.goo.gl/AbCd", "").error(), "no_place");
  EXPECT_EQ(send(direct_, "Cafe 59.43, 24.75", "").error(), "no_place");
  EXPECT_EQ(send("9d1f2e3d-0000-4000-8000-0000000000aa", "59.437, 24.753", "").error(), "not_in_chat_yet");
  EXPECT_TRUE(ada_places().empty());
}

}  // namespace
