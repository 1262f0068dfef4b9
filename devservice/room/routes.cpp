/*
 * Registers the HTTP handlers that let a conversation's members into relay rooms, and the handlers
 * tests use to steer the relay. A member route authorises the caller, checks membership, then
 * works on the conversation; the token route ends by signing a pass with the relay's secret, which
 * the client presents to the relay itself over its own port. Nothing is kept here between
 * requests: occupancy, limit and tap live in the relay, accounts and conversations in the store.
 */
#include "routes.hpp"

#include <algorithm>
#include <set>

#include "../api.hpp"
#include "token.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

// The /_test paths are registered without this prefix.
std::string route(std::string_view path) { return std::string(kApiRoot) + std::string(path); }

// In bytes, counted before any JSON parsing.
constexpr std::size_t kControlBodyMax = 16 * 1024;

// The conversation of the path when the caller's account is one of its members.
std::variant<Conversation, Response> member_chat(Store& store, const Call& call, const Device& me) {
  // params[0] is the {id} part of the path, so this suits just routes that have one.
  auto c = store.conversation(call.params[0]);
  // An unknown conversation and one the caller is not in get the same answer, so the reply does
  // not reveal which ids exist.
  if (!c || !c->has_member(me.user_id)) return error_answer(403, "not_member");
  return std::move(*c);
}

// Undoes the "user.device" join made in the token route: "u1.d7" gives "u1". The cut is at the
// first dot, so user ids must not contain one; without a dot the whole string comes back.
std::string user_of(const std::string& identity) { return identity.substr(0, identity.find('.')); }

// Nothing means too large or not an object. When json_body() yields no value an empty object
// stands in, so routes with required fields must still check each one.
std::optional<json> control_body(const Call& call) {
  if (call.request.body().size() > kControlBodyMax) return std::nullopt;
  auto body = call.json_body().value_or(json::object());
  if (!body.is_object()) return std::nullopt;
  return body;
}

}  // namespace

// The handlers hold these by reference, so store, people and relay must outlive the router.
void add_room_routes(Router& router, Store& store, PeopleStore& people, room::RoomRelay& relay) {
  router.add(http::verb::post, route("/conversations/{id}/call/token"), [&store, &people, &relay](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto chat = member_chat(store, call, me);
    if (auto* refused = std::get_if<Response>(&chat)) return std::move(*refused);
    const Conversation& c = std::get<Conversation>(chat);
    const std::string purpose = call.query_value("purpose").value_or("");
    if (purpose != "call" && purpose != "ptt") return error_answer(400, "unknown_purpose");

    // The callee's "calls" setting counts in direct conversations for purpose "call"; "ptt" and
    // other kinds of conversation skip it. A member whose account is gone does not block the pass.
    if (purpose == "call" && c.kind == "direct") {
      for (const Member& m : c.members) {
        if (m.user_id == me.user_id) continue;
        auto callee = store.account(m.user_id);
        if (callee && !privacy_lets(people, *callee, me.user_id, "calls")) return error_answer(403, "privacy_calls");
      }
    }

    // The purpose keeps both rooms of a conversation apart: "call-c1" and "ptt-c1". The active
    // route builds the same "call-" name, so change them together.
    const std::string room = purpose + "-" + c.id;
    // One identity per device, so a user on two devices takes two places.
    const std::string identity = me.user_id + "." + me.id;
    const auto inside = relay.room_identities(room);
    const bool here = std::find(inside.begin(), inside.end(), identity) != inside.end();
    // A device already in the room gets a new pass even when it is full, so it can rejoin. With a
    // limit of 50 and 50 inside, a newcomer gets 409.
    if (!here && inside.size() >= relay.participant_limit()) return error_answer(409, "call_full");

    // The relay holds exp against Unix seconds, hence the division of milliseconds by 1000.
    const json claims{{"sub", identity},
                      {"room", room},
                      {"grants", {{"join", true}, {"publish", true}, {"subscribe", true}, {"data", true}}},
                      {"exp", Store::now_ms() / 1000 + kRoomPassSeconds}};
    return json_answer(200, json{{"url", "wss://127.0.0.1:" + std::to_string(relay.port()) + "/rtc"},
                                 {"token", room::token_sign(relay.secret(), claims)},
                                 {"room", room}});
  });

  router.add(http::verb::get, route("/conversations/{id}/call/active"), [&store, &relay](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto chat = member_chat(store, call, me);
    if (auto* refused = std::get_if<Response>(&chat)) return std::move(*refused);
    // A set, so devices of one user count once: u1.a, u1.b and u2.c give people 2.
    std::set<std::string> users;
    for (const auto& identity : relay.room_identities("call-" + std::get<Conversation>(chat).id)) users.insert(user_of(identity));
    const bool mine = users.contains(me.user_id);
    return json_answer(200, json{{"mine", mine}, {"people", users.size()}, {"userIds", json(users)}});
  });

  router.add(http::verb::post, route("/conversations/{id}/call/signal"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    auto chat = member_chat(store, call, std::get<Device>(who));
    if (auto* refused = std::get_if<Response>(&chat)) return std::move(*refused);
    // Checked here rather than through control_body, so an oversized body gets 413 instead of 400.
    if (call.request.body().size() > kControlBodyMax) return error_answer(413, "too_large");
    auto body = call.json_body();
    // A missing action defaults to null, which differs from "ring" and is refused too.
    if (!body || !body->is_object() || body->value("action", json()) != "ring") return error_answer(400, "bad_request");
    return empty_answer(204);
  });

  router.add(http::verb::get, "/_test/room/state", [&relay](const Call&) { return json_answer(200, relay.state()); });

  router.add(http::verb::post, "/_test/room/drop", [&relay](const Call& call) {
    auto body = control_body(call);
    // Indexing a missing key inserts null, which fails the string test; this needs the body to be
    // a non-const object.
    if (!body || !(*body)["identity"].is_string()) return error_answer(400, "bad_request");
    return json_answer(200, json{{"dropped", relay.drop((*body)["identity"].get<std::string>())}});
  });

  router.add(http::verb::post, "/_test/room/stop", [&relay](const Call&) {
    relay.stop();
    return json_answer(200, json{{"listening", false}, {"port", relay.port()}});
  });

  router.add(http::verb::post, "/_test/room/start", [&relay](const Call&) {
    if (!relay.start()) return error_answer(503, "cannot_listen");
    return json_answer(200, json{{"listening", true}, {"port", relay.port()}});
  });

  router.add(http::verb::post, "/_test/room/limit", [&relay](const Call& call) {
    auto body = control_body(call);
    // Refuses negative numbers and fractions. Zero passes, and then the token route refuses every
    // device not already inside.
    if (!body || !(*body)["limit"].is_number_unsigned()) return error_answer(400, "bad_request");
    relay.participant_limit_set((*body)["limit"].get<std::size_t>());
    return json_answer(200, json{{"limit", relay.participant_limit()}});
  });

  router.add(http::verb::post, "/_test/room/tap/start", [&relay](const Call& call) {
    auto body = control_body(call);
    if (!body) return error_answer(400, "bad_request");
    // Used when the body has no "max"; a given one must lie in 1 to 100000.
    std::size_t max = 1000;
    if (auto m = body->find("max"); m != body->end()) {
      if (!m->is_number_unsigned() || m->get<std::size_t>() == 0 || m->get<std::size_t>() > 100'000) {
        return error_answer(400, "bad_request");
      }
      max = m->get<std::size_t>();
    }
    relay.tap_start(max);
    return json_answer(200, json::object());
  });
  router.add(http::verb::post, "/_test/room/tap/stop", [&relay](const Call&) {
    relay.tap_stop();
    return json_answer(200, json::object());
  });
  router.add(http::verb::post, "/_test/room/tap/clear", [&relay](const Call&) {
    relay.tap_clear();
    return json_answer(200, json::object());
  });
  router.add(http::verb::get, "/_test/room/tap", [&relay](const Call&) { return json_answer(200, relay.tap_read()); });

  router.add(http::verb::post, "/_test/room/privacy", [&store](const Call& call) {
    auto body = control_body(call);
    if (!body || !(*body)["userId"].is_string() || !(*body)["calls"].is_string()) return error_answer(400, "bad_request");
    const std::string word = (*body)["calls"].get<std::string>();
    if (word != "everyone" && word != "contacts" && word != "nobody") return error_answer(400, "bad_request");
    auto account = store.account((*body)["userId"].get<std::string>());
    if (!account) return error_answer(404, "not_found");
    // Starts from the stored settings so that the other privacy keys survive; hidden_from is
    // likewise passed back unchanged.
    json privacy = account->privacy.is_object() ? account->privacy : json::object();
    privacy["calls"] = word;
    if (!store.account_privacy_set(account->id, privacy, account->hidden_from)) return error_answer(404, "not_found");
    return json_answer(200, json{{"privacy", privacy}});
  });
}

}  // namespace melvok_devservice
