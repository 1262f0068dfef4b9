#pragma once
// The room relay's side of the development service's REST interface and test control.
//
// Under /api/v1 (bearer authorisation, members of the chat only: 403 "not_member" for anybody
// else, as for an unknown chat):
//   POST /conversations/{chat}/call/token?purpose=call|ptt
//        -> {url: "wss://127.0.0.1:<relay port>/rtc", token, room: "<purpose>-<chat>"}: the
//           token is signed with the room secret for {sub: "<userId>.<deviceId>", room,
//           grants {join, publish, subscribe, data}, exp: now + 6 h}.
//           400 "unknown_purpose"; 409 "call_full" when the room is at the participant limit
//           (and the caller's device not in it); 403 "privacy_calls" when the other member of
//           a chat of two does not take calls from the caller (its privacy word "calls").
//   GET  /conversations/{chat}/call/active
//        -> {mine: a device of the caller's account is in the call's room "call-<chat>",
//            people: how many accounts are in it, userIds: those accounts, sorted, once}
//   POST /conversations/{chat}/call/signal {action: "ring"} -> 204: a caller tells the
//        service that it rang the chat (the signal itself travels sealed as a chat message)
//
// Test control (under /_test/room/):
//   GET  state               -> the relay's rooms (RoomRelay::state)
//   POST drop {identity}     -> {dropped}: ends that participant's connection, no leave
//   POST stop | start        -> {listening, port}
//   POST limit {limit}       -> {limit}: the most participants a room takes
//   POST tap/start {max?}, POST tap/stop, POST tap/clear; GET tap -> RoomRelay::tap_read
//   POST privacy {userId, calls: "everyone" | "contacts" | "nobody"} -> {privacy}
#include "../http.hpp"
#include "../people.hpp"
#include "../store.hpp"
#include "relay.hpp"

namespace melvok_devservice {

inline constexpr std::int64_t kRoomPassSeconds = 6 * 3600;

void add_room_routes(Router& router, Store& store, PeopleStore& people, room::RoomRelay& relay);

}  // namespace melvok_devservice
