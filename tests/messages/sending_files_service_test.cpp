// The upload limit request against the development service.
#include <gtest/gtest.h>

#include "messages/sending/files.hpp"
#include "posting_support.hpp"
#include "service/rest.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::messages;
using namespace posting_test;

// Sends the limits request in two ways: through api_send, which calls it with the session's token,
// and directly with a made-up token. The service's log then shows what really went out.
TEST(AttachmentLimits, AsksTheServiceWithTheSessionsToken) {
  Service service;
  Device me(service, "Ada");
  const auto ctx = me.ctx();
  auto answer = service::api_send(ctx.data_dir, ctx.keys, attachment_limits_request);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->status, 200) << answer->body;
  auto body = service::api_answer(*answer);
  ASSERT_TRUE(body) << body.error();
  // The type is checked before the value is read, since get would also convert a negative or
  // fractional number.
  ASSERT_TRUE((*body)["maxFileBytes"].is_number_unsigned()) << body->dump();
  EXPECT_GT((*body)["maxFileBytes"].get<std::uint64_t>(), 0u);

  const auto asked = service.requests_to("/api/v1/attachments/limits");
  // A single entry shows that the request was not repeated.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["method"], "GET");
  EXPECT_EQ(asked[0]["body"], "");
  EXPECT_EQ(asked[0]["headers"]["user-agent"], service::user_agent());
  EXPECT_EQ(asked[0]["headers"]["authorization"], "Bearer " + me.session().access_token);
}

TEST(AttachmentLimits, AStrangersTokenIsRefused) {
  Service service;
  auto answer = attachment_limits_request("not-a-token");
  // A refusal is still an answer: the result holds a value, and the refusal is in its status.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 401);
}
