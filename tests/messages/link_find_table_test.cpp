// The link rule against the table the page's own copy of it is tested with
// (tests/fixtures/page/link_find.json), so the page links exactly what the backend previews.
// A text or link is a string, or a list of pieces: a string, or [unit, times] for a long run.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "messages/sending/link_find.hpp"

namespace melvok_desktop::messages {
namespace {

std::string joined(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  std::string out;
  for (const auto& piece : v) {
    if (piece.is_string()) {
      out += piece.get<std::string>();
    } else {
      const std::string unit = piece.at(0).get<std::string>();
      for (int i = 0, n = piece.at(1).get<int>(); i < n; ++i) out += unit;
    }
  }
  return out;
}

TEST(LinkFind, SharedTable) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/link_find.json");
  ASSERT_TRUE(in) << "tests/fixtures/page/link_find.json";
  const auto table = nlohmann::json::parse(in);
  const auto& cases = table.at("cases");
  ASSERT_GT(cases.size(), 40u);
  for (const auto& c : cases) {
    const std::string text = joined(c.at("text"));
    const std::optional<std::string> want =
        c.at("link").is_null() ? std::nullopt : std::optional<std::string>(joined(c.at("link")));
    EXPECT_EQ(link_find(text), want) << c.at("why").get<std::string>();
  }
}

}  // namespace
}  // namespace melvok_desktop::messages
