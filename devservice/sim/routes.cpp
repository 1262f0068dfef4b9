// The test control routes of the simulated devices, under "/_test/sim/" (served, like every
// "/_test/" route, only on the service's loopback listener):
//
//   POST /_test/sim/accounts {displayName, username?, deviceName?, platform?} -> {userId, deviceId}
//   POST /_test/sim/devices  {userId, name?, platform?}                     -> {deviceId}
//   POST /_test/sim/{device}/step                   -> {applied, joined, committed}
//   POST /_test/sim/{device}/auto {on}              -> {on}
//   POST /_test/sim/{device}/send {chat: id | "self", text? | body? (object) | file?, kind? ("msg")}
//                                                   -> {messageId} (and {attachmentId} for a file)
//        `file` {data (Base64 of the plain bytes, at most 8 MiB), name?, mime?, brokenChunk?}
//        sends a file message {v: 1, type: "file", text, file: {id, key, sha256, name, mime,
//        size}}: the bytes sealed into a real attachment container and filed for the chat;
//        `brokenChunk` N breaks one byte of chunk N before the digest is taken
//   POST /_test/sim/{device}/chats {kind: "direct" | "group", memberIds, title?} -> {id}
//   GET  /_test/sim/{device}/history                -> the device's History
// An unknown device answers 404 {"code":"not_found"}; a malformed request 400; a refusal of
// the device's own work 409 {"code": word or text}.
#include "sim.hpp"

namespace melvok_devservice::sim {

using nlohmann::json;

namespace {

constexpr std::size_t kBodyMax = 256 * 1024;
// A send may carry a file of up to 8 MiB in Base64.
constexpr std::size_t kSendBodyMax = 12 * 1024 * 1024;
constexpr std::size_t kNameMax = 200;
constexpr std::size_t kIdMax = 64;

// A string member within `max` bytes, `fallback` when absent; none for another type.
std::optional<std::string> text_member(const json& body, const char* key, std::size_t max, std::string fallback) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_string() || it->get_ref<const std::string&>().size() > max) return std::nullopt;
  return it->get<std::string>();
}

std::optional<json> object_body(const Call& call, std::size_t max = kBodyMax) {
  if (call.request.body().size() > max) return std::nullopt;
  if (call.request.body().empty()) return json::object();
  auto body = call.json_body();
  if (!body || !body->is_object()) return std::nullopt;
  return body;
}

Response refusal(const std::string& word) {
  if (word == "not_found") return error_answer(404, "not_found");
  if (word == "bad_request") return error_answer(400, "bad_request");
  return error_answer(409, word);
}

}  // namespace

void SimWorld::add_routes(Router& router) {
  router.add(http::verb::post, "/_test/sim/accounts", [this](const Call& call) {
    auto body = object_body(call);
    if (!body) return error_answer(400, "bad_request");
    auto name = text_member(*body, "displayName", kNameMax, "Test Person");
    auto username = text_member(*body, "username", kNameMax, "");
    auto device_name = text_member(*body, "deviceName", kNameMax, "Simulated phone");
    auto platform = text_member(*body, "platform", kNameMax, "sim");
    if (!name || !username || !device_name || !platform) return error_answer(400, "bad_request");
    auto made = account_create(*name, *username, *device_name, *platform);
    if (!made) return refusal(made.error());
    return json_answer(200, json{{"userId", made->user_id}, {"deviceId", made->device_id}});
  });

  router.add(http::verb::post, "/_test/sim/devices", [this](const Call& call) {
    auto body = object_body(call);
    if (!body) return error_answer(400, "bad_request");
    auto user = text_member(*body, "userId", kIdMax, "");
    auto name = text_member(*body, "name", kNameMax, "Simulated device");
    auto platform = text_member(*body, "platform", kNameMax, "sim");
    if (!user || user->empty() || !name || !platform) return error_answer(400, "bad_request");
    auto made = device_add(*user, *name, *platform);
    if (!made) return refusal(made.error());
    return json_answer(200, json{{"deviceId", *made}});
  });

  router.add(http::verb::post, "/_test/sim/{device}/step", [this](const Call& call) {
    auto done = step(call.params[0]);
    if (!done) return refusal(done.error());
    return json_answer(200, json{{"applied", done->applied}, {"joined", done->joined}, {"committed", done->committed}});
  });

  router.add(http::verb::post, "/_test/sim/{device}/auto", [this](const Call& call) {
    auto body = object_body(call);
    if (!body) return error_answer(400, "bad_request");
    auto on = body->find("on");
    if (on == body->end() || !on->is_boolean()) return error_answer(400, "bad_request");
    if (!stepping_set(call.params[0], on->get<bool>())) return error_answer(404, "not_found");
    return json_answer(200, json{{"on", on->get<bool>()}});
  });

  router.add(http::verb::post, "/_test/sim/{device}/send", [this](const Call& call) {
    auto body = object_body(call, kSendBodyMax);
    if (!body) return error_answer(400, "bad_request");
    auto chat = text_member(*body, "chat", kIdMax, "");
    auto kind = text_member(*body, "kind", kNameMax, "msg");
    if (!chat || chat->empty() || !kind) return error_answer(400, "bad_request");
    json message;
    std::optional<std::string> attachment_id;
    if (auto file = body->find("file"); file != body->end() && !file->is_null()) {
      auto text = text_member(*body, "text", kBodyMax, "");
      if (!text) return error_answer(400, "bad_request");
      auto made = file_attachment_make(call.params[0], *chat, *file);
      if (!made) return made.error() == "bad_request" ? error_answer(400, "bad_request") : refusal(made.error());
      attachment_id = (*made)["id"].get<std::string>();
      message = json{{"v", 1}, {"type", "file"}, {"text", *text}, {"file", std::move(*made)}};
    } else if (call.request.body().size() > kBodyMax) {
      return error_answer(400, "bad_request");
    } else if (auto given = body->find("body"); given != body->end() && !given->is_null()) {
      if (!given->is_object()) return error_answer(400, "bad_request");
      message = *given;
    } else {
      auto text = text_member(*body, "text", kBodyMax, "");
      if (!text) return error_answer(400, "bad_request");
      message = json{{"v", 1}, {"type", "text"}, {"text", *text}};
    }
    auto sent = send(call.params[0], *chat, std::move(message), *kind);
    if (!sent) return refusal(sent.error());
    json answer{{"messageId", *sent}};
    if (attachment_id) answer["attachmentId"] = *attachment_id;
    return json_answer(200, answer);
  });

  router.add(http::verb::post, "/_test/sim/{device}/chats", [this](const Call& call) {
    auto body = object_body(call);
    if (!body) return error_answer(400, "bad_request");
    auto kind = text_member(*body, "kind", kNameMax, "");
    auto title = text_member(*body, "title", kNameMax, "");
    auto ids = body->find("memberIds");
    if (!kind || !title || ids == body->end() || !ids->is_array() || ids->size() > kMembersMax) {
      return error_answer(400, "bad_request");
    }
    std::vector<std::string> members;
    for (const json& id : *ids) {
      if (!id.is_string() || id.get_ref<const std::string&>().size() > kIdMax) return error_answer(400, "bad_request");
      members.push_back(id.get<std::string>());
    }
    auto made = chat_create(call.params[0], *kind, members, *title);
    if (!made) return refusal(made.error());
    return json_answer(200, json{{"id", *made}});
  });

  router.add(http::verb::get, "/_test/sim/{device}/history", [this](const Call& call) {
    auto h = history(call.params[0]);
    if (!h) return error_answer(404, "not_found");
    return json_answer(200, *h);
  });

  // Linking as the phone ("/_test/sim/{device}/scan") and the new device's hand-over
  // ("/_test/sim/{device}/handover") are registered by SimLinks (sim_link.hpp) beside these.
}

}  // namespace melvok_devservice::sim
