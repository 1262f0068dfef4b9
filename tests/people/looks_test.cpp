// Which people a looks call reads from the service.
#include "people/looks.hpp"

#include <gtest/gtest.h>

namespace melvok_desktop::people {
namespace {

std::string id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "3f2504e0-4f89-41d3-9a0c-%012d", n);
  return text;
}

TEST(LooksDue, ReadsAtMostTwelveOfTheFirst64IdsWhoseEntriesAreMissingOrOld) {
  std::vector<std::string> asked;
  for (int i = 0; i < 100; ++i) asked.push_back(id(i));
  std::unordered_map<std::string, LookEntry> entries;
  auto due = looks_due(asked, entries, kLooksKeepMs, 1'000'000);
  ASSERT_EQ(due.size(), 12u);
  EXPECT_EQ(due.front(), id(0));
  EXPECT_EQ(due.back(), id(11));

  // The first 60 read just now or 599.999 s ago: only 60-63 are due; 64 and later never.
  for (int i = 0; i < 60; ++i) entries[id(i)] = LookEntry{i % 2 ? 1'000'000 : 400'001, {}};
  due = looks_due(asked, entries, kLooksKeepMs, 1'000'000);
  EXPECT_EQ(due, (std::vector<std::string>{id(60), id(61), id(62), id(63)}));
  // With the fresh interval those read over a minute ago are due again.
  due = looks_due(asked, entries, kLooksFreshKeepMs, 1'000'000);
  EXPECT_EQ(due.size(), 12u);
  EXPECT_EQ(due.front(), id(0));
  EXPECT_EQ(due[1], id(2));
  // Exactly the interval old is due.
  entries[id(60)] = LookEntry{400'000, {}};
  due = looks_due({id(60), "not-an-id", "../etc", id(60)}, entries, kLooksKeepMs, 1'000'000);
  EXPECT_EQ(due, std::vector<std::string>{id(60)});
}

}  // namespace
}  // namespace melvok_desktop::people
