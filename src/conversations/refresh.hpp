#pragma once
// The service's conversation records merged into the local chats: the account's mute of each
// chat and whether it is a message request live only on the service, and a group's closing
// time is taken from it when the local record lacks one. On the way the refresh asks the
// service for a few people the history mentions but cannot name. `chat_members` counts the
// current members of a group from its service record.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "messages/messenger.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::conversations {

// Automatic refreshes run at most once in this long (steady milliseconds).
inline constexpr std::int64_t kRefreshQuietMs = 300'000;
// People asked for by one refresh.
inline constexpr std::size_t kPeopleLearntPerRefresh = 5;

// The gate of the refreshes: the steady time of the last start that passed it.
class RefreshGate {
 public:
  // Whether a refresh may start at `steady_ms`; one that may is recorded as the last start
  // (before its request, so a failed refresh holds the next one off too). Without `now`, a
  // refresh within the quiet time of the last start, or at a steady time before it, may not.
  bool pass(bool now, std::int64_t steady_ms);

 private:
  std::mutex mutex_;
  std::optional<std::int64_t> last_start_;
};

// The gate of this process; it starts empty, so the first refresh always runs.
RefreshGate& refresh_gate();

// Merges one service conversation record (an object with a text `id`) into the history:
// the service's `mutedUntil` replaces the chat record's (a missing, null, malformed or
// non-positive time clears it; a missing local value counts as null); `request` (a boolean,
// else false) marks or unmarks the id in `requestAsked`; a parsed `closedAt` is taken only
// when the local record has none, or clears it when it is not positive, while a local time
// stays. Chats without a local record change only their `requestAsked` entry. Gives whether
// the history changed.
bool conversation_merge(chat::History& history, const nlohmann::json& record);

// The people the history mentions (peers of chats of two, peers of joined chats, senders of
// messages) other than `own_user_id` who have no stored name (no non-empty `displayName` or
// `username`), UUID texts only, sorted and without repeats.
std::vector<std::string> people_unnamed(const chat::History& history, std::string_view own_user_id);

// The refresh: true when the history changed and was saved, false when the gate held it
// back, the service answered another status than 200, or nothing changed. Errors: the data
// folder's, the service client's words, the history's load and save texts.
Result<bool> chats_refresh(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                           bool now, RefreshGate& gate = refresh_gate());

// The number of current members of a group's service record: the elements of `members`
// without a `leftAt` (absent or null; an element that is no object counts); none for a
// record whose `kind` is not "group", without a `members` array, or with no current member.
std::optional<std::int64_t> members_current(const nlohmann::json& record);

// The count of `members_current` from GET /conversations/{id}; none for an id that is not a
// UUID text (nothing is asked) or an answer other than 200. Errors: the data folder's and the
// service client's.
Result<std::optional<std::int64_t>> chat_members(const DataLayout& layout, const service::KeyStore& keys,
                                                 std::string_view conversation);

}  // namespace melvok_desktop::conversations
