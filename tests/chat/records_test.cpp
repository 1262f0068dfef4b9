// The history's record access: the creation rule of top-level collections, lookups by id, the
// people's entries, the reading of times and the readers that never create anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "chat/records.hpp"

namespace chat = melvok_desktop::chat;
using chat::Json;
using namespace nlohmann::literals;

namespace {

const std::string kChat = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

}  // namespace

TEST(HistoryChat, MakesConversationsAnArrayFirst) {
  struct Case {
    const char* name;
    Json history;
  };
  // The shapes the first access must repair. "other" is in each of them to show that the rest of
  // the history is left alone.
  const Case cases[] = {
      {"missing", R"({"other": 1})"_json},
      {"an object", R"({"conversations": {"id": "x"}, "other": 1})"_json},
      {"a number", R"({"conversations": 7, "other": 1})"_json},
  };
  for (const auto& c : cases) {
    // Works on a copy because history_chat may write to the history it is given.
    Json h = c.history;
    // The mistyped value is thrown away, not converted: the object with the id "x" does not become
    // a record of the new array.
    EXPECT_EQ(chat::history_chat(h, kChat), nullptr) << c.name;
    EXPECT_EQ(h["conversations"], Json::array()) << c.name;
    EXPECT_EQ(h["other"], 1) << c.name;
  }
}

TEST(HistoryChat, FindsTheFirstObjectWhoseIdIsThatString) {
  Json h = Json::object();
  h["conversations"] = Json::array({
      Json{{"id", 5}, {"n", 0}},
      "not a record",
      Json{{"id", kChat + " "}, {"n", 1}},
      Json{{"id", kChat}, {"n", 2}},
      Json{{"id", kChat}, {"n", 3}},
  });
  // The first three elements fail for different reasons: a number as id, no object at all, and an
  // id one blank too long. Of the two that match, the earlier one, with n = 2, is returned.
  Json* found = chat::history_chat(h, kChat);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ((*found)["n"], 2);
  (*found)["title"] = "t";
  // The result points into the history, so the title set through it shows up in the stored record.
  EXPECT_EQ(h["conversations"][3]["title"], "t");
  // The first record has the number 5 as its id, which does not answer to the text "5".
  EXPECT_EQ(chat::history_chat(h, "5"), nullptr);
  // Ids are compared whole and byte for byte.
  std::string upper = kChat;
  // The inner cast is needed because std::toupper is undefined for negative values other than EOF,
  // and a plain char may be negative.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(chat::history_chat(h, upper), nullptr);
}

TEST(HistoryCollections, NamedArraysAreMadeForWritingOnly) {
  Json h = R"({"messages": {"a": 1}, "reactions": "x", "keep": [1]})"_json;
  const Json before = h;
  EXPECT_FALSE(chat::message_exists(h, "a"));
  EXPECT_EQ(chat::chat_record(h, kChat), nullptr);
  // std::as_const picks the form for a constant history, which has no way to create an entry. The
  // call after it uses the writable form with creation switched off.
  EXPECT_EQ(chat::user_entry(std::as_const(h), kUser), nullptr);
  EXPECT_EQ(chat::user_entry(h, kUser, false), nullptr);
  // The smallest 64-bit value stands for "never cleared": no later time is at or before it, so a
  // comparison with it needs no special case.
  EXPECT_EQ(chat::chat_cleared_at(h, kChat), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(h, before) << "readers created something";

  // "messages" was an object, so the accessor first replaces it by an empty array. Its old content
  // is lost and the new record is the only one.
  chat::messages_array(h).push_back(Json{{"id", "m"}});
  chat::reactions_array(h);
  chat::conversations_array(h);
  EXPECT_EQ(h["messages"], R"([{"id": "m"}])"_json);
  EXPECT_EQ(h["reactions"], Json::array());
  EXPECT_EQ(h["conversations"], Json::array());
  EXPECT_EQ(h["keep"], R"([1])"_json);
  EXPECT_TRUE(chat::message_exists(h, "m"));
}

TEST(HistoryCollections, ADocumentThatIsNoObjectReadsEmpty) {
  // A null, an array and a text stand in for the history. The readers must answer as for an empty
  // one instead of throwing.
  for (const Json& h : {Json(), Json::array({1}), Json("text")}) {
    EXPECT_EQ(chat::chat_record(h, kChat), nullptr);
    EXPECT_FALSE(chat::message_exists(h, "m"));
    EXPECT_EQ(chat::chat_cleared_at(h, kChat), std::numeric_limits<std::int64_t>::min());
  }
}

TEST(FindById, WalksTheRunPastEachFind) {
  const Json messages = R"([{"id": "a", "n": 0}, {"id": "b"}, {"id": "a", "n": 1}, {"id": 3}])"_json;
  // The search moves the start of the run to just behind its find, so repeated calls with the same
  // run visit each match once.
  auto run = chat::records_of(messages);
  const Json* first = chat::find_by_id(run, "a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((*first)["n"], 0);
  // The find was at index 0 of four records, so three remain. The second call passes "b", finds
  // index 2 and leaves one. The third finds nothing and uses up the run.
  EXPECT_EQ(run.size(), 3u);
  const Json* second = chat::find_by_id(run, "a");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ((*second)["n"], 1);
  EXPECT_EQ(run.size(), 1u);
  EXPECT_EQ(chat::find_by_id(run, "a"), nullptr);
  EXPECT_TRUE(run.empty());

  struct Case {
    const char* id;
    bool found;
    std::size_t passed;
  };
  // "passed" counts the records before the match, which makes it the match's index. Without a
  // match it is the full count of 4. The text "3" does not match the number 3.
  for (const Case c : {Case{"a", true, 0}, Case{"b", true, 1}, Case{"3", false, 4}, Case{"", false, 4}}) {
    const auto at = chat::position_by_id(chat::records_of(messages), c.id);
    EXPECT_EQ(at.found, c.found) << c.id;
    EXPECT_EQ(at.passed, c.passed) << c.id;
  }
  // A value that is no array gives an empty run, so nothing is found in it.
  EXPECT_FALSE(chat::position_by_id(chat::records_of(Json("x")), "a").found);
}

TEST(RecordsRemoveId, RemovesEveryCopyAndKeepsTheOrder) {
  Json a = R"([{"id": "x"}, {"id": "k1"}, {"id": "x"}, "x", {"id": "k2"}, {"id": "x"}])"_json;
  // The count covers the three records with that id. The plain text "x" is not a record and stays
  // in its place.
  EXPECT_EQ(chat::records_remove_id(a, "x"), 3u);
  EXPECT_EQ(a, R"([{"id": "k1"}, "x", {"id": "k2"}])"_json);
  Json not_array = R"({"id": "x"})"_json;
  // An object is not treated as a record list, even when it has the wanted id itself.
  EXPECT_EQ(chat::records_remove_id(not_array, "x"), 0u);
  EXPECT_EQ(not_array, R"({"id": "x"})"_json);
}

TEST(UserEntry, CreatesOneEntryHoldingOnlyTheId) {
  Json h = Json::object();
  Json* made = chat::user_entry(h, kUser, true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(h["users"], Json::array({Json{{"id", kUser}}}));
  (*made)["alias"] = "Ann";
  // Asking for creation again finds the existing entry and keeps its fields, so callers need not
  // check first.
  Json* again = chat::user_entry(h, kUser, true);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ((*again)["alias"], "Ann");
  EXPECT_EQ(h["users"].size(), 1u);
  // The address is compared, which proves that the constant form returns the stored entry and not
  // a copy.
  EXPECT_EQ(chat::user_entry(std::as_const(h), kUser), &h["users"][0]);
}

TEST(UserEntry, OnlyThirtySixCharacterIdsAndUuidTextsAreRecorded) {
  struct Case {
    const char* name;
    std::string id;
  };
  // The length and the shape are both tested: 36 letters "x" have the right length but are still
  // refused.
  const Case cases[] = {
      {"short", "u1"},
      {"37 characters", kUser + "0"},
      {"36 characters, no UUID", std::string(36, 'x')},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    Json h = R"({"users": "mistyped"})"_json;
    EXPECT_EQ(chat::user_entry(h, c.id, true), nullptr) << c.name;
    // The id is judged before the collection is repaired, so even a mistyped "users" value
    // survives a refused call.
    EXPECT_EQ(h["users"], "mistyped") << c.name << ": a refused id changed the history";
  }
  // An entry is found only by an id of its exact 36 bytes.
  Json h = Json::object();
  h["users"] = Json::array({Json{{"id", kUser + " "}}, Json{{"id", 7}}});
  // The stored id with a trailing blank is 37 bytes long and the other one is a number, so neither
  // matches.
  EXPECT_EQ(chat::user_entry(std::as_const(h), kUser), nullptr);
  ASSERT_NE(chat::user_entry(h, kUser, true), nullptr);
  // The new entry is appended behind the two that do not match; they are neither repaired nor
  // removed.
  EXPECT_EQ(h["users"].size(), 3u);
  EXPECT_EQ(h["users"][2], (Json{{"id", kUser}}));
}

TEST(TimeReading, OnlyIntegersWithinSigned64BitsAreTimes) {
  struct Case {
    const char* name;
    Json value;
    std::optional<std::int64_t> want;
  };
  // The unsigned rows sit on either side of the limit: 2^63 - 1 still fits and is read, while 2^63
  // gives nothing instead of wrapping to a negative time. 2.0 is refused because JSON text with a
  // decimal point is parsed as a float.
  const Case cases[] = {
      {"integer", Json(1'700'000'000'000), 1'700'000'000'000},
      {"negative", Json(-5), -5},
      {"largest", Json(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max()},
      {"largest as unsigned", Json(std::uint64_t{9'223'372'036'854'775'807u}), std::numeric_limits<std::int64_t>::max()},
      {"beyond signed 64 bits", Json(std::uint64_t{9'223'372'036'854'775'808u}), std::nullopt},
      {"float 1.5e12", Json(1.5e12), std::nullopt},
      {"float with no fraction", R"(2.0)"_json, std::nullopt},
      {"text", Json("1700000000000"), std::nullopt},
      {"boolean", Json(true), std::nullopt},
      {"null", Json(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat::int_value(c.value), c.want) << c.name;
    const Json record = {{"createdAt", c.value}};
    // int_or accepts the same values as int_value and answers with the fallback, here 42, for the
    // others.
    EXPECT_EQ(chat::int_or(record, "createdAt", 42), c.want.value_or(42)) << c.name;
  }
  // Without a third argument the fallback is 0.
  EXPECT_EQ(chat::int_or(Json::object(), "createdAt"), 0);
  EXPECT_EQ(chat::int_at(Json("x"), "createdAt"), std::nullopt);
}

TEST(ChatClearedAt, AnAbsentOrMistypedValueIsNeverCleared) {
  // The reader's answer for a chat with no usable clearing time. The -1 row shows that a negative
  // time is still a real one.
  constexpr auto kNever = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    Json history;
    std::int64_t want;
  };
  const Case cases[] = {
      {"integer", R"({"conversations": [{"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "clearedAt": 500}]})"_json, 500},
      {"negative", R"({"conversations": [{"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "clearedAt": -1}]})"_json, -1},
      {"absent", R"({"conversations": [{"id": "0f8fad5b-d9cb-469f-a165-70867728950e"}]})"_json, kNever},
      {"float", R"({"conversations": [{"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "clearedAt": 1.5e12}]})"_json, kNever},
      {"text", R"({"conversations": [{"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "clearedAt": "500"}]})"_json, kNever},
      {"unknown chat", R"({"conversations": [{"id": "other", "clearedAt": 500}]})"_json, kNever},
      {"conversations no array", R"({"conversations": {"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "clearedAt": 500}})"_json, kNever},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::chat_cleared_at(c.history, kChat), c.want) << c.name;
}

TEST(SyncStamps, AMistypedObjectIsReplacedThenTheKeySet) {
  // The stored array cannot hold named stamps, so the first call replaces it with an object. The
  // later calls must add to that object and not start again.
  Json h = R"({"syncStamps": [1, 2]})"_json;
  chat::sync_stamp_set(h, "unread:" + kChat, 1700);
  chat::sync_stamp_set(h, "name:" + kUser, 1800);
  // The same key as in the first call: 1900 takes the place of 1700, and two keys remain.
  chat::sync_stamp_set(h, "unread:" + kChat, 1900);
  EXPECT_EQ(h["syncStamps"], (Json{{"name:" + kUser, 1800}, {"unread:" + kChat, 1900}}));
  EXPECT_TRUE(h["syncStamps"]["name:" + kUser].is_number_integer());
}

TEST(ObjectGet, NullForNoObjectOrNoKey) {
  const Json o = R"({"a": {"b": 2}})"_json;
  EXPECT_EQ(chat::object_get(o, "a"), R"({"b": 2})"_json);
  EXPECT_TRUE(chat::object_get(o, "z").is_null());
  EXPECT_TRUE(chat::object_get(Json::array({1}), "a").is_null());
  // A missing key gives null, and a lookup in null gives null again, so nested reads can be
  // chained without a check at each step.
  EXPECT_TRUE(chat::object_get(chat::object_get(o, "z"), "b").is_null());
  // "a" holds an object and not a text, so the fallback is returned.
  EXPECT_EQ(chat::text_or(o, "a", "fallback"), "fallback");
  // Only the boolean true sets a flag; the text "true" does not.
  EXPECT_FALSE(chat::flag_set(R"({"f": "true"})"_json, "f"));
  EXPECT_TRUE(chat::flag_set(R"({"f": true})"_json, "f"));
}

// The batch index finds what a scan finds (the first of two entries of one id), learns entries
// appended after it was made, and notices entries that moved.
TEST(UserIndex, AgreesWithTheScanAsTheListChanges) {
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000001";
  const std::string b = "bbbbbbbb-0000-4000-8000-000000000002";
  const std::string c = "cccccccc-0000-4000-8000-000000000003";
  // The id a is there twice, at positions 0 and 2, so an index that kept the last position would
  // differ from the scan.
  Json h{{"users", Json::array({{{"id", a}, {"n", 1}}, {{"id", b}}, {{"id", a}, {"n", 2}}})}};
  chat::UserIndex index;
  EXPECT_EQ(chat::user_entry(h, a, false, &index), &h["users"][0]);
  // This miss comes before the entry is made. An index that remembered it, or that did not look at
  // entries added since, would append c a second time below.
  EXPECT_EQ(chat::user_entry(h, c, false, &index), nullptr);
  Json* made = chat::user_entry(h, c, true, &index);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(h["users"].size(), 4u);
  EXPECT_EQ(chat::user_entry(h, c, true, &index), &h["users"][3]) << "the appended entry is found, not made again";
  // The list is now b, a with n = 2, then c. Each position the index learned is off by one, so it
  // has to check what it finds there before using it.
  h["users"].erase(0);  // b moves to the front, a's second entry becomes the first match
  EXPECT_EQ(chat::user_entry(h, b, false, &index), &h["users"][0]);
  EXPECT_EQ(chat::user_entry(h, a, false, &index), chat::user_entry(h, a, false));
  EXPECT_EQ((*chat::user_entry(h, a, false, &index))["n"], 2);
  // Using an index does not loosen the id rule: the malformed id still creates nothing.
  EXPECT_EQ(chat::user_entry(h, "not-a-user", true, &index), nullptr);
}
