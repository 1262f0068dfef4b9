#pragma once
// The walkie-talkie channel's commands and its floor rules: joining a chat's push-to-talk
// room, going on air (a claim with the service-clock time, the microphone unmuted) and off air
// (muted, a release), the chat's talk limit and the state view the page polls.
//
// Nothing here holds the calls lock across a request, a room call or a microphone change:
// what was copied before (the join's serial, the chat id) is compared again after it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "calls/calls.hpp"
#include "calls/radio_session.hpp"
#include "calls/room_pass.hpp"
#include "commands/command.hpp"
#include "rtc/rtc.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}  // namespace melvok_desktop::messages

namespace melvok_desktop::calls {

// The topic of the floor messages and their two forms.
inline constexpr std::string_view kRadioTopic = "melvok.ptt";
inline constexpr std::string_view kRadioClaimPrefix = "claim:";
inline constexpr std::string_view kRadioRelease = "release";
// The talk limit when the service gives none that is allowed.
inline constexpr std::uint64_t kRadioLimitDefault = 30;

// Whether `seconds` is one of the talk limits 0, 30, 60 and 90.
bool radio_limit_allowed(std::uint64_t seconds);
// The chat's talk limit from a conversation answer: `permissions`.`pttLimit` when it is an
// allowed limit, else 30.
std::uint64_t radio_limit_read(const nlohmann::json& answer);
// The claim time of a floor message "claim:<n>": a signed 64-bit decimal with an optional
// sign; none for another text, junk, an overflow, 0 or less.
std::optional<std::int64_t> radio_claim_read(std::string_view payload);

// The user ids of the room's remote participants, this account's left out, that have an audio
// publication that is not muted; sorted, each once.
std::vector<std::string> room_on_air(const rtc::Room& room, std::string_view own_id);

// Sends the "ptt" call signal to the chat (its failure is let go). Blocking.
using RadioAnnounce = std::function<void(const std::string& chat)>;

// Goes on air: true when this computer now has the floor (or had it), false when somebody
// else has it ("busy" is then set). Errors: "no_channel", "identity_held", "not_connected".
// Blocking: the microphone changes and the announcement is sent before it returns.
Result<bool> radio_on_air(const Calls& calls, const RadioAnnounce& announce);
// Goes off air when on air: talking stops, the microphone is muted and "release" goes out in
// the background. Nothing otherwise. Blocking (the microphone).
void radio_off_air(const Calls& calls);
// The press-toggle: off air (false) when talking, else what `radio_on_air` gives.
Result<bool> radio_flip(const Calls& calls, const RadioAnnounce& announce);
// The channel's part of the periodic call watch: a talk that reached the chat's limit goes off
// air; an open channel without activity for more than 30 minutes, with nobody on air in its
// room, is ended. A connecting channel is left alone. Blocking (the microphone).
void radio_watch(const Calls& calls);
// Makes the open channel's microphone follow its talking flag, one change at a time.
void radio_mic_follow(const Calls& calls);
// Publishes a floor message on the room in the background; messages go out in the order given.
void radio_data_send(std::shared_ptr<rtc::Room> room, std::string payload);

// What joining needs of the rest of the program; every step blocks.
class RadioJoinSteps {
 public:
  virtual ~RadioJoinSteps() = default;
  // Whether this device may send into the chat now; the refusal word otherwise.
  virtual Status allowed(const std::string& chat) = 0;
  // GET of the conversation at the service.
  virtual Result<service::ApiAnswer> chat_get(const std::string& chat) = 0;
  // This account's user id ("" when not linked).
  virtual std::string user_id() = 0;
  // The pass into the chat's push-to-talk room.
  virtual Result<RoomPass> pass(const std::string& chat) = 0;
  // The identity check of the chat's members.
  virtual bool group_check(const std::string& chat) = 0;
  // Starts the channel's session task (not awaited).
  virtual void session_start(RadioSessionStart start) = 0;
};

// Joins the chat's channel (blocking): a channel of the same chat is kept; another is ended
// first. Errors: "in_a_call", the steps' refusals and the pass's error.
Status radio_join_run(const Calls& calls, const std::string& chat, RadioJoinSteps& steps);

// PATCH of the chat's permissions with `pttLimit`.
using RadioLimitPatch = std::function<Result<service::ApiAnswer>(const std::string& chat, std::uint64_t seconds)>;
// Sets the open channel's talk limit at the service: the limit now in force. Errors:
// "no_channel", "no such limit", the transport's text, "admin_only", "the server did not change
// the limit (<status>)".
Result<std::uint64_t> radio_limit_run(const Calls& calls, std::uint64_t seconds, const RadioLimitPatch& patch);

// The state view the page polls (keys in a fixed order).
nlohmann::ordered_json radio_state_view(const Calls& calls);

// The commands' bodies.
boost::asio::awaitable<commands::Answer> cmd_radio_join(commands::Ctx& cx, commands::Sp<messages::Messenger> m,
                                                        commands::Sp<Calls> calls, std::string conversation);
boost::asio::awaitable<commands::Answer> cmd_radio_leave(commands::Ctx& cx, commands::Sp<Calls> calls);
boost::asio::awaitable<commands::Answer> cmd_radio_limit(commands::Ctx& cx, commands::Sp<messages::Messenger> m,
                                                         commands::Sp<Calls> calls, std::uint64_t seconds);
boost::asio::awaitable<commands::Answer> cmd_radio_press(commands::Ctx& cx, commands::Sp<messages::Messenger> m,
                                                         commands::Sp<Calls> calls);
boost::asio::awaitable<commands::Answer> cmd_radio_release(commands::Ctx& cx, commands::Sp<Calls> calls);
boost::asio::awaitable<commands::Answer> cmd_radio_state(commands::Ctx& cx, commands::Sp<Calls> calls);
boost::asio::awaitable<commands::Answer> cmd_radio_toggle(commands::Ctx& cx, commands::Sp<messages::Messenger> m,
                                                          commands::Sp<Calls> calls);

}  // namespace melvok_desktop::calls
