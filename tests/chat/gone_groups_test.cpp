// A group announced as gone: what is wiped, when a closed record takes its place, and which
// records are left alone; and the exact-bytes list test.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chat/gone_groups.hpp"
#include "chat/records.hpp"

namespace chat = melvok_desktop::chat;
using chat::Json;

namespace {

const std::string kGroup = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kOther = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kMember = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::int64_t kAt = 1'700'000'123'456;

// A history with the chat's record (when given), two of its messages, one message of another
// chat, and `joined` entries for the chat (when asked) and for the other chat.
chat::History history_with(std::optional<Json> record, bool joined_entry, Json gone_removed = nullptr) {
  // The other chat's record goes in first, so it is at index 0 and the group's record, when there
  // is one, at index 1. The tests below read them by these positions.
  Json conversations = Json::array({{{"id", kOther}, {"kind", "direct"}}});
  if (record) conversations.push_back(*record);
  Json joined = {{kOther, {{"kind", "direct"}, {"peer", nullptr}}}};
  if (joined_entry) joined[kGroup] = {{"kind", "group"}, {"peer", nullptr}};
  chat::History h = {
      {"conversations", conversations},
      {"messages", Json::array({{{"id", "m1"}, {"conversationId", kGroup}, {"createdAt", 1}},
                                {{"id", "m2"}, {"conversationId", kGroup}, {"createdAt", 2}},
                                {{"id", "o1"}, {"conversationId", kOther}, {"createdAt", 3}}})},
      {"joined", joined},
      {"keptKey", "kept"},
  };
  // Null stands for "no such key", so a case can also run on a history that has never had
  // `goneRemoved`.
  if (!gone_removed.is_null()) h["goneRemoved"] = gone_removed;
  return h;
}

// An open group whose `lastText`, `lastAt`, `unread` and `timerSec` all differ from those of
// `closed_record`, so a field that is not reset shows up in the comparison. `extra` replaces or
// adds keys.
Json group_record(Json extra = Json::object()) {
  Json r = {{"id", kGroup}, {"kind", "group"}, {"title", "Climbing"}, {"lastText", "see you"}, {"lastAt", 99},
            {"unread", 4},  {"timerSec", 3600}};
  r.update(extra);
  return r;
}

// The whole record expected in place of a wiped group. It is compared as one value, so a key left
// over from the old record fails the test just as a missing one does. Only the title is carried
// over, as null when the group had none; all three times are the `at` passed to the call.
Json closed_record(Json title) {
  return {{"id", kGroup},       {"kind", "group"}, {"title", std::move(title)}, {"lastText", ""},
          {"lastAt", kAt},      {"unread", 0},     {"timerSec", 0},             {"closedAt", kAt},
          {"goneAt", kAt},      {"goneBy", kMember}};
}

// `h` is const, and reading an absent key of a const JSON object with [] is undefined, so the
// history must have `messages`. `history_with` always puts it there.
std::vector<std::string> message_ids(const chat::History& h) {
  std::vector<std::string> out;
  for (const Json& m : h["messages"]) out.push_back(m["id"]);
  return out;
}

}  // namespace

// Each case starts with two messages and a `joined` entry for the group. The wipe is the same in
// all of them; only what becomes of the record differs. The own account's announcement, or the
// group's id in `goneRemoved`, leaves no record, and otherwise the closed one takes its place.
TEST(GroupGoneApply, WipesALiveGroupAndLeavesAClosedRecordUnlessOwnOrRemoved) {
  struct Case {
    const char* what;
    Json record;
    bool from_own;
    Json gone_removed;
    std::optional<Json> closed;  // none: no record of the chat is left
  };
  const std::vector<Case> cases = {
      {"another member's announcement", group_record(), false, nullptr, closed_record("Climbing")},
      {"a group without a title", group_record({{"title", nullptr}}), false, nullptr, closed_record(nullptr)},
      {"a group without a title key", [] { Json r = group_record(); r.erase("title"); return r; }(), false, nullptr,
       closed_record(nullptr)},
      {"a null goneAt is not gone", group_record({{"goneAt", nullptr}}), false, nullptr, closed_record("Climbing")},
      {"from the own account", group_record(), true, nullptr, std::nullopt},
      {"removed from the list before", group_record(), false, Json::array({kOther, kGroup}), std::nullopt},
      {"a mistyped removed list holds nothing", group_record(), false, "x", closed_record("Climbing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chat::History h = history_with(c.record, true, c.gone_removed);
    // True in every case, also where no closed record is left, since the history has changed
    // either way.
    EXPECT_TRUE(chat::group_gone_apply(h, kGroup, kMember, c.from_own, kAt));
    EXPECT_EQ(message_ids(h), std::vector<std::string>{"o1"}) << "the other chat's message stays";
    EXPECT_FALSE(h["joined"].contains(kGroup));
    EXPECT_TRUE(h["joined"].contains(kOther));
    EXPECT_EQ(h["keptKey"], "kept");
    // An ASSERT, because the lines below index into the list: [] on a non-const JSON array past
    // its end would add null entries instead of failing.
    ASSERT_EQ(h["conversations"].size(), c.closed ? 2u : 1u);
    EXPECT_EQ(h["conversations"][0]["id"], kOther);
    if (c.closed) {
      EXPECT_EQ(h["conversations"][1], *c.closed);
    }
  }
}

// None of these records is an open group, so record and messages stay as they are. A null `goneAt`
// counts as not gone, but "soon" and false, though no times, are enough to leave the record alone.
TEST(GroupGoneApply, LeavesEverythingButAStaleJoinedEntryOfOtherChatsAlone) {
  struct Case {
    const char* what;
    std::optional<Json> record;
  };
  const std::vector<Case> cases = {
      {"gone already", group_record({{"goneAt", 5}, {"goneBy", kOther}})},
      {"a direct chat", group_record({{"kind", "direct"}})},
      {"a record without kind", [] { Json r = group_record(); r.erase("kind"); return r; }()},
      {"a goneAt of another type", group_record({{"goneAt", "soon"}})},
      {"a goneAt of false", group_record({{"goneAt", false}})},
      {"no record", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool joined : {true, false}) {
      SCOPED_TRACE(joined ? "with a joined entry" : "without a joined entry");
      chat::History h = history_with(c.record, joined);
      chat::History expected = h;
      // Erasing a key that is absent does nothing, so the same expected history serves with and
      // without the `joined` entry.
      expected["joined"].erase(kGroup);
      // The result says whether the history changed: here that is true exactly when there was a
      // stale `joined` entry to drop.
      EXPECT_EQ(chat::group_gone_apply(h, kGroup, kMember, false, kAt), joined);
      EXPECT_EQ(h, expected);
    }
  }
}

// `joined` is an array that holds the group's id and `conversations` is a string. Neither may be
// read as the expected type, repaired or replaced, and an empty history must not gain keys on the
// way.
TEST(GroupGoneApply, AHistoryWithoutCollectionsGetsNoneMade) {
  chat::History h = {{"joined", Json::array({kGroup})}, {"conversations", "mistyped"}};
  const chat::History before = h;
  EXPECT_FALSE(chat::group_gone_apply(h, kGroup, kMember, false, kAt));
  EXPECT_EQ(h, before);
  chat::History empty = Json::object();
  EXPECT_FALSE(chat::group_gone_apply(empty, kGroup, kMember, false, kAt));
  EXPECT_EQ(empty, Json::object());
}

TEST(TextInList, ExactBytesOnly) {
  // The length is given because the text has a zero byte inside; built from the literal alone, it
  // would end after "a".
  const std::vector<std::string> list = {kGroup, "abc", std::string("a\0b", 3)};
  EXPECT_TRUE(chat::text_in_list(kGroup, list));
  EXPECT_TRUE(chat::text_in_list(std::string("a\0b", 3), list));
  // This would match the third entry if the comparison stopped at its zero byte.
  EXPECT_FALSE(chat::text_in_list("a", list));
  EXPECT_FALSE(chat::text_in_list("ABC", list));
  EXPECT_FALSE(chat::text_in_list("abc ", list));
  EXPECT_FALSE(chat::text_in_list("", list));
  EXPECT_FALSE(chat::text_in_list("abc", {}));
}
