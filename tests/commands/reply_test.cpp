// Replies of a body's answer: a value is sent as its compact JSON text, a prepared text as it
// is (byte for byte, with the same status and type as a value), and any other binary value
// stays a value the JSON writer writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands/reply.hpp"

namespace melvok_desktop::testing {
namespace {

using commands::Json;

struct Sent {
  int status = 0;
  std::string type;
  std::string body;
};

Sent sent_for(const commands::Answer& answer) {
  Sent out;
  {
    shell::Reply reply([&out](int status, std::string type, std::vector<std::uint8_t> body) {
      out = {status, std::move(type), std::string(body.begin(), body.end())};
    });
    commands::answer_reply(reply, answer);
  }
  return out;
}

TEST(Reply, APreparedTextGoesOutAsItIs) {
  const std::vector<std::string> texts = {
      R"({"lines":[{"id":"m1","text":"caf\u00e9 \"q\""}],"b":true})",
      "  [1, 2]\n",  // spacing kept: the text is not read again
      "",
      std::string("{\"t\":\"\xf0\x9f\x91\x8d\"}"),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const Json prepared = commands::prepared_json(text);
    ASSERT_EQ(commands::prepared_json_text(prepared), text);
    const Sent sent = sent_for(prepared);
    EXPECT_EQ(sent.status, 200);
    EXPECT_EQ(sent.type, "application/json");
    EXPECT_EQ(sent.body, text);
  }
  // The same as the value it was written from.
  const Json value = {{"a", 1}, {"b", "é\n"}, {"c", nullptr}};
  EXPECT_EQ(sent_for(commands::prepared_json(value.dump())).body, sent_for(value).body);
  EXPECT_EQ(sent_for(commands::prepared_json(value.dump())).type, sent_for(value).type);
}

TEST(Reply, OtherValuesAreWrittenByTheJsonWriter) {
  const std::vector<std::uint8_t> bytes = {'{', '}'};
  const std::vector<Json> others = {
      Json::binary(bytes),                 // no subtype
      Json::binary(bytes, 7),              // another subtype
      Json::array({commands::prepared_json("{}")}),  // prepared only as the whole answer
      Json("{}"),
  };
  for (const Json& other : others) {
    SCOPED_TRACE(other.dump());
    EXPECT_FALSE(commands::prepared_json_text(other));
    const Sent sent = sent_for(other);
    EXPECT_EQ(sent.status, 200);
    EXPECT_EQ(sent.body, other.dump());
  }
  const Sent failed = sent_for(fail("gone"));
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, "\"gone\"");
}

}  // namespace
}  // namespace melvok_desktop::testing
