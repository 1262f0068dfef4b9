// Ids as one REST path segment each.
#include <gtest/gtest.h>

#include "messages/path_segment.hpp"

using melvok_desktop::messages::path_segment;

// path_segment turns an id into one URL path segment by percent-encoding bytes outside the
// unreserved set, and refuses ids that would change the path.
TEST(PathSegment, EncodesAllButTheUnreservedCharacters) {
  struct Case {
    std::string id;
    std::string segment;
  };
  // Encoding works on bytes, valid UTF-8 or not: C3 A9 gives %C3%A9 and a lone FF gives %FF. A
  // percent sign is itself encoded, so %2e%2e cannot become two dots.
  const std::vector<Case> cases = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"...", "..."},
      {".a", ".a"},
      {"a/b", "a%2Fb"},
      {"../x", "..%2Fx"},
      {"a b+c", "a%20b%2Bc"},
      {"%2e%2e", "%252e%252e"},
      {"a?b#c&d=e", "a%3Fb%23c%26d%3De"},
      {"a;b:c@d", "a%3Bb%3Ac%40d"},
      {std::string("a\0b", 3), "a%00b"},
      {"\r\n", "%0D%0A"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xFF", "%FF"},
      {"\\", "%5C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    auto got = path_segment(c.id);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.segment);
  }
}

TEST(PathSegment, RefusesSegmentsThatChangeThePath) {
  for (const char* id : {"", ".", ".."}) {
    auto got = path_segment(id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error(), "bad_id");
  }
}
