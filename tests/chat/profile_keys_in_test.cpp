// Profile keys handed over by the own devices, filed by version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/profile_keys_in.hpp"

namespace chat = melvok_desktop::chat;
using Json = nlohmann::json;
using List = std::vector<std::string>;

namespace {
const std::string kA = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kB = "6fa459ea-ee8a-4ca4-894e-db77e160355e";
}  // namespace

TEST(ProfileKeysApply, HigherVersionsOnlyInItemOrder) {
  Json h = {{"users", {{{"id", kA}, {"keyVersion", 3}, {"profileKey", "old"}}}}};
  // An equal version is not higher, so the stored key stays and no id is reported.
  EXPECT_EQ(chat::profile_keys_apply(h, {{kA, 3, "same"}}), List{});
  EXPECT_EQ(h["users"][0]["profileKey"], "old");
  // kA goes from 3 to 4. kB has no entry yet: version 2 makes one, the second 2 is refused against
  // the first, and 5 is taken. The result names an id once per accepted item, hence kB twice.
  EXPECT_EQ(chat::profile_keys_apply(h, {{kA, 4, "new"}, {kB, 2, "b1"}, {kB, 2, "b2"}, {kB, 5, "b5"}}),
            (List{kA, kB, kB}));
  EXPECT_EQ(h["users"][0]["profileKey"], "new");
  EXPECT_EQ(h["users"][1], (Json{{"id", kB}, {"keyVersion", 5}, {"profileKey", "b5"}}));
}

TEST(ProfileKeysApply, VersionZeroLeavesABareEntryAndBadIdsNothing) {
  // The entry for kA is made even though version 0 is not taken, so it holds the id alone. The
  // malformed id gets no entry, whatever its version.
  Json h = Json::object();
  EXPECT_EQ(chat::profile_keys_apply(h, {{kA, 0, "k"}, {"not-a-uuid", 9, "k"}}), List{});
  EXPECT_EQ(h["users"], Json::array({{{"id", kA}}}));
}
