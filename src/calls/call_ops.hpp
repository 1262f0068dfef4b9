#pragma once
// The calls' operations that reach the chat's group and the service: sending a call signal,
// the room pass and the media key, the identity check, and the person's own actions on the
// call (answering, hanging up, muting) with the check of a ringing group call at the service.
//
// Those that take the Messenger lock (the signal, the pass, the key, the group check) are
// never called with the calls lock held; the actions take the calls lock only for short reads
// and writes and act on a call only while the slot still holds its serial.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "calls/calls.hpp"
#include "calls/room_pass.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::calls {

// What the operations need of the program: the Messenger (its lock and crypto state), the
// data folder and the key store that holds the session.
struct CallCtx {
  std::shared_ptr<messages::Messenger> messenger;
  DataLayout layout;
  service::KeyStore keys;
};

// ---- call signals

// The signal's text as it is sealed: compact JSON, keys in byte order:
// {"call":{"action":…,"callId":…,"video":…},"sentAt":sent,"type":"call","v":1}.
std::string call_signal_text(std::string_view call_id, std::string_view action, bool video, std::int64_t sent);

// Seals the signal (stamped with `now_ms`) for the chat's group and posts it to
// /conversations/{chat}/mls/message as {kind "call", messageId, payload}. Holds the Messenger
// lock throughout. Errors: "bad_id" (a chat id that is not a conversation id), the crypto
// store's opening text, "not_in_chat_yet", "identity_held", the crypto library's text, the
// service client's texts, "the server did not take the call's signal (" status ")".
Status call_signal_send(const CallCtx& ctx, std::string_view chat, std::string_view call_id, std::string_view action,
                        bool video);

// ---- room pass and media key

// The media key of the chat's group for the context ("ptt", or a call's room name): the
// group's MLS exporter with the label "melvok call v1", 32 bytes, in standard Base64 (44
// characters). Errors: the crypto store's opening text, "not_in_chat_yet", the crypto
// library's text.
Result<std::string> call_key_derive(const CallCtx& ctx, std::string_view chat, std::string_view context);

// The media key first (its error is the answer and no request is made), then POST
// /conversations/{chat}/call/token?purpose=… . Errors: "unknown purpose" (only "call" and
// "ptt" are purposes), "bad_id", "privacy_calls", "call_full", "the server gave no pass into
// the call (" status ")", "the server's answer has no pass", the service client's texts.
Result<RoomPass> room_pass_request(const CallCtx& ctx, std::string_view chat, std::string_view key_context,
                                   std::string_view purpose);
// `room_pass_request` of a call: the room name as the key's context, the purpose "call".
Result<RoomPass> call_pass_get(const CallCtx& ctx, std::string_view chat, std::string_view room_name);

// Whether nobody in the chat's group is held (false when the crypto state cannot be opened).
bool chat_group_check(const CallCtx& ctx, std::string_view chat);

// ---- the person's actions

// The end reason of a failed answer or start: "full" for "call_full", "blocked" for
// "identity_held", else "failed".
std::string_view call_failure_reason(std::string_view error);

// Answers the ringing call: the walkie-talkie channel ends, the call goes on to connecting, the
// group is checked, "accept" goes out (its failure counts only for a call of two), the pass is
// fetched and the session started. Errors: "no_call", "identity_held", the signal's and the
// pass's errors; every failure after the call went on to connecting ends it.
Status call_answer(const Calls& calls, const CallCtx& ctx);
// Ends the call with "ended" after choosing the signal that tells the others.
void call_hang_up(const Calls& calls, const CallCtx& ctx);
// Mutes or unmutes the call's microphone (only the flag before the room is entered).
void call_set_muted(const Calls& calls, bool muted);

// The check of a ringing group call at the service: GET /conversations/{chat}/call/active;
// when its answer says `mine` (this account is in the call on another device) and the call
// with this serial still rings here, it ends with "elsewhere". Blocks; failures change nothing.
void call_active_check(const Calls& calls, const CallCtx& ctx, std::string_view chat, std::uint64_t serial);

// When the timer is to start that check: for a ringing group call, once it rang 2 s, then 4 s
// after the last start (which it records in the slot). Gives the chat and serial to check.
struct ActiveCheckDue {
  std::string chat;
  std::uint64_t serial = 0;
};
std::optional<ActiveCheckDue> active_check_due(const Calls& calls);

}  // namespace melvok_desktop::calls
