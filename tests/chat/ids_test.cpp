// Random ids, the own user id, and the batches of member devices.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chat/ids.hpp"
#include "service/session.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::chat;

namespace {

// Whether `text` has the shape: "x" stands for a lower-case hexadecimal digit, "v" for one of
// "89ab", every other character for itself.
bool shaped(const std::string& text, std::string_view shape) {
  // Also keeps the loop in bounds, as it indexes both texts with the same `i`.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // Picks the rule by the shape's character, and a true result means a mismatch. The "4" and the
    // dashes of the UUID shape fall to the last branch and must match exactly.
    if (shape[i] == 'x' ? !hex : shape[i] == 'v' ? std::string_view("89ab").find(c) == std::string_view::npos
                                                 : c != shape[i]) {
      return false;
    }
  }
  return true;
}

TEST(RandomIds, FormsAndFreshness) {
  const std::string_view hex32 = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
  const std::string_view uuid4 = "xxxxxxxx-xxxx-4xxx-vxxx-xxxxxxxxxxxx";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = random_id();
    // ASSERT and not EXPECT: the lines below read the value, which a failed result does not have.
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(shaped(*id, hex32)) << *id;
    const auto uuid = random_uuid();
    ASSERT_TRUE(uuid) << uuid.error();
    EXPECT_TRUE(shaped(*uuid, uuid4)) << *uuid;
    seen.insert(*id);
    seen.insert(*uuid);
  }
  // 200 rounds with two ids each; a single repeat would make the set smaller than 400.
  EXPECT_EQ(seen.size(), 400u);
}

// A key store that answers for the session entry alone. The answer may be a value, an empty
// optional for "nothing stored", or a failure. It is captured by copy, because the lambda outlives
// this call.
service::KeyStore store_with(Result<std::optional<std::string>> session_entry) {
  service::KeyStore keys;
  keys.context = "test";
  keys.get = [session_entry](const std::string&, const std::string& entry) -> Result<std::optional<std::string>> {
    if (entry != kEntrySession) return std::optional<std::string>();
    return session_entry;
  };
  return keys;
}

// Only a session that can be read gives an id. No entry, text that is no session and a key store
// that fails all end in the same nullopt, so a caller cannot tell them apart.
TEST(OwnUserId, FromTheStoredSession) {
  const service::Session session{"33333333-3333-4333-8333-333333333333", "dev-1", "access", "refresh"};
  EXPECT_EQ(own_user_id(store_with(std::optional(service::session_to_json(session)))), session.user_id);
  EXPECT_EQ(own_user_id(store_with(std::optional<std::string>())), std::nullopt);
  EXPECT_EQ(own_user_id(store_with(std::optional<std::string>("not a session"))), std::nullopt);
  EXPECT_EQ(own_user_id(store_with(fail("the system's key store: locked"))), std::nullopt);
}

// `count` devices of `user`, named "<user>/<n>".
void add_devices(std::vector<DeviceOf>& to, const std::string& user, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) to.push_back({user + "/" + std::to_string(k), user});
}

std::vector<std::size_t> sizes_of(const std::vector<std::vector<DeviceOf>>& batches) {
  std::vector<std::size_t> sizes;
  for (const auto& b : batches) sizes.push_back(b.size());
  return sizes;
}

// Counts distinct users, since several devices of a batch can belong to one.
std::size_t users_in(const std::vector<DeviceOf>& batch) {
  std::set<std::string> users;
  for (const auto& d : batch) users.insert(d.user_id);
  return users.size();
}

// A batch closes at 255 users or 1024 devices, whichever comes first. A user whose devices no
// longer fit starts a new batch instead of being split: 1000 + 25 is 1025, so b's 25 go alone.
// Only a user with more than 1024 is split: 1030 gives 1024, and the remaining 6 share a batch
// with b's one device, 7 in all. After a's 10, the 1500 become 1024 and 476.
TEST(DeviceBatches, AtTheirBounds) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::size_t>> users;  // (user, devices) in order
    std::vector<std::size_t> sizes;
  };
  auto many = [](std::size_t n, std::size_t each) {
    std::vector<std::pair<std::string, std::size_t>> users;
    for (std::size_t i = 0; i < n; ++i) users.emplace_back("u" + std::to_string(i), each);
    return users;
  };
  const std::vector<Case> cases = {
      {"nobody", {}, {}},
      {"255 users of one device each", many(255, 1), {255}},
      {"256 users of one device each", many(256, 1), {255, 1}},
      {"511 users of one device each", many(511, 1), {255, 255, 1}},
      {"one user with 1024 devices, then another", {{"a", 1024}, {"b", 1}}, {1024, 1}},
      {"a user whose devices would take the batch past 1024", {{"a", 1000}, {"b", 25}}, {1000, 25}},
      {"a user who fills the batch exactly", {{"a", 1000}, {"b", 24}, {"c", 1}}, {1024, 1}},
      {"a user with more than 1024 devices goes on in a batch of their own", {{"a", 1030}, {"b", 1}}, {1024, 7}},
      {"a user with more than 1024 devices after another", {{"a", 10}, {"b", 1500}}, {10, 1024, 476}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<DeviceOf> devices;
    for (const auto& [user, count] : c.users) add_devices(devices, user, count);
    const auto batches = device_batches(devices);
    EXPECT_EQ(sizes_of(batches), c.sizes);
    std::size_t total = 0;
    for (const auto& b : batches) {
      // These bounds hold whatever sizes a case lists, and the total below shows that no device
      // was lost or sent twice.
      EXPECT_LE(users_in(b), kBatchUsers);
      EXPECT_LE(b.size(), kBatchDevices);
      total += b.size();
    }
    EXPECT_EQ(total, devices.size());
  }
}

// b comes first because its first device does, and b2 moves up next to b1. Within a user the
// devices keep their given order.
TEST(DeviceBatches, GroupedByUserInTheOrderOfTheirFirstDevice) {
  const std::vector<DeviceOf> devices = {{"b1", "b"}, {"a1", "a"}, {"b2", "b"}, {"c1", "c"}, {"a2", "a"}};
  const auto batches = device_batches(devices);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], (std::vector<DeviceOf>{{"b1", "b"}, {"b2", "b"}, {"a1", "a"}, {"a2", "a"}, {"c1", "c"}}));
}

}  // namespace
