// The call, notice and place sentences against the table the page's back-translation is
// tested with (tests/fixtures/page/row_texts.json): every sentence listed there is exactly
// what the backend writes for that record, so the page has a template for each of them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "messages/sending/row_texts.hpp"

namespace melvok_desktop::messages {
namespace {

nlohmann::json page_table() {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/row_texts.json");
  return in ? nlohmann::json::parse(in) : nlohmann::json();
}

TEST(RowTextsForThePage, EverySentenceOfTheTable) {
  const auto table = page_table();
  ASSERT_TRUE(table.is_object()) << "tests/fixtures/page/row_texts.json";
  chat::History history = nlohmann::json::object();
  history["users"] = table.at("users");
  const std::string own = table.at("own");
  ASSERT_GT(table.at("cases").size(), 100u);
  for (const auto& c : table.at("cases")) {
    const std::string status = c.at("status");
    const std::string text = c.at("text");
    const bool outgoing = c.at("outgoing");
    const std::string why = status + " " + text + " " + c.at("sender").get<std::string>();
    if (c.at("kind") == "call") {
      EXPECT_EQ(call_text(history, status, text, outgoing, c.at("group")).text, c.at("shows").get<std::string>()) << why;
      continue;
    }
    const auto shown = notice_text(history, status, text, outgoing, c.at("sender").get<std::string>(), own);
    if (c.at("shows").is_null()) {
      EXPECT_FALSE(shown.has_value()) << why;
    } else {
      ASSERT_TRUE(shown.has_value()) << why;
      EXPECT_EQ(*shown, c.at("shows").get<std::string>()) << why;
    }
  }
  for (const auto& p : table.at("places")) {
    const std::string geo = p.at("geo");
    const double latitude = std::stod(geo.substr(0, geo.find(',')));
    const std::string rest = geo.substr(geo.find(',') + 1);
    const double longitude = std::stod(rest.substr(0, rest.find(',')));
    EXPECT_EQ(place_text(geo, latitude, longitude).how, p.at("how").get<std::string>()) << geo;
  }
}

}  // namespace
}  // namespace melvok_desktop::messages
