// The attachment records of a message, and the expiry sweep's test of one record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/message_files.hpp"

using namespace melvok_desktop::chat;
using nlohmann::json;

namespace {

TEST(MessageFiles, FilesElseTheOlderSingleAttachment) {
  struct Case {
    const char* what;
    json message;
    std::vector<json> files;
  };
  const json a = {{"id", "a"}}, b = {{"id", "b"}}, c = {{"id", "c"}};
  // 200 arrays inside one another, all of them closed. The text is well-formed JSON, so only its
  // depth can be the reason for the empty result.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  // `attachment` is read only when `files` yields nothing, be it empty, broken or no array. Both
  // are JSON stored as text, so an array put there directly is not read. An attachment may be any
  // JSON value, even a plain string, but must be the whole text: anything after it voids it.
  const std::vector<Case> cases = {
      {"files", {{"files", json::array({a, b}).dump()}, {"attachment", c.dump()}}, {a, b}},
      {"an empty files array falls through", {{"files", "[]"}, {"attachment", c.dump()}}, {c}},
      {"files that are not JSON fall through", {{"files", "[{"}, {"attachment", c.dump()}}, {c}},
      {"files that are no array fall through", {{"files", a.dump()}, {"attachment", c.dump()}}, {c}},
      {"files stored as JSON itself are no text", {{"files", json::array({a})}}, {}},
      {"an attachment of any JSON value", {{"attachment", "\"x\""}}, {"x"}},
      {"an attachment that is not JSON", {{"attachment", "{"}}, {}},
      {"an attachment nested too deep", {{"attachment", deep}}, {}},
      {"text after the value", {{"attachment", c.dump() + " x"}}, {}},
      {"nothing", {{"text", "hi"}}, {}},
      {"not a record", json::array(), {}},
  };
  for (const auto& t : cases) EXPECT_EQ(message_files(t.message), t.files) << t.what;
}

TEST(ExpiryKeep, ExpiredAndClearedRecords) {
  // Maps a chat's id to the time it was cleared; the chat "c" of the cases is not in it.
  const ClearedAt cleared = {{"cleared", 1000}};
  struct Case {
    const char* what;
    json message;
    bool keep;
    // Whether the dropped record is added to `expired`. That happens for expiry only, not for a
    // record that goes by clearing.
    bool noted;
  };
  const std::int64_t now = 5000;
  // Both limits are inclusive: 5000 drops at now 5000, and a record made at 1000 goes with the
  // clearing at 1000. The float 1000.0 lies before now and would drop if it were read as a time.
  // In the last case 2000 is after the clearing, so expiry alone drops the record, and it is
  // noted.
  const std::vector<Case> cases = {
      {"no expiry", {{"conversationId", "c"}, {"createdAt", 1}}, true, false},
      {"expiresAt 0 never drops", {{"conversationId", "c"}, {"expiresAt", 0}}, true, false},
      {"negative expiresAt never drops", {{"conversationId", "c"}, {"expiresAt", -1}}, true, false},
      {"a float expiresAt is no time", {{"conversationId", "c"}, {"expiresAt", 1000.0}}, true, false},
      {"expiresAt equal to now drops", {{"conversationId", "c"}, {"expiresAt", 5000}, {"text", "t"}}, false, true},
      {"a millisecond later stays", {{"conversationId", "c"}, {"expiresAt", 5001}}, true, false},
      {"created at the clearing drops", {{"conversationId", "cleared"}, {"createdAt", 1000}}, false, false},
      {"a millisecond after the clearing stays", {{"conversationId", "cleared"}, {"createdAt", 1001}}, true, false},
      {"no createdAt counts as 0", {{"conversationId", "cleared"}}, false, false},
      {"expired in a cleared chat is noted", {{"conversationId", "cleared"}, {"createdAt", 2000}, {"expiresAt", 10}}, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new list for each case, since `expiry_keep` appends to what it is given.
    std::vector<ExpiredText> expired;
    EXPECT_EQ(expiry_keep(now, cleared, expired, c.message), c.keep);
    EXPECT_EQ(expired.size(), c.noted ? 1u : 0u);
  }
  std::vector<ExpiredText> expired;
  // A chat id and a text that are no strings do not save the record: it still drops, and both are
  // noted as empty text.
  EXPECT_FALSE(expiry_keep(now, cleared, expired, {{"conversationId", 4}, {"text", 5}, {"expiresAt", 1}}));
  EXPECT_EQ(expired, (std::vector<ExpiredText>{{"", ""}}));
  EXPECT_FALSE(expiry_keep(now, cleared, expired, {{"conversationId", "c"}, {"text", "bye"}, {"expiresAt", 1}}));
  // The second call adds its entry behind the first, so the newest one is at the back.
  EXPECT_EQ(expired.back(), (ExpiredText{"c", "bye"}));
}

}  // namespace
