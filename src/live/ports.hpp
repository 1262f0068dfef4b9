#pragma once
// Where the rest of the program plugs into the live layer, in one record filled once at
// start-up by whoever builds the program's parts, then only read: the line's config, the
// round loop's config and `typing_say` hold it (a shared pointer to a const record), so no
// part installs or swaps a hook while tasks run. An empty field means "not there": the
// rounds fail with "not_available", the upkeep and the notices do nothing, `typing_say`
// answers "not_available".
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "live/news.hpp"

namespace melvok_desktop::live {

// What one sync round gives the loop.
struct RoundOutcome {
  std::vector<Arrived> arrived;
  std::vector<std::string> joined;
  std::vector<std::string> faces;  // a user id, or "g:" and a group id, whose picture to fetch again
  bool changed = false;            // something in the chats changed
  bool again = false;              // another round is wanted at once
  bool lists = false;              // the own lists were changed on another device
  // Read by tests; the loop drops them.
  std::vector<std::string> acked;    // ids of the envelopes acknowledged
  std::vector<std::string> signals;  // the call signals handled, each "action chat"
};

// One pass of the message sync; blocking (the loop runs it on the blocking pool).
using SyncRound = std::function<Result<RoundOutcome>()>;

// The upkeep after each round, blocking (run on the blocking pool after the merge); `again`
// is the round's wish for another round at once. Its failures stay inside it; an exception
// that leaves it is swallowed by the loop. The messages layer makes it
// (messages/round_upkeep.hpp).
using RoundAfter = std::function<void(bool again)>;

// Whether a typing sign may go out into the conversation now (the sending code's rights, the
// kind of chat, the privacy rule); blocking. The messages layer makes it
// (messages/typing_policy.hpp).
struct TypingChecks {
  std::function<bool(const std::filesystem::path& data_dir, const std::string& conversation)> allows;
  bool complete() const { return static_cast<bool>(allows); }
};

// Raises the hand-over notice: (tidied display name, platform word).
using LinkNotice = std::function<void(const std::string& name, const std::string& platform)>;

// Ends the validity of a conversation's cached group roles (the send-rights check's cache,
// kept by the chat records code), so the next check reads them from the service. Called with
// `Live::signs_lock` held; it must not take any lock of `Live`.
using RecentTouch = std::function<void(const std::string& conversation)>;

}  // namespace melvok_desktop::live

namespace melvok_desktop {

namespace calls {
class CallsPort;
}

// What `seen` asks of other parts once the unseen count was above 0.
struct SeenPorts {
  std::function<void()> tray_unread_off;   // the tray's unread mark off (`unread_badge_set` with 0)
  std::function<void()> notices_withdraw;  // the desktop notices shown are withdrawn
};

// What the linking commands need of other parts: the person's proof before the history leaves
// the computer (the app lock's, success or a refusal word), and a native text in the
// interface language.
struct LinkPorts {
  std::function<Status(const std::string& code)> lock_prove;
  std::function<std::string(std::string_view english)> native_text;
};

struct Ports {
  live::SyncRound round;
  live::RoundAfter after;
  live::TypingChecks typing;
  live::RecentTouch recent_touch;
  live::LinkNotice link_notice;
  SeenPorts seen;
  LinkPorts link;
  // The calls as the message sync, its timer and the identity guard reach them
  // (calls/calls_port.hpp); never empty in a program, none in bare tests.
  std::shared_ptr<calls::CallsPort> calls;
};

}  // namespace melvok_desktop
