// The conversations and groups of the REST interface as their members run them: the list,
// new groups and chats of two, requests and mutes, members and roles, leaving and closing,
// blocks and reports.
#include <algorithm>
#include <set>

#include "api.hpp"
#include "base64.hpp"
#include "live.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

std::string route(std::string_view path) { return std::string(kApiRoot) + std::string(path); }

constexpr std::size_t kListBodyMax = 256 * 1024;
constexpr std::size_t kSmallBodyMax = 16 * 1024;
// Base64 spends four characters on three bytes, so a body of this size carries a little under 6
// MiB of decoded payload.
constexpr std::size_t kCloseBodyMax = 8 * 1024 * 1024;
constexpr std::size_t kIdMax = 64;
constexpr std::size_t kDetailsMax = 1000;  // characters of a report's details

const std::set<std::string> kReasons = {"spam", "abuse", "impersonation", "illegal", "other"};

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks the 8-4-4-4-12 shape in either letter case. The version and variant digits are not looked
// at, so 36 characters with dashes in place and zeros elsewhere pass.
bool uuid_text(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The four dash positions must hold a dash and the other 32 a hex digit; a dash anywhere else
    // fails the digit test.
    if (dash ? id[i] != '-' : !hex_digit(id[i])) return false;
  }
  return true;
}

// A message id of either form the clients make: 32 hex digits, or a UUID text.
bool message_id_ok(const std::string& id) {
  if (id.size() == 32) return std::all_of(id.begin(), id.end(), hex_digit);
  return uuid_text(id);
}

// The number of characters of a UTF-8 text (continuation bytes are not counted).
std::size_t characters(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx. An é is C3 A9: C3 & C0 is C0 and counts, A9 & C0 is
  // 80 and does not, so the result is 1. Malformed UTF-8 is not detected.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The body as a JSON object, or the refusal: 413 over `max` bytes, 400 when it is no object.
std::variant<json, Response> object_body(const Call& call, std::size_t max) {
  // The length is compared before parsing, so the caller's limit also bounds the work done on the
  // JSON.
  if (call.request.body().size() > max) return error_answer(413, "too_large");
  auto body = call.json_body();
  if (!body || !body->is_object()) return error_answer(400, "bad_request");
  return std::move(*body);
}

// `memberIds`: an array of at most kMembersMax short texts; repeats and `self` are dropped.
std::optional<std::vector<std::string>> member_ids_read(const json& body, const std::string& self) {
  auto ids = body.find("memberIds");
  // The limit applies to the array as sent, before repeats and the caller's own id are dropped. No
  // value at all means a malformed request; an empty vector means that nobody else was named.
  if (ids == body.end() || !ids->is_array() || ids->size() > kMembersMax) return std::nullopt;
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const json& id : *ids) {
    // Type and length are what is tested here; the text need not look like a UUID.
    if (!id.is_string() || id.get_ref<const std::string&>().size() > kIdMax) return std::nullopt;
    const std::string& text = id.get_ref<const std::string&>();
    // insert().second is true for the first sight of an id, so the order of the request is kept.
    // With self A, the ids B, A, B, C come out as B, C.
    if (text != self && seen.insert(text).second) out.push_back(text);
  }
  return out;
}

// Turns a store result whose status is not 200 into the HTTP answer. The extra values are copied
// in first and the code is set last, so it replaces a value of the same name.
Response refusal_answer(const GroupResult& r) {
  json body = r.values;
  body["code"] = r.code;
  return json_answer(r.status, body);
}

// Tells every line of the people concerned that the conversation's membership changed.
void members_tell(LiveHub& hub, const std::string& conversation_id, const std::vector<std::string>& users) {
  // The frame names the conversation but not what changed in it, and one frame serves all the
  // recipients.
  const json frame{{"type", "conversation"}, {"change", "write"}, {"conversationId", conversation_id}};
  for (const std::string& user : users) hub.push_to_user(user, frame);
}

}  // namespace

// The result depends on the viewer: `request` and `mutedUntil` come from the viewer's own
// membership, so the JSON made for one person must not be sent to another.
json conversation_json(const Conversation& c, const std::string& viewer) {
  json members = json::array();
  json ids = json::array();
  for (const Member& m : c.members) {
    // A null leftAt marks a current member. These people also go into memberIds, while those who
    // left appear in `members` alone.
    members.push_back(json{{"userId", m.user_id}, {"role", m.role}, {"leftAt", nullptr}});
    ids.push_back(m.user_id);
  }
  for (const Member& m : c.left) {
    // A departed member without a recorded time is written with time 0 instead of null, since null
    // would read as still being a member.
    members.push_back(json{{"userId", m.user_id}, {"role", m.role}, {"leftAt", rfc3339(m.left_at.value_or(0))}});
  }
  // Null when the conversation has no such member; the uses below test for that before reading
  // through it.
  const Member* own = c.member(viewer);
  // True while someone else's request waits for this viewer. If A is the requester and B has not
  // accepted, B sees true and A sees false; once B has accepted, B sees false as well.
  const bool request = c.requester.has_value() && *c.requester != viewer && own != nullptr && !own->accepted;
  return json{{"id", c.id},
              {"kind", c.kind},
              {"members", std::move(members)},
              {"memberIds", std::move(ids)},
              {"permissions", c.permissions},
              {"cap", json{{"max", c.cap_max}}},
              {"request", request},
              {"mutedUntil", own != nullptr && own->muted_until ? json(rfc3339(*own->muted_until)) : json(nullptr)},
              {"closedAt", c.closed_at ? json(rfc3339(*c.closed_at)) : json(nullptr)},
              {"createdAt", rfc3339(c.created_at)}};
}

// The handlers keep references to the store and the hub, so both must outlive the router. The
// changing routes share one order: authorise, check the input, let the store decide, tell the
// people concerned where the hub is used, then answer. Telling before the store has agreed would
// announce a change that may be refused.
void add_group_routes(Router& router, Store& store, LiveHub& hub) {
  router.add(http::verb::get, route("/conversations"), [&store](const Call& call) {
    auto who = authorise(call, store);
    // `who` holds either a refusal or a device. The refusal has to be returned before
    // std::get<Device>, which throws when the variant holds the other type.
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    // A reference into `who`, which therefore has to stay in place until the handler ends.
    const Device& me = std::get<Device>(who);
    json list = json::array();
    for (const Conversation& c : store.conversations_of(me.user_id)) list.push_back(conversation_json(c, me.user_id));
    return json_answer(200, list);
  });

  router.add(http::verb::post, route("/conversations"), [&store, &hub](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto parsed = object_body(call, kListBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto kind = body.find("kind");
    // The caller's id is already dropped here, so a request that names nobody but the caller ends
    // up with an empty list and gets 400 below.
    auto ids = member_ids_read(body, me.user_id);
    // The presence and type tests stand before the comparisons and before `ids` is read; the order
    // of the conditions matters.
    if (kind == body.end() || !kind->is_string() || (*kind != "group" && *kind != "direct") || !ids || ids->empty()) {
      return error_answer(400, "bad_request");
    }
    GroupResult r = store.conversation_start(me.user_id, kind->get<std::string>(), *ids);
    // The conversation in the result is dereferenced below, which relies on the store filling it
    // whenever the status is 200.
    if (r.status != 200) return refusal_answer(r);
    // The people to tell come from the store's result, not from the ids in the request.
    members_tell(hub, r.conversation->id, r.told);
    return json_answer(200, conversation_json(*r.conversation, me.user_id));
  });

  router.add(http::verb::post, route("/conversations/{chat}/accept"), [&store, &hub](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    // params holds the path's placeholders in order, here {chat} at 0. The person comes from the
    // authorised device, so an account can accept for itself alone.
    if (!store.request_accept(call.params[0], me.user_id)) return error_answer(404, "not_found");
    // The account's other devices count their requests again.
    hub.push_to_user(me.user_id, json{{"type", "conversation"}, {"change", "request"}}, me.id);
    return empty_answer(204);
  });

  router.add(http::verb::put, route("/conversations/{chat}/mute"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto parsed = object_body(call, kSmallBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto until = body.find("until");
    // `until` must be present. An explicit null is a valid value and leaves `end` empty, whereas
    // leaving the field out is an error.
    if (until == body.end()) return error_answer(400, "bad_request");
    std::optional<std::int64_t> end;
    if (!until->is_null()) {
      // A value that is not a string, or a text time_read cannot read, leaves `end` empty and is
      // refused on the next line instead of passing for null.
      if (until->is_string()) end = time_read(until->get<std::string>());
      if (!end) return error_answer(400, "bad_request");
    }
    if (!store.mute_set(call.params[0], me.user_id, end)) return error_answer(404, "not_found");
    return empty_answer(204);
  });

  router.add(http::verb::post, route("/conversations/{chat}/members"), [&store, &hub](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto parsed = object_body(call, kListBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    auto ids = member_ids_read(std::get<json>(parsed), me.user_id);
    if (!ids || ids->empty()) return error_answer(400, "bad_request");
    GroupResult r = store.members_add(call.params[0], me.user_id, *ids);
    if (r.status != 200) return refusal_answer(r);
    // Sent after the store has agreed; the answer to the caller is built from the conversation in
    // the same result.
    members_tell(hub, call.params[0], r.told);
    json answer = conversation_json(*r.conversation, me.user_id);
    // The `big` field is present only when the store reports a value for it; otherwise the answer
    // has the same form as in the other routes.
    if (r.big_over) answer["big"] = json{{"over", *r.big_over}};
    return json_answer(200, answer);
  });

  router.add(http::verb::delete_, route("/conversations/{chat}/members/{uid}"), [&store, &hub](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    // Two different people are passed: the acting one from the authorised device, then the one to
    // remove from {uid} in the path. Swapping them would reverse who acts on whom.
    GroupResult r = store.member_remove(call.params[0], std::get<Device>(who).user_id, call.params[1]);
    if (r.status != 200) return refusal_answer(r);
    members_tell(hub, call.params[0], r.told);
    return empty_answer(204);
  });

  router.add(http::verb::put, route("/conversations/{chat}/members/{uid}/role"), [&store, &hub](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    auto parsed = object_body(call, kSmallBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto role = body.find("role");
    // Exact words are expected, so "Admin" gets 400. Whether the caller may change the role is
    // left to the store.
    if (role == body.end() || !role->is_string() || (*role != "admin" && *role != "member")) {
      return error_answer(400, "bad_request");
    }
    GroupResult r = store.role_set(call.params[0], std::get<Device>(who).user_id, call.params[1], role->get<std::string>());
    if (r.status != 200) return refusal_answer(r);
    members_tell(hub, call.params[0], r.told);
    return empty_answer(204);
  });

  router.add(http::verb::post, route("/conversations/{chat}/leave"), [&store, &hub](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    // Takes no body: the path names the conversation and the device names who leaves.
    GroupResult r = store.leave(call.params[0], std::get<Device>(who).user_id);
    if (r.status != 200) return refusal_answer(r);
    members_tell(hub, call.params[0], r.told);
    return empty_answer(204);
  });

  router.add(http::verb::post, route("/conversations/{chat}/mls/close"), [&store, &hub](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto parsed = object_body(call, kCloseBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto id = body.find("messageId");
    auto payload = body.find("payload");
    // An id of 32 bare hex digits and one of 36 characters with dashes are both accepted, and the
    // text goes on to the store as it was sent.
    if (id == body.end() || !id->is_string() || !message_id_ok(id->get<std::string>())) return error_answer(400, "bad_request");
    if (payload == body.end() || !payload->is_string()) return error_answer(400, "bad_request");
    // An empty payload and one over kPayloadMax are both refused. The limit is held against the
    // size base64_size reports, not against the length of the text.
    auto size = base64_size(payload->get<std::string>());
    if (!size || *size == 0 || *size > kPayloadMax) return error_answer(400, "bad_request");
    // This call hands over the whole device, where the other changes pass the user id. The payload
    // goes along still in base64.
    GroupResult r = store.close(call.params[0], me, id->get<std::string>(), payload->get<std::string>());
    if (r.status != 200) return refusal_answer(r);
    members_tell(hub, call.params[0], r.told);
    return empty_answer(204);
  });

  router.add(http::verb::get, route("/me/sole-admin-groups"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    json list = json::array();
    // The ids are wrapped in objects of the form {"id":...}, not listed as bare strings.
    for (const std::string& id : store.sole_admin_groups(std::get<Device>(who).user_id)) list.push_back(json{{"id", id}});
    return json_answer(200, list);
  });

  router.add(http::verb::put, route("/blocks/{uid}"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    // Blocking oneself is answered with 400 before the store is asked.
    if (call.params[0] == me.user_id) return error_answer(400, "bad_request");
    if (!store.block_add(me.user_id, call.params[0])) return error_answer(404, "not_found");
    return empty_answer(204);
  });

  router.add(http::verb::delete_, route("/blocks/{uid}"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    // The answer is 204 without regard to whether a block existed, so a client can repeat the
    // request and get the same answer.
    store.block_remove(std::get<Device>(who).user_id, call.params[0]);
    return empty_answer(204);
  });

  router.add(http::verb::post, route("/reports"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    auto parsed = object_body(call, kSmallBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    // Filled field by field while the body is checked. An early return simply drops it, so the
    // store sees a report only after every field has passed.
    Report report;
    report.reporter_user_id = std::get<Device>(who).user_id;
    auto user = body.find("userId");
    auto reason = body.find("reason");
    if (user == body.end() || !user->is_string() || !uuid_text(user->get<std::string>())) return error_answer(400, "bad_request");
    // The reason has to match one of kReasons exactly, including the letter case.
    if (reason == body.end() || !reason->is_string() || kReasons.count(reason->get<std::string>()) == 0) {
      return error_answer(400, "bad_request");
    }
    report.user_id = user->get<std::string>();
    report.reason = reason->get<std::string>();
    // Optional: an absent or null conversationId leaves the field as the Report was made, but a
    // value that is present must be a UUID text.
    if (auto c = body.find("conversationId"); c != body.end() && !c->is_null()) {
      if (!c->is_string() || !uuid_text(c->get<std::string>())) return error_answer(400, "bad_request");
      report.conversation_id = c->get<std::string>();
    }
    if (auto d = body.find("details"); d != body.end() && !d->is_null()) {
      // The limit counts characters, not bytes: 1000 two-byte letters take 2000 bytes and still
      // pass, while 1001 plain letters do not.
      if (!d->is_string() || characters(d->get<std::string>()) > kDetailsMax) return error_answer(400, "bad_request");
      report.details = d->get<std::string>();
    }
    // The report is moved into the store and must not be read afterwards. `taken` leaves the
    // switch for the 204 below; the other two outcomes return their own errors.
    switch (store.report_take(std::move(report))) {
      case ReportTaken::unknown_user:
        return error_answer(404, "not_found");
      case ReportTaken::rate_limited:
        return error_answer(429, "rate_limited");
      case ReportTaken::taken:
        break;
    }
    return empty_answer(204);
  });
}

}  // namespace melvok_devservice
