#pragma once
// The REST interface of the development service below "/api/v1", one registration function
// per area. Authorised routes take "authorization: Bearer <access token>"; a missing or
// unknown token answers 401 {"code":"unauthorized"}, an expired one 401
// {"code":"token_expired"}, the token of a revoked device 401 {"code":"device_revoked"}.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "http.hpp"
#include "store.hpp"

namespace melvok_devservice {

// The device that a request's bearer token stands for, or the refusal to send back.
std::variant<Device, Response> authorise(const Call& call, Store& store);

// POST /auth/refresh, POST /auth/logout, GET /devices, and about other people (GET /me and
// GET /users/{id} are in people.hpp):
//   GET /users/{id}/identity -> {uikPub}: the account's identity public key (standard Base64
//                               of 32 bytes) as its devices publish it; 404 before they did
//   GET /blocks              -> [{userId}]: the people the account blocked
// Every authorised route of an erased account answers 410 {"code":"account_erased"}, and so
// does the renewal of its sessions.
void add_account_routes(Router& router, Store& store);

// The devices' queues:
//   GET  /envelopes   -> {envelopes: [envelope_json, oldest first], more}: at most
//                        kEnvelopesPageMax envelopes and an answer under kEnvelopesAnswerMax
//                        bytes; `more` when the queue holds more behind the page
//   POST /envelopes/ack {ids: [at most kAckIdsMax texts]} -> 204; ids the queue does not hold
//                        are ignored
inline constexpr std::size_t kEnvelopesPageMax = 500;
inline constexpr std::size_t kEnvelopesAnswerMax = 8 * 1024 * 1024;
inline constexpr std::size_t kAckIdsMax = 1000;
void add_envelope_routes(Router& router, Store& store);

// The conversations' scheduled queues (a message posted with `sendAt` waits there until its
// time on the service's clock, then goes out as the post would have):
//   GET    /conversations/{chat}/mls/scheduled -> {entries: [{id, state: "pending" | "sent" |
//          "failed" | "cancelled", epoch}]}: the caller's account's entries, oldest first
//   PUT    /conversations/{chat}/mls/scheduled/{sid} {kind, payload, frank?, epoch}: a pending
//          entry sealed again -> 204; 409 "already_sent"; 404 for an unknown, failed or
//          cancelled entry
//   DELETE /conversations/{chat}/mls/scheduled/{sid}: takes a pending entry back -> 204;
//          409 "already_sent"; 404 otherwise
void add_scheduled_routes(Router& router, Store& store);

// POST /conversations/{chat}/mls/rejoin (no body) -> 202 {}: the asking device wants to be
// added to the chat's group again; `ask` passes the request to the chat's other devices.
using RejoinAsk = std::function<void(const std::string& chat_id, const std::string& device_id)>;
void add_rejoin_routes(Router& router, Store& store, RejoinAsk ask);

// GET /attachments/limits -> {maxFileBytes}: the largest file, in bytes, that an upload may
// carry.
inline constexpr std::uint64_t kMaxFileBytes = 100 * 1024 * 1024;
void add_attachment_limit_routes(Router& router, Store& store);

// The conversations and the MLS relay; every answer about a conversation goes to its
// members only (404 for everybody else, as for an unknown id):
//   GET  /conversations/{chat}            -> conversation_json (below)
//   GET  /conversations/{chat}/mls/state  -> {epoch, devices: [{userId, deviceId}]}
//   POST /mls/key-packages {keyPackages: [Base64] (at most kKeyPackagesPerPost), lastResort?}
//                                         -> {count}; 400 "too_many_key_packages" past the stock
//   GET  /mls/key-packages/count          -> {count} (this device's ordinary packages)
//   POST /mls/key-packages/claim {userIds} (1 to kClaimUsersMax, no repeats)
//                                         -> {keyPackages: [{userId, deviceId, keyPackage}]}
//   POST /conversations/{chat}/mls/commit {epoch, commit, welcome?, addedDeviceIds?}
//                                         -> {epoch}; 409 "stale_epoch" unless `epoch` is the
//                                            current one; 400 "bad_device" for an added device
//                                            that is not a member's
//   POST /conversations/{chat}/mls/message {messageId, kind, payload, frank?, sendAt?}
//                                         -> {messageId}; with `sendAt` (RFC 3339, "Z") the
//                                            message is held in the scheduled queue (409
//                                            "exists" for a messageId held already)
// A post that would overflow a recipient's queue answers 503 "queue_full"; oversized bodies
// 413 "too_large"; a Commit or a message to a closed group 409 "chat_closed".
void add_conversation_routes(Router& router, Store& store);

// The conversation as `viewer` sees it: {id, kind, members: [{userId, role, leftAt}] (the
// current members, then those who left), memberIds (the current ones), permissions, cap
// {max}, request, mutedUntil (the viewer's mute), closedAt, createdAt}.
nlohmann::json conversation_json(const Conversation& conversation, const std::string& viewer);

// A time as the clients write it: "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9
// digits (milliseconds kept), then "Z"; Unix milliseconds, none for any other text.
std::optional<std::int64_t> time_read(const std::string& text);

class LiveHub;

// The conversations and groups as their members run them (every id in a path is a
// conversation or a user id; refusals are {code} objects, some with values):
//   GET    /conversations                 -> [conversation_json]: the caller's conversations
//   POST   /conversations {kind: "group" | "direct", memberIds}
//                                         -> conversation_json; the caller is the group's
//                                            admin; a chat of two the pair has already is
//                                            answered as it is. 404 "member_not_found"
//                                            {userIds}, 403 "blocked" {userIds}, 403
//                                            "privacy_groups" {userIds}, 409 "group_full" {max}
//   POST   /conversations/{chat}/accept   -> 204: the caller answered the message request
//   PUT    /conversations/{chat}/mute {until: RFC 3339 "Z" text | null} -> 204
//   POST   /conversations/{chat}/members {memberIds}
//                                         -> conversation_json with `big` {over} once the
//                                            group is past the big-group line (crossing it
//                                            switches `permissions.send` to "admins");
//                                            403 "admin_only" when `add` is "admins", and the
//                                            refusals of POST /conversations
//   DELETE /conversations/{chat}/members/{uid}       -> 204; admins only
//   PUT    /conversations/{chat}/members/{uid}/role {role: "admin" | "member"} -> 204; admins
//                                            only; 409 "last_admin" for the group's one admin
//   POST   /conversations/{chat}/leave    -> 204; 409 "sole_admin" for the only admin of an
//                                            open group with other members
//   POST   /conversations/{chat}/mls/close {messageId, payload} -> 204; admins only; every
//                                            other member device gets a "gone" envelope, and
//                                            posts after it answer 409 "chat_closed"
//   GET    /me/sole-admin-groups          -> [{id}]
//   PUT    /blocks/{uid}, DELETE /blocks/{uid}        -> 204
//   POST   /reports {userId, reason, conversationId?, details?} -> 204; 429 "rate_limited"
// Group changes on a closed group answer 409 "chat_closed", on a chat of two 409
// "not_a_group". Every membership or role change sends the live frame {type "conversation",
// change "write", conversationId} to every member's lines (the one who left or was removed
// too); an accepted request sends {type "conversation", change "request"} to the account's
// other devices.
void add_group_routes(Router& router, Store& store, LiveHub& hub);
// An envelope as the devices' queues hand it out.
nlohmann::json envelope_json(const Envelope& envelope);

}  // namespace melvok_devservice
