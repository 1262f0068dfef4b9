/*
 * Builds the same History on each call for a given own id, in one pass over the chats that adds a
 * person, a chat record and its messages. Ids come from uuid_n, whose kind keeps chat, person and
 * message ids apart for the same number. Times count back from the fixed kNow, not the clock.
 */
#pragma once
// The History the chat list's figures are taken over: 1,000 chats (a quarter of them groups,
// every fiftieth pinned) of 20 messages each, and 1,000 people.
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"

namespace home_bench {

using nlohmann::json;

constexpr int kChats = 1000;
constexpr int kPerChat = 20;
constexpr std::int64_t kNow = 1'700'000'000'000;

inline std::string uuid_n(unsigned n, unsigned kind) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4000-8000-%012x", n, kind, n * 40503u);
  return text;
}

inline melvok_desktop::chat::History history_make(const std::string& own) {
  json conversations = json::array();
  json messages = json::array();
  json users = json::array();
  for (unsigned c = 0; c < kChats; ++c) {
    const std::string chat = uuid_n(c, 1);
    const std::string peer = uuid_n(c, 2);
    users.push_back({{"id", peer}, {"displayName", "Person " + std::to_string(c)}, {"nameTone", 1 + c % 7}});
    const bool group = c % 4 == 0;
    const std::int64_t last = kNow - static_cast<std::int64_t>(c) * 60'000;
    // deskSeenAt lies ten minutes before the newest message, so ten messages (m = 10 to 19) are
    // later than it, seven of them from the peer.
    json record{{"id", chat}, {"kind", group ? "group" : "direct"}, {"lastText", "message " + std::to_string(c)},
                {"lastAt", last}, {"deskSeenAt", last - 10 * 60'000}};
    if (group) {
      record["title"] = "Group " + std::to_string(c);
    } else {
      record["peerUserId"] = peer;
    }
    if (c % 50 == 0) record["pinnedAt"] = kNow - c;
    conversations.push_back(record);
    for (unsigned m = 0; m < kPerChat; ++m) {
      // Messages run oldest to newest, a minute apart: m = 0 is 19 minutes before last and m = 19
      // falls exactly on it, in step with the record's lastAt.
      const std::int64_t at = last - static_cast<std::int64_t>(kPerChat - 1 - m) * 60'000;
      const bool mine = m % 3 == 0;
      messages.push_back({{"conversationId", chat}, {"id", uuid_n(c, 3) + ":" + std::to_string(at)}, {"createdAt", at},
                          {"senderUserId", mine ? own : peer}, {"status", mine ? "read" : "received"},
                          {"text", "message " + std::to_string(c)}});
    }
  }
  return melvok_desktop::chat::History{{"conversations", conversations}, {"messages", messages}, {"users", users}};
}

}  // namespace home_bench
