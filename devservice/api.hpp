#pragma once
// The REST interface of the development service below "/api/v1", one registration function
// per area. Authorised routes take "authorization: Bearer <access token>"; a missing or
// unknown token answers 401 {"code":"unauthorized"}, an expired one 401
// {"code":"token_expired"}, the token of a revoked device 401 {"code":"device_revoked"}.
#include <string>
#include <variant>

#include "http.hpp"
#include "store.hpp"

namespace melvok_devservice {

// The device that a request's bearer token stands for, or the refusal to send back.
std::variant<Device, Response> authorise(const Call& call, Store& store);

// POST /auth/refresh, POST /auth/logout, GET /devices, GET /me.
void add_account_routes(Router& router, Store& store);

// The conversations and the MLS relay; every answer about a conversation goes to its
// members only (404 for everybody else, as for an unknown id):
//   GET  /conversations/{chat}            -> {id, kind, members: [{userId, role, leftAt}],
//                                            permissions, request, mutedUntil, closedAt, createdAt}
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
//   POST /conversations/{chat}/mls/message {messageId, kind, payload} -> {messageId}
// A post that would overflow a recipient's queue answers 503 "queue_full"; oversized bodies
// 413 "too_large".
void add_conversation_routes(Router& router, Store& store);

// The conversation as `viewer` sees it.
nlohmann::json conversation_json(const Conversation& conversation, const std::string& viewer);
// An envelope as the devices' queues hand it out.
nlohmann::json envelope_json(const Envelope& envelope);

}  // namespace melvok_devservice
