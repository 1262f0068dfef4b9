// The body of a report about a person.
#include "people/reports.hpp"

#include <gtest/gtest.h>

namespace melvok_desktop::people {
namespace {

constexpr const char* kUser = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kChat = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(ReportBody, KeepsKnownReasonsWellFormedIdsAndTrimmedCutDetails) {
  std::string long_details(1500, 'x');
  std::string wide;  // 1000 characters of three bytes each
  for (int i = 0; i < 1000; ++i) wide += "\xE2\x82\xAC";
  const struct {
    std::string user, reason, details;
    std::optional<std::string> conversation;
    const char* body;  // nullptr: refused
  } cases[] = {
      {kUser, "spam", "", std::nullopt, R"({"userId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","reason":"spam"})"},
      {kUser, "other", " \n\t ", kChat,
       R"({"userId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","reason":"other","conversationId":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})"},
      {kUser, "abuse", "  rude  ", "not-an-id",
       R"({"userId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","reason":"abuse","details":"rude"})"},
      {kUser, "Spam", "", std::nullopt, nullptr},
      {kUser, "", "", std::nullopt, nullptr},
      {std::string(kUser).substr(1), "spam", "", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto body = report_body(c.user, c.reason, c.details, c.conversation);
    if (c.body == nullptr) {
      EXPECT_FALSE(body) << c.user << " " << c.reason;
    } else {
      ASSERT_TRUE(body) << c.reason;
      EXPECT_EQ(body->dump(), c.body);
    }
  }
  for (const char* reason : {"impersonation", "illegal"}) EXPECT_TRUE(report_body(kUser, reason, "", {}));
  EXPECT_EQ((*report_body(kUser, "spam", long_details, {}))["details"], std::string(1000, 'x'));
  EXPECT_EQ((*report_body(kUser, "spam", wide, {}))["details"], wide);
  EXPECT_EQ((*report_body(kUser, "spam", wide + "x", {}))["details"], wide);
}

}  // namespace
}  // namespace melvok_desktop::people
