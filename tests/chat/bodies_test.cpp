// Reading message bodies by type: the default type, limits, and bodies ignored whole.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "chat/bodies.hpp"

namespace chat = melvok_desktop::chat;
using chat::Json;

namespace {
const std::string kUser = "16fd2706-8baf-433b-82eb-8c7fada847da";
}

// The rows check only whether a body comes back, not what it holds. Each refused row breaks a rule
// of its own type, so one bad member is enough to have the whole body ignored.
TEST(BodyRead, TypeWordsAndTheirRules) {
  struct Row {
    const char* name;
    Json body;
    bool read;
  };
  // Several rows sit on a limit. A profile's kv is read at 4294967295, the largest unsigned 32-bit
  // number, and refused at 0 and at 4294967296. A timer of 0 is read as a valid "off", while 3600
  // is refused. A receipt or sync body is read even without its member, unlike a file body.
  const Row rows[] = {
      {"no type is text", {{"text", "hi"}}, true},
      {"a type that is no string is text", {{"type", 5}, {"text", "hi"}}, true},
      {"another case is unknown", {{"type", "Text"}}, false},
      {"no object", Json::array(), false},
      {"file without file", {{"type", "file"}}, false},
      {"contact without name", {{"type", "contact"}, {"contact", {{"phone", "1"}}}}, false},
      {"location that does not parse", {{"type", "location"}, {"geo", "north"}}, false},
      {"edit of only spaces", {{"type", "edit"}, {"edit", {{"id", "m"}, {"text", "   "}}}}, false},
      {"delete without an array", {{"type", "delete"}, {"delete", {{"ids", "m"}}}}, false},
      {"reaction id of 121 bytes", {{"type", "reaction"}, {"reaction", {{"id", std::string(121, 'm')}, {"emoji", "x"}}}}, false},
      {"reaction of 17 characters", {{"type", "reaction"}, {"reaction", {{"id", "m"}, {"emoji", std::string(17, 'x')}}}}, false},
      {"reaction set with a blank", {{"type", "reaction"}, {"reaction", {{"id", "m"}, {"set", {"x", " "}}}}}, false},
      {"pin without id", {{"type", "pinmsg"}, {"pinmsg", {{"op", "order"}}}}, false},
      {"timer of an hour", {{"type", "timer"}, {"timer", {{"sec", 3600}}}}, false},
      {"timer off", {{"type", "timer"}, {"timer", {{"sec", 0}}}}, true},
      {"direct without on", {{"type", "direct"}, {"direct", Json::object()}}, false},
      {"meta of spaces", {{"type", "meta"}, {"meta", {{"name", "   "}}}}, false},
      {"members with an unknown op", {{"type", "members"}, {"members", {{"op", "kick"}}}}, false},
      {"capture of a video", {{"type", "capture"}, {"capture", {{"what", "video"}}}}, false},
      {"receipt without members", {{"type", "receipt"}}, true},
      {"profile of version 0", {{"type", "profile"}, {"profile", {{"kv", 0}, {"key", std::string(44, 'k')}}}}, false},
      {"profile of 4294967296", {{"type", "profile"}, {"profile", {{"kv", 4294967296LL}, {"key", std::string(44, 'k')}}}}, false},
      {"profile of 44 bytes", {{"type", "profile"}, {"profile", {{"kv", 4294967295LL}, {"key", std::string(44, 'k')}}}}, true},
      {"sync without item", {{"type", "sync"}}, true},
  };
  for (const Row& row : rows) {
    // Names the row in a failure, since the same expectation runs for the whole table.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(chat::body_read(row.body).has_value(), row.read);
  }
}

TEST(BodyRead, ContentCutsAndOptionalMembers) {
  // 4,001 characters but 4,002 bytes, because é takes two bytes in UTF-8. The expected cut keeps
  // 4,000 characters, so é survives whole and only b is lost; a cut after 4,000 bytes would split
  // é in half.
  const std::string long_text = std::string(3'999, 'a') + "é" + "b";
  auto body = chat::content_body_read({{"text", long_text},
                                       {"fx", "rain"},
                                       {"ttl", 0},
                                       {"replyTo", {{"id", "r"}, {"preview", "p"}}},
                                       {"file", {{"id", "x"}}}},
                                      "text");
  ASSERT_TRUE(body);
  // The uncut text is kept beside the cut one.
  EXPECT_EQ(body->text_whole, long_text);
  EXPECT_EQ(body->text, std::string(3'999, 'a') + "é");
  EXPECT_FALSE(body->fx);          // not one of the four effects
  EXPECT_FALSE(body->ttl);         // below 1
  EXPECT_FALSE(body->reply);       // no sender
  EXPECT_FALSE(body->attachment);  // failed its check: left out of a text
}

TEST(BodyRead, ReactionSetsAndSingleEmoji) {
  // Repeats in a set fold into one emoji and do not make the body invalid.
  auto twice = chat::reaction_body_read({{"reaction", {{"id", "m"}, {"set", {"👍", "👍"}}}}});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->emoji, std::vector<std::string>{"👍"});
  // Four different emoji refuse the whole body; the set is not cut down to a shorter one.
  EXPECT_FALSE(chat::reaction_body_read({{"reaction", {{"id", "m"}, {"set", {"a", "b", "c", "d"}}}}}));
  auto removed = chat::reaction_body_read({{"reaction", {{"id", "m"}, {"emoji", "x"}, {"op", "remove"}}}});
  ASSERT_TRUE(removed);
  // A removal is still a body that was read: its empty list is what tells it from a refused
  // reaction.
  EXPECT_TRUE(removed->emoji.empty());
}

TEST(BodyRead, PinOpsAndMetaPicture) {
  // A pin body without an op means pin.
  EXPECT_EQ(chat::pin_body_read({{"pinmsg", {{"id", "m"}}}})->op, chat::PinBody::Op::pin);
  EXPECT_EQ(chat::pin_body_read({{"pinmsg", {{"id", "m"}, {"op", "drop"}}}})->op, chat::PinBody::Op::unpin);
  // The key has the same 44 bytes as the one read in a profile body, so the pv of 0 is what drops
  // it.
  auto meta = chat::meta_body_read({{"meta", {{"name", "G"}, {"pv", 0}, {"pk", std::string(44, 'k')}}}});
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->pv, 0);
  EXPECT_FALSE(meta->pk);  // no key without a picture
  // A negative pv is left out while the rest of the body is still read; 0 above is kept as a real
  // value.
  EXPECT_FALSE(chat::meta_body_read({{"meta", {{"name", "G"}, {"pv", -1}}}})->pv);
  // Entries that are no UUID text are skipped one by one, and the valid user beside them is kept.
  auto members = chat::members_body_read({{"members", {{"op", "add"}, {"users", {kUser, "x", 5}}}}});
  ASSERT_TRUE(members);
  EXPECT_EQ(members->users, std::vector<std::string>{kUser});
}
