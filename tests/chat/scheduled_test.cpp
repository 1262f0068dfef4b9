// Scheduled message records: listing the pending ones, renewing the epoch, settling.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "chat/scheduled.hpp"

namespace chat = melvok_desktop::chat;
using chat::Json;

namespace {
const std::string kChat = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kMe = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The time and the held part come in as Json, not as typed values, so a test can pass a float time
// or a string where an object belongs. The text is always "later", which is the word a settled
// record writes into the chat summary further down.
Json scheduled(const std::string& id, Json created, Json held) {
  return {{"id", id}, {"conversationId", kChat}, {"senderUserId", kMe}, {"text", "later"},
          {"createdAt", std::move(created)}, {"status", "scheduled"}, {"held", std::move(held)}};
}
}  // namespace

TEST(ScheduledMessages, ListsOnlyWellFormedPendingRecords) {
  Json h = {{"messages",
             {scheduled("a", 100, {{"sid", "s1"}, {"plain", {{"text", "later"}}}, {"epoch", 4}, {"deviceAt", 90}}),
              scheduled("b", 100, {{"plain", 1}}),             // no sid
              scheduled("c", 100.5, {{"sid", "s3"}}),          // float time
              scheduled("d", 100, "held"),                     // held no object
              scheduled("e", 200, {{"sid", "s5"}, {"epoch", -1}, {"deviceAt", 1.5}})}}};
  // Of the five records "a" and "e" come through. Without a sid, an integer time and an object in
  // "held", a record is left out of the list.
  const auto list = chat::scheduled_messages(h);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sid, "s1");
  EXPECT_EQ(list[0].epoch, 4u);
  EXPECT_EQ(list[0].device_at, 90);
  EXPECT_EQ(list[0].plain, (Json{{"text", "later"}}));
  EXPECT_EQ(list[1].message_id, "e");
  // Bad optional fields do not drop a record. Epoch -1 reads as 0, deviceAt 1.5 falls back to
  // createdAt (200), and an absent "plain" stays null.
  EXPECT_EQ(list[1].epoch, 0u);
  EXPECT_EQ(list[1].device_at, 200);
  EXPECT_TRUE(list[1].plain.is_null());
  // A record not listed is still settled.
  EXPECT_TRUE(chat::scheduled_settle(h, "b", false, 0, "failed"));
}

TEST(ScheduledSettle, RenewSettleAndTheSummary) {
  Json h = {{"conversations", {{{"id", kChat}, {"kind", "direct"}, {"lastText", "newer"}, {"lastAt", 150}}}},
            {"messages", {scheduled("a", 100, {{"sid", "s1"}, {"epoch", 1}}), scheduled("b", 150, {{"sid", "s2"}})}}};
  // With the renew flag set, the epoch goes from 1 to 7 and the status stays "scheduled", so the
  // same record can still be settled by the next call.
  EXPECT_TRUE(chat::scheduled_settle(h, "a", true, 7, std::nullopt));
  EXPECT_EQ(h["messages"][0]["held"]["epoch"], 7);
  EXPECT_EQ(h["messages"][0]["status"], "scheduled");

  EXPECT_TRUE(chat::scheduled_settle(h, "a", false, 0, "sent"));  // older than lastAt: summary stays
  EXPECT_EQ(h["messages"][0]["status"], "sent");
  EXPECT_TRUE(h["messages"][0]["held"].is_null());
  EXPECT_EQ(h["conversations"][0]["lastText"], "newer");
  // Settling cleared "held" and moved the status on, so a further renewal finds nothing to act on
  // and reports no change.
  EXPECT_FALSE(chat::scheduled_settle(h, "a", true, 9, "sent"));  // settled already

  // Both times are 150. The summary is skipped just for a record strictly older than lastAt.
  EXPECT_TRUE(chat::scheduled_settle(h, "b", false, 0, "sent"));  // equal to lastAt: written
  EXPECT_EQ(h["conversations"][0]["lastText"], "later");

  Json f = {{"conversations", {{{"id", kChat}, {"lastText", "x"}, {"lastAt", 1}}}},
            {"messages", {scheduled("c", 100, {{"sid", "s"}})}}};
  const Json chat_before = f["conversations"];
  // The record's time (100) is past lastAt (1), so its age would allow a summary. It is the
  // "failed" status that keeps the conversation as it was.
  EXPECT_TRUE(chat::scheduled_settle(f, "c", false, 0, "failed"));
  EXPECT_EQ(f["conversations"], chat_before);
}
