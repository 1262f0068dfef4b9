/*
 * Turns calls about sessions, devices, identity keys and blocks into Store calls and wraps the
 * results as JSON answers. Authorised handlers begin with authorise, which yields either the
 * calling Device or a finished refusal that the handler returns unchanged. Token renewal alone
 * skips that step here, since it is judged by the refresh token in the body. The handlers keep a
 * reference to the store, so the Store must outlive the Router.
 */
#include "api.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

std::string route(std::string_view path) { return std::string(kApiRoot) + std::string(path); }

}  // namespace

// The scheme is matched exactly, capital B and one space included, so "bearer abc" answers 401.
// The device is dereferenced in the good state only, and an unknown token falls out of the switch
// to the same 401 as a missing header.
std::variant<Device, Response> authorise(const Call& call, Store& store) {
  const auto header = call.header("authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!header || !header->starts_with(kBearer)) return error_answer(401, "unauthorized");
  auto [state, device] = store.by_access_token(header->substr(kBearer.size()));
  switch (state) {
    case TokenState::good:
      return *device;
    case TokenState::revoked:
      return error_answer(401, "device_revoked");
    case TokenState::expired:
      return error_answer(401, "token_expired");
    case TokenState::erased:
      return error_answer(410, "account_erased");
    case TokenState::unknown:
      break;
  }
  return error_answer(401, "unauthorized");
}

void add_account_routes(Router& router, Store& store) {
  router.add(http::verb::post, route("/auth/refresh"), [&store](const Call& call) {
    auto body = call.json_body();
    // The object check must come first, because operator[] with a key throws on an array or a
    // number. On an object it inserts null for a missing key, which then fails is_string.
    if (!body || !body->is_object() || !(*body)["refreshToken"].is_string()) return error_answer(400, "bad_request");
    auto [state, tokens] = store.refresh((*body)["refreshToken"].get<std::string>());
    if (state == TokenState::erased) return error_answer(410, "account_erased");
    if (state == TokenState::revoked) return error_answer(401, "device_revoked");
    if (state != TokenState::good) return error_answer(401, "invalid_refresh_token");
    return json_answer(200, json{{"accessToken", tokens->access_token},
                                 {"refreshToken", tokens->refresh_token},
                                 {"expiresIn", tokens->expires_in}});
  });

  router.add(http::verb::post, route("/auth/logout"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    // The session ends and the device leaves the account.
    store.device_remove(std::get<Device>(who).id);
    return empty_answer(204);
  });

  router.add(http::verb::get, route("/devices"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    json list = json::array();
    for (const Device& d : store.devices_of(me.user_id)) {
      // A device without a last-seen time keeps the field, as null. The flag `current` marks the
      // device whose token made this call.
      list.push_back(json{{"id", d.id},
                          {"name", d.name},
                          {"platform", d.platform},
                          {"current", d.id == me.id},
                          {"createdAt", rfc3339(d.created_at)},
                          {"lastSeenAt", d.last_seen_at ? json(rfc3339(*d.last_seen_at)) : json(nullptr)}});
    }
    return json_answer(200, list);
  });

  // GET /me and GET /users/{id} are the people routes' (people.hpp).

  router.add(http::verb::get, route("/users/{id}/identity"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    auto key = store.identity_of(call.params[0]);
    if (!key) return error_answer(404, "not_found");
    return json_answer(200, json{{"uikPub", *key}});
  });

  router.add(http::verb::get, route("/blocks"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    // Created as an array so that an account without blocks gets [] and not null.
    json list = json::array();
    for (const std::string& id : store.blocks_of(std::get<Device>(who).user_id)) list.push_back(json{{"userId", id}});
    return json_answer(200, list);
  });
}

}  // namespace melvok_devservice
