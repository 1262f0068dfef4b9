#pragma once
// The live state: the one shared record through which the live line meets the rest of the
// program. It holds the signs of the moment (typing, presence, four counters) that the page
// shows and that are never written to disk, the wake-ups between the line and the rounds, the
// users whose presence the page follows, the word with which the service ended this device's
// session, and the flags of the line.
//
// Locks of `Live` are never nested with each other; each field group has its own.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/notifier.hpp"

namespace melvok_desktop::live {

// Bounds of the tables filled from the service.
inline constexpr std::size_t kTypingMax = 500;
inline constexpr std::size_t kPresenceMax = 1000;
inline constexpr std::size_t kWatchedMax = 64;
// A typing sign counts while its age is at most this many milliseconds.
inline constexpr std::int64_t kTypingAgeMs = 5'999;

struct TypingSign {
  std::string conversation;
  std::string user;
  std::string state;  // "typing" or "recording"
  std::int64_t at = 0;  // local wall-clock Unix ms of arrival (without the service offset)
  bool operator==(const TypingSign&) const = default;
};

struct Presence {
  bool online = false;
  std::optional<std::string> last_seen;  // the service's time text, at most 40 bytes
  bool operator==(const Presence&) const = default;
};

struct Live {
  // The signs, under `signs_lock`; `signs_changed` wakes every waiter on each `version` change.
  std::mutex signs_lock;
  std::vector<TypingSign> typing;                        // at most 500, arrival order
  std::unordered_map<std::string, Presence> presence;    // at most 1000 keys
  std::uint64_t requests = 0;
  std::uint64_t vault = 0;
  std::uint64_t vault_quiet = 0;
  std::uint64_t writes = 0;
  std::uint64_t version = 0;
  Notifier signs_changed{0};

  Notifier sync_wake{1};      // asks the round loop for a round now (one stored permit)
  Notifier announce_wake{1};  // asks the open connection to send both announcements again

  std::mutex watched_mutex;
  std::vector<std::string> watched_users;  // at most 64

  std::mutex link_mutex;
  std::string link_last_id;  // id of the last announced hand-over request, or empty

  // The session-end word ("relink" or "unlinked"; empty: none), under `mutex`.
  std::mutex mutex;
  std::string end_word;

  std::atomic<bool> line_up{false};  // the current connection carried a text frame
  std::atomic<bool> started{false};  // the live line was started in this process
  std::atomic<bool> active{false};   // the person is at the program (focused, not locked)
};

// Under `signs_lock`: raises `version` and wakes every waiting reader.
void signs_bump(Live& live);
// Empties typing and presence, then bumps.
void signs_clear(Live& live);
// The send-rights check's raise of `writes`.
void writes_raise(Live& live);

// Replaces `watched_users` with the well-formed, distinct ids of `users` (the first 64, in
// the page's order) and wakes the connection when the list changed; gives whether it did.
bool presence_watch(Live& live, const std::vector<std::string>& users);

// Stores the session-end word and wakes the round loop.
void end_word_store(Live& live, std::string_view word);
// Takes the word out, leaving none; empty when there was none.
std::string end_word_take(Live& live);
void end_word_clear(Live& live);

// The state announcement ({"active":...,"type":"state"}) and the watch announcement
// ({"type":"watch","userIds":[...]}), compact, members in the byte order of their names.
std::pair<std::string, std::string> live_announcements(Live& live);

// The process-wide cache of the person's privacy rule (`stealth_rule`, fetched by the
// sending code from GET /me); its owner fills it, the live line only forgets it.
struct StealthValue {
  enum class State { empty, failed, rule };
  State state = State::empty;
  std::vector<std::string> hidden_from;  // for a rule: at most 100 well-formed user ids
  std::string schedule;                  // for a rule: at most 100 bytes ("off" when none)
  bool operator==(const StealthValue&) const = default;
};
struct StealthCache {
  std::mutex mutex;  // guards `value` and `expires_at`; held only to copy or store them
  StealthValue value;
  std::int64_t expires_at = 0;  // steady-clock ms; the entry counts only before it
  // Lets one caller at a time fetch the rule; taken before `mutex`, never after it.
  std::mutex fetch_lock;
};
StealthCache& stealth_cache();
// Drops the cached rule and puts the cache back to empty, so its next use fetches it anew.
void stealth_rule_forget();

}  // namespace melvok_desktop::live
