// The conversations and the MLS relay of the REST interface.
#include <algorithm>
#include <cstdint>
#include <set>

#include "api.hpp"
#include "base64.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

std::string route(std::string_view path) { return std::string(kApiRoot) + std::string(path); }

// Request bodies larger than these are refused before they are parsed.
constexpr std::size_t kKeyPackagesBodyMax = 10 * 1024 * 1024;
constexpr std::size_t kClaimBodyMax = 64 * 1024;
constexpr std::size_t kCommitBodyMax = 16 * 1024 * 1024;
constexpr std::size_t kMessageBodyMax = 8 * 1024 * 1024;
constexpr std::size_t kIdMax = 64;

// The application kinds that POST /mls/message takes; "commit", "welcome" and "gone" are
// the service's own.
const std::set<std::string> kMessageKinds = {"msg",    "edit",  "delete", "reaction", "pin",     "timer",  "sync",
                                             "receipt", "call", "meta",   "members",  "profile", "direct", "capture"};

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A message id of either form the clients make: 32 hex digits, or a UUID text.
bool message_id_ok(const std::string& id) {
  if (id.size() == 32) return std::all_of(id.begin(), id.end(), hex_digit);
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !hex_digit(id[i])) return false;
  }
  return true;
}

// A Base64 text of 1 to `max` decoded bytes.
bool payload_ok(const json& value, std::size_t max) {
  if (!value.is_string()) return false;
  auto size = base64_size(value.get_ref<const std::string&>());
  return size && *size > 0 && *size <= max;
}

// The body as a JSON object, or the refusal: 413 over `max` bytes, 400 when it is no object.
std::variant<json, Response> object_body(const Call& call, std::size_t max) {
  if (call.request.body().size() > max) return error_answer(413, "too_large");
  auto body = call.json_body();
  if (!body || !body->is_object()) return error_answer(400, "bad_request");
  return std::move(*body);
}

// The conversation of the path when the caller's account is one of its members; 404 for
// an unknown conversation and for one the caller is not in alike.
std::variant<Conversation, Response> member_conversation(Store& store, const Call& call, const Device& me) {
  auto c = store.conversation(call.params[0]);
  if (!c || !c->has_member(me.user_id)) return error_answer(404, "not_found");
  return std::move(*c);
}

Response relay_refusal(Relayed relayed) {
  switch (relayed) {
    case Relayed::unknown:
    case Relayed::not_member:
      return error_answer(404, "not_found");
    case Relayed::stale_epoch:
      return error_answer(409, "stale_epoch");
    case Relayed::bad_device:
      return error_answer(400, "bad_device");
    case Relayed::queue_full:
      return error_answer(503, "queue_full");
    case Relayed::taken:
      break;
  }
  return error_answer(500, "internal");
}

}  // namespace

json conversation_json(const Conversation& c, const std::string& viewer) {
  json members = json::array();
  for (const Member& m : c.members) members.push_back(json{{"userId", m.user_id}, {"role", m.role}, {"leftAt", nullptr}});
  return json{{"id", c.id},
              {"kind", c.kind},
              {"members", std::move(members)},
              {"permissions", c.permissions},
              {"request", c.requester.has_value() && *c.requester != viewer},
              {"mutedUntil", nullptr},
              {"closedAt", nullptr},
              {"createdAt", rfc3339(c.created_at)}};
}

json envelope_json(const Envelope& e) {
  return json{{"id", e.id},
              {"conversationId", e.conversation_id},
              {"senderUserId", e.sender_user_id},
              {"senderDeviceId", e.sender_device_id},
              {"createdAt", rfc3339(e.created_at)},
              {"kind", e.kind},
              {"messageId", e.message_id},
              {"payload", e.payload}};
}

void add_conversation_routes(Router& router, Store& store) {
  router.add(http::verb::get, route("/conversations/{chat}"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto c = member_conversation(store, call, me);
    if (auto* refused = std::get_if<Response>(&c)) return std::move(*refused);
    return json_answer(200, conversation_json(std::get<Conversation>(c), me.user_id));
  });

  router.add(http::verb::get, route("/conversations/{chat}/mls/state"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    auto c = member_conversation(store, call, std::get<Device>(who));
    if (auto* refused = std::get_if<Response>(&c)) return std::move(*refused);
    json devices = json::array();
    for (const DeviceRef& d : store.conversation_devices(call.params[0])) {
      devices.push_back(json{{"userId", d.user_id}, {"deviceId", d.device_id}});
    }
    return json_answer(200, json{{"epoch", std::get<Conversation>(c).epoch}, {"devices", std::move(devices)}});
  });

  router.add(http::verb::post, route("/mls/key-packages"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    auto parsed = object_body(call, kKeyPackagesBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto list = body.find("keyPackages");
    if (list == body.end() || !list->is_array() || list->size() > kKeyPackagesPerPost) return error_answer(400, "bad_request");
    std::vector<std::string> packages;
    for (const json& p : *list) {
      if (!payload_ok(p, kKeyPackageMax)) return error_answer(400, "bad_request");
      packages.push_back(p.get<std::string>());
    }
    std::optional<std::string> last_resort;
    if (auto l = body.find("lastResort"); l != body.end() && !l->is_null()) {
      if (!payload_ok(*l, kKeyPackageMax)) return error_answer(400, "bad_request");
      last_resort = l->get<std::string>();
    }
    auto count = store.key_packages_add(std::get<Device>(who).id, packages, last_resort);
    if (!count) return error_answer(400, "too_many_key_packages");
    return json_answer(200, json{{"count", *count}});
  });

  router.add(http::verb::get, route("/mls/key-packages/count"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    return json_answer(200, json{{"count", store.key_package_count(std::get<Device>(who).id)}});
  });

  router.add(http::verb::post, route("/mls/key-packages/claim"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    auto parsed = object_body(call, kClaimBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto list = body.find("userIds");
    if (list == body.end() || !list->is_array() || list->empty() || list->size() > kClaimUsersMax) {
      return error_answer(400, "bad_request");
    }
    std::vector<std::string> users;
    std::set<std::string> seen;
    for (const json& u : *list) {
      if (!u.is_string() || u.get_ref<const std::string&>().size() > kIdMax) return error_answer(400, "bad_request");
      if (!seen.insert(u.get<std::string>()).second) return error_answer(400, "bad_request");
      users.push_back(u.get<std::string>());
    }
    json out = json::array();
    for (const ClaimedPackage& p : store.key_packages_claim(std::get<Device>(who).id, users)) {
      out.push_back(json{{"userId", p.user_id}, {"deviceId", p.device_id}, {"keyPackage", p.key_package}});
    }
    return json_answer(200, json{{"keyPackages", std::move(out)}});
  });

  router.add(http::verb::post, route("/conversations/{chat}/mls/commit"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto c = member_conversation(store, call, me);
    if (auto* refused = std::get_if<Response>(&c)) return std::move(*refused);
    auto parsed = object_body(call, kCommitBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);

    CommitPost post;
    auto epoch = body.find("epoch");
    if (epoch == body.end() || !epoch->is_number_integer()) return error_answer(400, "bad_request");
    // An epoch beyond the signed range can only be stale.
    if (epoch->is_number_unsigned() && epoch->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return error_answer(409, "stale_epoch");
    }
    post.epoch = epoch->get<std::int64_t>();
    auto commit = body.find("commit");
    if (commit == body.end() || !payload_ok(*commit, kPayloadMax)) return error_answer(400, "bad_request");
    post.commit = commit->get<std::string>();
    if (auto w = body.find("welcome"); w != body.end() && !w->is_null()) {
      if (!payload_ok(*w, kPayloadMax)) return error_answer(400, "bad_request");
      post.welcome = w->get<std::string>();
    }
    if (auto a = body.find("addedDeviceIds"); a != body.end() && !a->is_null()) {
      if (!a->is_array() || a->size() > kAddedDevicesMax) return error_answer(400, "bad_request");
      std::set<std::string> seen;
      for (const json& id : *a) {
        if (!id.is_string() || id.get_ref<const std::string&>().size() > kIdMax) return error_answer(400, "bad_request");
        if (!seen.insert(id.get<std::string>()).second) return error_answer(400, "bad_request");
        post.added_device_ids.push_back(id.get<std::string>());
      }
    }
    // A Welcome goes to the added devices, so one comes without the other only by mistake.
    if (post.welcome.has_value() != !post.added_device_ids.empty()) return error_answer(400, "bad_request");

    auto [relayed, now] = store.commit_take(call.params[0], me, post);
    if (relayed != Relayed::taken) return relay_refusal(relayed);
    return json_answer(200, json{{"epoch", now}});
  });

  router.add(http::verb::post, route("/conversations/{chat}/mls/message"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto c = member_conversation(store, call, me);
    if (auto* refused = std::get_if<Response>(&c)) return std::move(*refused);
    auto parsed = object_body(call, kMessageBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto id = body.find("messageId");
    auto kind = body.find("kind");
    auto payload = body.find("payload");
    if (id == body.end() || !id->is_string() || !message_id_ok(id->get<std::string>())) return error_answer(400, "bad_request");
    if (kind == body.end() || !kind->is_string() || kMessageKinds.count(kind->get<std::string>()) == 0) {
      return error_answer(400, "bad_request");
    }
    if (payload == body.end() || !payload_ok(*payload, kPayloadMax)) return error_answer(400, "bad_request");
    const Relayed relayed =
        store.message_take(call.params[0], me, id->get<std::string>(), kind->get<std::string>(), payload->get<std::string>());
    if (relayed != Relayed::taken) return relay_refusal(relayed);
    return json_answer(200, json{{"messageId", id->get<std::string>()}});
  });
}

}  // namespace melvok_devservice
