// People's entries: names from the service, the fill that keeps names an entry has, and the
// stamped verification mark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/people.hpp"

using namespace melvok_desktop::chat;
using nlohmann::json;

namespace {

// Pins down how a person's entry in the history gets its names and its verification mark.
// user_names_from turns the service's user object into names that are cut to length,
// user_entry_fill puts names into an entry only where it has none, and user_verify_stamp changes
// the mark only for a newer stamp. The last two find the entry by id in the `users` array and
// create both when they are absent, so the tests compare whole entries to catch stray or lost
// fields.
constexpr const char* kAda = "44444444-4444-4444-8444-444444444444";

TEST(UserNames, FromTheServicesUserObject) {
  // The display name falls back to the user name and then to a fixed text. A name made only of
  // spaces counts as empty, but one with other characters keeps its outer spaces. Values of the
  // wrong type are treated as absent.
  struct Case {
    json user;
    UserNames names;
  };
  // Longer than the limits of 64 for display names and 32 for user names, so the cut is visible; a
  // user name standing in as display name is cut to 32.
  const std::string eighty(80, 'd');
  const std::string forty(40, 'u');
  const std::vector<Case> cases = {
      {{{"displayName", "   "}, {"username", "ada"}}, {"ada", "ada"}},
      {json::object(), {"Melvok user", std::nullopt}},
      {{{"displayName", ""}, {"username", ""}}, {"Melvok user", std::nullopt}},
      {{{"displayName", eighty}}, {std::string(64, 'd'), std::nullopt}},
      {{{"displayName", "  Ada L. "}, {"username", "ada"}}, {"  Ada L. ", "ada"}},
      {{{"username", forty}}, {std::string(32, 'u'), std::string(32, 'u')}},
      {{{"displayName", 5}, {"username", 6}}, {"Melvok user", std::nullopt}},
      {"not an object", {"Melvok user", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(user_names_from(c.user), c.names) << c.user.dump();
}

TEST(UserEntryFill, KeepsTheNamesAnEntryHas) {
  // One non-empty name of either kind blocks the whole fill, so an old user name does not get a
  // new display name beside it. When the fill does run, an empty user name stays and a null one is
  // replaced.
  struct Case {
    const char* what;
    json users;  // before
    json after;  // the entry of kAda after the fill
  };
  const std::vector<Case> cases = {
      {"no entry", json::array(), {{"id", kAda}, {"displayName", "Ada"}, {"username", "ada"}}},
      {"a display name stays", json::array({{{"id", kAda}, {"displayName", "Mine"}}}), {{"id", kAda}, {"displayName", "Mine"}}},
      {"a user name alone stays", json::array({{{"id", kAda}, {"username", "old"}}}), {{"id", kAda}, {"username", "old"}}},
      {"empty names are filled", json::array({{{"id", kAda}, {"displayName", ""}}}),
       {{"id", kAda}, {"displayName", "Ada"}, {"username", "ada"}}},
      {"an empty user name is kept", json::array({{{"id", kAda}, {"username", ""}}}),
       {{"id", kAda}, {"displayName", "Ada"}, {"username", ""}}},
      {"a null user name is filled", json::array({{{"id", kAda}, {"username", nullptr}, {"alias", "A"}}}),
       {{"id", kAda}, {"alias", "A"}, {"displayName", "Ada"}, {"username", "ada"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    History h = {{"users", c.users}};
    user_entry_fill(h, kAda, "Ada", "ada");
    // An existing entry must be changed in place; a second entry with the same id would make later
    // lookups ambiguous.
    ASSERT_EQ(h["users"].size(), 1u);
    EXPECT_EQ(h["users"][0], c.after);
  }
}

TEST(UserEntryFill, CutsAndRefusesIdsThatAreNoUuid) {
  // A `users` value that is not an array is replaced by a new one, and the entry is still written.
  History h = {{"users", "mistyped"}};
  user_entry_fill(h, kAda, std::string(70, 'n'), std::string(40, 'u'));
  EXPECT_EQ(h["users"], json::array({{{"id", kAda}, {"displayName", std::string(64, 'n')}, {"username", std::string(32, 'u')}}}));
  History none = json::object();
  user_entry_fill(none, kAda, "Ada", std::nullopt);
  EXPECT_EQ(none["users"][0]["username"], nullptr);
  History untouched = json::object();
  user_entry_fill(untouched, "44444444-4444-4444-8444-44444444444", "Ada", "ada");  // 35 characters
  // The length of 36 is right here, but g is not a hex digit. Refusing must also not leave an
  // empty `users` array behind.
  user_entry_fill(untouched, "g4444444-4444-4444-8444-444444444444", "Ada", "ada");
  EXPECT_EQ(untouched, json::object());
}

TEST(UserVerifyStamp, NewerStampsOnly) {
  History h = json::object();
  EXPECT_TRUE(user_verify_stamp(h, kAda, 500, 100));
  EXPECT_EQ(h["users"], json::array({{{"id", kAda}, {"verifyWordAt", 100}, {"verifiedAt", 500}}}));
  EXPECT_FALSE(user_verify_stamp(h, kAda, std::nullopt, 100));  // an equal stamp is in already
  EXPECT_FALSE(user_verify_stamp(h, kAda, std::nullopt, 99));
  EXPECT_EQ(h["users"][0]["verifiedAt"], 500);
  // Removing the mark takes a newer stamp as well: 100 and 99 were refused, 101 is accepted. The
  // null is stored with its stamp, so an older verification arriving late cannot bring the mark
  // back.
  EXPECT_TRUE(user_verify_stamp(h, kAda, std::nullopt, 101));
  EXPECT_EQ(h["users"][0]["verifiedAt"], nullptr);
  EXPECT_EQ(h["users"][0]["verifyWordAt"], 101);

  // Read as a number, 1e15 would be far newer than 5 and would block the update. Because it is a
  // float it is ignored and overwritten, and the alias beside it survives.
  History mistyped = {{"users", json::array({{{"id", kAda}, {"verifyWordAt", 1e15}, {"alias", "A"}}})}};
  EXPECT_TRUE(user_verify_stamp(mistyped, kAda, 7, 5));  // a float stamp is no stamp
  EXPECT_EQ(mistyped["users"][0], (json{{"id", kAda}, {"alias", "A"}, {"verifyWordAt", 5}, {"verifiedAt", 7}}));
  History other = json::object();
  EXPECT_FALSE(user_verify_stamp(other, "ada", 7, 5));
  EXPECT_EQ(other, json::object());
}

}  // namespace
