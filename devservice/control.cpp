/*
 * Lets tests steer the service and look inside it through routes that need no account token. Most
 * routes read a JSON body, check it and pass the result to the Store, answering 400 for a
 * malformed body and 404 when the store does not know the target. The others work on Control's own
 * state, a queue of scripted answers and a log of requests, both guarded by mutex_. record() adds
 * to the log, the script route fills the queue, and take() picks the first matching script and
 * uses up one of its turns; Script::answer() then builds the response from it.
 */
#include "control.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "api.hpp"
#include "base64.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be in a plain char.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A missing key and an explicit null both give the fallback. A value that does not convert, such
// as a text where a number is wanted, throws json::exception, so callers run this inside a try
// block that answers 400.
template <class T>
T member_or(const json& o, const char* key, T fallback) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return fallback;
  return it->get<T>();
}

json tokens_json(const Device& d, const Tokens& t) {
  return json{{"userId", d.user_id}, {"deviceId", d.id}, {"accessToken", t.access_token}, {"refreshToken", t.refresh_token}};
}

// The full set of privacy keys. Given values are laid over it, so an account made with only some
// of them still has the rest.
json default_privacy() {
  return json{{"lastSeen", "everyone"}, {"photo", "everyone"}, {"about", "everyone"}, {"calls", "everyone"},
              {"groups", "everyone"},   {"discovery", "everyone"}, {"schedule", "off"}};
}

constexpr std::size_t kConversationBodyMax = 256 * 1024;
constexpr std::size_t kIdMax = 64;
constexpr std::size_t kPermissionsMax = 16;
constexpr std::size_t kWordMax = 32;

// The members a test names: `memberIds` (1 to kMembersMax texts, no repeats) with their
// `roles` ({userId: "admin" | "member"}, "member" when not given); none for anything else.
std::optional<std::vector<Member>> members_read(const json& body) {
  auto ids = body.find("memberIds");
  if (ids == body.end() || !ids->is_array() || ids->empty() || ids->size() > kMembersMax) return std::nullopt;
  // Starts as an empty object so that the loop over roles below simply does nothing when none are
  // given.
  json roles = json::object();
  if (auto r = body.find("roles"); r != body.end() && !r->is_null()) {
    if (!r->is_object()) return std::nullopt;
    roles = *r;
  }
  std::vector<Member> members;
  std::set<std::string> seen;
  for (const json& id : *ids) {
    if (!id.is_string() || id.get_ref<const std::string&>().size() > kIdMax) return std::nullopt;
    if (!seen.insert(id.get<std::string>()).second) return std::nullopt;
    // Everyone starts as "member"; the roles loop raises the named ones afterwards, once all ids
    // are known.
    members.push_back(Member{id.get<std::string>(), "member"});
  }
  for (const auto& [user, role] : roles.items()) {
    // A role for somebody outside `memberIds` refuses the whole body instead of being skipped: ids
    // ["u1","u2"] with roles {"u3":"admin"} gives none.
    if (seen.count(user) == 0 || !role.is_string()) return std::nullopt;
    if (role != "admin" && role != "member") return std::nullopt;
    for (Member& m : members) {
      if (m.user_id == user) m.role = role.get<std::string>();
    }
  }
  return members;
}

// `permissions`: an object of at most kPermissionsMax short texts, over the defaults.
std::optional<json> permissions_over(json permissions, const json& body) {
  // `permissions` is taken by value, so a bad entry halfway through leaves the caller's object
  // untouched. Keys that are not given keep their value, and keys the base does not have are
  // added.
  auto given = body.find("permissions");
  if (given == body.end() || given->is_null()) return permissions;
  if (!given->is_object() || given->size() > kPermissionsMax) return std::nullopt;
  for (const auto& [key, value] : given->items()) {
    if (key.size() > kWordMax || !value.is_string() || value.get_ref<const std::string&>().size() > kWordMax) {
      return std::nullopt;
    }
    permissions[key] = value;
  }
  return permissions;
}

// For a new conversation the base is the group defaults; the permissions route uses the
// conversation's current ones instead.
std::optional<json> permissions_read(const json& body) {
  return permissions_over(group_permissions_default(), body);
}

// `roles`: user id -> "admin" or "member", for members the conversation has.
std::optional<std::map<std::string, std::string>> roles_read(const json& body) {
  // Unlike in members_read(), `roles` is required here. Whether the users belong to the
  // conversation is not checked at this point: the handler hands the map to the store and answers
  // 404 if that refuses it.
  auto given = body.find("roles");
  if (given == body.end() || !given->is_object() || given->size() > kMembersMax) return std::nullopt;
  std::map<std::string, std::string> roles;
  for (const auto& [user, role] : given->items()) {
    if (user.size() > kIdMax || !role.is_string() || (role != "admin" && role != "member")) return std::nullopt;
    roles[user] = role.get<std::string>();
  }
  return roles;
}

}  // namespace

Response Script::answer() const {
  // The 11 is Beast's way of writing HTTP/1.1. Only status, headers and body are used here; the
  // delay, drop, cut and rate settings of a script have no effect on this response object.
  Response res{static_cast<http::status>(status.value_or(200)), 11};
  if (body_is_json) res.set(http::field::content_type, "application/json; charset=utf-8");
  // set() replaces a field of the same name, so a scripted content type wins over the JSON one
  // above, and of a repeated name the last value stays.
  for (const auto& [name, value] : headers) res.set(name, value);
  res.body() = body;
  return res;
}

bool Control::is_control(const Request& request) {
  const std::string_view target(request.target().data(), request.target().size());
  return target.starts_with(kControlRoot);
}

// The entry is built before the lock is taken, which keeps the copying of headers and body out of
// it.
void Control::record(const Request& request) {
  Logged entry;
  entry.at = Store::now_ms();
  entry.method = std::string(request.method_string());
  entry.target = std::string(request.target());
  entry.path = split_target(entry.target).first;
  // Names are lowered so that a test finds a header under one spelling however the client wrote
  // it. Repeated fields stay separate entries here and are joined when the log is read.
  for (const auto& field : request) entry.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
  entry.body = request.body();
  std::lock_guard lock(mutex_);
  // Number and insertion share one lock, so the log is always in ascending order of seq.
  entry.seq = next_seq_++;
  log_.push_back(std::move(entry));
  // Past the limit the oldest entry goes. Numbers are not reused, so a reader can tell that
  // entries were dropped when the first seq it gets is higher than the one it expected.
  if (log_.size() > kLogLimit) log_.pop_front();
}

// Matches on the path alone, without the query. Like the overload it calls, this uses up a turn of
// the script, so it should run once for each request.
std::optional<Script> Control::take(const Request& request) {
  const std::string path = split_target(std::string_view(request.target().data(), request.target().size())).first;
  return take(std::string(request.method_string()), path);
}

namespace {

// Whether a script's path names this path: segment by segment, a "*" segment standing for any
// one segment (so a test can aim at an address whose id it does not know yet).
bool path_matches(std::string_view pattern, std::string_view path) {
  if (pattern == path) return true;
  if (pattern.find('*') == std::string_view::npos) return false;
  while (true) {
    const auto p = pattern.find('/');
    const auto q = path.find('/');
    // When there is no further slash, find() gives npos and substr() takes the rest as the last
    // segment.
    const std::string_view a = pattern.substr(0, p), b = path.substr(0, q);
    if (a != b && !(a == "*" && !b.empty())) return false;
    if (p == std::string_view::npos || q == std::string_view::npos) return p == q;
    pattern.remove_prefix(p + 1);
    path.remove_prefix(q + 1);
  }
}

}  // namespace

std::optional<Script> Control::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  // Scripts are tried in the order they were added, so an earlier one that matches hides later
  // ones until it is used up. A script without a method matches every method.
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    if (!path_matches(it->path, path) || (it->method && *it->method != method)) continue;
    // Copied before the count changes, because the erase below destroys the original.
    Script chosen = *it;
    // With `times` 2 the first call leaves 1 and the second reaches 0 and removes the script. A
    // script added with 0 never enters the countdown and stays until a reset. The iterator is dead
    // after the erase, hence the return right after it.
    if (it->times > 0 && --it->times == 0) scripts_.erase(it);
    return chosen;
  }
  return std::nullopt;
}

// The handlers hold references to the store and, for scripts and log, to this object, so both must
// outlive the router. Handlers that touch scripts_ or log_ lock mutex_ themselves.
void Control::add_routes(Router& router, Store& store) {
  router.add(http::verb::get, "/_test/health", [](const Call&) { return json_answer(200, json{{"ok", true}}); });

  router.add(http::verb::post, "/_test/accounts", [&store](const Call& call) {
    // A request that yields no JSON counts as an empty object, so a bare POST creates an account
    // from the defaults alone.
    auto body = call.json_body().value_or(json::object());
    if (!body.is_object()) return error_answer(400, "bad_request");
    try {
      Account a;
      a.display_name = member_or<std::string>(body, "displayName", "Test Person");
      a.username = member_or<std::string>(body, "username", "");
      a.name_tone = member_or<int>(body, "nameTone", 1);
      a.pin_set = member_or<bool>(body, "pinSet", false);
      a.privacy = default_privacy();
      // Overlays the given keys one by one; the other defaults stay.
      if (auto p = body.find("privacy"); p != body.end() && p->is_object()) a.privacy.update(*p);
      if (auto h = body.find("hiddenFrom"); h != body.end() && h->is_array()) a.hidden_from = *h;
      a = store.account_create(std::move(a));
      json out{{"userId", a.id}, {"selfConversationId", store.self_conversation_of(a.id).value_or("")}};
      // With a `device` object the account's first device is made in the same call and its tokens
      // are merged into the answer, which saves a test the separate devices request.
      if (auto d = body.find("device"); d != body.end() && d->is_object()) {
        auto made = store.device_create(a.id, member_or<std::string>(*d, "name", "Computer"),
                                        member_or<std::string>(*d, "platform", "linux"));
        if (made) out.update(tokens_json(made->first, made->second));
      }
      return json_answer(200, out);
    } catch (const json::exception&) {
      return error_answer(400, "bad_request");
    }
  });

  // The account's privacy rule as GET /me answers it: {userId, hiddenFrom (any JSON value, kept
  // as given), schedule (any JSON value: kept as `privacy.schedule`; absent: left as it is)}.
  router.add(http::verb::post, "/_test/me", [&store](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object() || !(*body)["userId"].is_string()) return error_answer(400, "bad_request");
    auto account = store.account((*body)["userId"].get<std::string>());
    if (!account) return error_answer(404, "not_found");
    // Falls back to the defaults when the stored value is no object, since setting a key on a text
    // or a number would throw, and this handler has no try block.
    json privacy = account->privacy.is_object() ? account->privacy : default_privacy();
    if (auto s = body->find("schedule"); s != body->end()) privacy["schedule"] = *s;
    json hidden = account->hidden_from;
    if (auto h = body->find("hiddenFrom"); h != body->end()) hidden = *h;
    if (!store.account_privacy_set(account->id, privacy, hidden)) return error_answer(404, "not_found");
    return json_answer(200, json{{"privacy", privacy}, {"hiddenFrom", hidden}});
  });

  router.add(http::verb::post, "/_test/devices", [&store](const Call& call) {
    auto body = call.json_body();
    // Only the presence of `userId` is checked here; a value that is no text throws in get() below
    // and becomes a 400 there.
    if (!body || !body->is_object() || !body->contains("userId")) return error_answer(400, "bad_request");
    try {
      auto made = store.device_create((*body)["userId"].get<std::string>(), member_or<std::string>(*body, "name", "Computer"),
                                      member_or<std::string>(*body, "platform", "linux"));
      if (!made) return error_answer(404, "not_found");
      return json_answer(200, tokens_json(made->first, made->second));
    } catch (const json::exception&) {
      return error_answer(400, "bad_request");
    }
  });

  router.add(http::verb::post, "/_test/devices/{id}/revoke", [&store](const Call& call) {
    return store.device_revoke(call.params[0]) ? json_answer(200, json::object()) : error_answer(404, "not_found");
  });
  router.add(http::verb::post, "/_test/devices/{id}/expire", [&store](const Call& call) {
    return store.device_expire(call.params[0]) ? json_answer(200, json::object()) : error_answer(404, "not_found");
  });

  router.add(http::verb::post, "/_test/conversations", [&store](const Call& call) {
    if (call.request.body().size() > kConversationBodyMax) return error_answer(413, "too_large");
    auto body = call.json_body();
    if (!body || !body->is_object() || !(*body)["kind"].is_string()) return error_answer(400, "bad_request");
    const std::string kind = (*body)["kind"].get<std::string>();
    auto members = members_read(*body);
    auto permissions = permissions_read(*body);
    if (!members || !permissions) return error_answer(400, "bad_request");
    // Each account has its one self conversation already.
    if (kind != "direct" && kind != "group") return error_answer(400, "bad_request");
    // members_read() has refused repeats already, so two entries mean two different people.
    if (kind == "direct" && members->size() != 2) return error_answer(400, "bad_request");
    std::optional<std::string> requester;
    if (auto r = body->find("request"); r != body->end() && !r->is_null()) {
      if (!r->is_boolean()) return error_answer(400, "bad_request");
      // The order of `memberIds` matters here: with ["u1","u2"] and `request` true, u1 is the one
      // who asks.
      if (r->get<bool>()) requester = members->front().user_id;
    }
    auto id = store.conversation_create(kind, *members, *permissions, requester);
    if (!id) return error_answer(404, "not_found");
    return json_answer(200, json{{"id", *id}});
  });

  router.add(http::verb::post, "/_test/conversations/{chat}/members", [&store](const Call& call) {
    if (call.request.body().size() > kConversationBodyMax) return error_answer(413, "too_large");
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    // A member without an entry in `roles` is passed on as "member", even one who is an admin at
    // the moment, so admins have to be named again.
    auto members = members_read(*body);
    if (!members) return error_answer(400, "bad_request");
    if (!store.members_set(call.params[0], *members)) return error_answer(404, "not_found");
    return json_answer(200, json::object());
  });

  // Changes the named permissions of a conversation (the others stay), as its GET shows them,
  // and with `capMax` the most members the group may have.
  router.add(http::verb::post, "/_test/conversations/{chat}/permissions", [&store](const Call& call) {
    if (call.request.body().size() > kConversationBodyMax) return error_answer(413, "too_large");
    auto body = call.json_body();
    if (!body || !body->is_object() || !(*body)["permissions"].is_object()) return error_answer(400, "bad_request");
    std::optional<std::int64_t> cap;
    if (auto c = body->find("capMax"); c != body->end() && !c->is_null()) {
      // The type check comes first, so get() only runs on integers. The cap can be lowered to 1
      // but not raised above kGroupCapDefault.
      if (!c->is_number_integer() || c->get<std::int64_t>() < 1 || c->get<std::int64_t>() > kGroupCapDefault) {
        return error_answer(400, "bad_request");
      }
      cap = c->get<std::int64_t>();
    }
    auto current = store.conversation(call.params[0]);
    if (!current) return error_answer(404, "not_found");
    // Merging over the current permissions rather than the defaults is what keeps the ones not
    // named.
    auto permissions = permissions_over(current->permissions, *body);
    if (!permissions) return error_answer(400, "bad_request");
    // Every check that answers 400 lies before this first write, so a malformed cap or permission
    // changes nothing.
    if (!store.permissions_set(call.params[0], *permissions)) return error_answer(404, "not_found");
    if (cap && !store.cap_set(call.params[0], *cap)) return error_answer(404, "not_found");
    return json_answer(200, json{{"permissions", *permissions}});
  });

  // Gives members of a conversation another role; the member list stays as it is.
  router.add(http::verb::post, "/_test/conversations/{chat}/roles", [&store](const Call& call) {
    if (call.request.body().size() > kConversationBodyMax) return error_answer(413, "too_large");
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    auto roles = roles_read(*body);
    if (!roles) return error_answer(400, "bad_request");
    if (!store.roles_set(call.params[0], *roles)) return error_answer(404, "not_found");
    return json_answer(200, json::object());
  });

  // The reports people handed in, oldest first.
  router.add(http::verb::get, "/_test/reports", [&store](const Call&) {
    json list = json::array();
    for (const Report& r : store.reports()) {
      // Optional fields are written as null rather than left out, so each report has the same
      // keys.
      list.push_back(json{{"reporterId", r.reporter_user_id},
                          {"userId", r.user_id},
                          {"conversationId", r.conversation_id ? json(*r.conversation_id) : json(nullptr)},
                          {"reason", r.reason},
                          {"details", r.details ? json(*r.details) : json(nullptr)},
                          {"at", r.created_at}});
    }
    return json_answer(200, json{{"reports", std::move(list)}});
  });

  router.add(http::verb::get, "/_test/envelopes", [&store](const Call& call) {
    auto device = call.query_value("deviceId");
    if (!device || device->empty()) return error_answer(400, "bad_request");
    // Tells an unknown device, 404, from a known one with nothing waiting, which gets an empty
    // list.
    if (!store.device(*device)) return error_answer(404, "not_found");
    json list = json::array();
    for (const Envelope& e : store.envelopes_for(*device)) {
      // The franking tag the service keeps with a message, for the tests to check.
      json entry = envelope_json(e);
      // The key is left out when there is no tag, rather than sent as an empty text.
      if (!e.frank.empty()) entry["frank"] = e.frank;
      list.push_back(std::move(entry));
    }
    return json_answer(200, json{{"envelopes", std::move(list)}});
  });

  // Holds a device's queue back from its fetches ({deviceId, on}), or lets it go.
  router.add(http::verb::post, "/_test/hold", [&store](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    auto device = body->find("deviceId");
    auto on = body->find("on");
    if (device == body->end() || !device->is_string() || device->get_ref<const std::string&>().empty() ||
        device->get_ref<const std::string&>().size() > kIdMax || on == body->end() || !on->is_boolean()) {
      return error_answer(400, "bad_request");
    }
    // The checks above cover only the shape of the body; an unknown device shows up here as a
    // false from the store.
    if (!store.envelopes_hold(device->get<std::string>(), on->get<bool>())) return error_answer(404, "not_found");
    return json_answer(200, json{{"on", on->get<bool>()}});
  });

  router.add(http::verb::post, "/_test/script", [this](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object() || !(*body)["path"].is_string()) return error_answer(400, "bad_request");
    try {
      Script s;
      s.path = (*body)["path"].get<std::string>();
      if (auto m = body->find("method"); m != body->end() && m->is_string()) s.method = m->get<std::string>();
      // One use unless told otherwise; 0 keeps the script in place for any number of requests.
      s.times = member_or<int>(*body, "times", 1);
      s.delay_ms = member_or<int>(*body, "delayMs", 0);
      s.drop = member_or<bool>(*body, "drop", false);
      // A status of another type is ignored rather than refused, and answer() then uses 200.
      if (auto st = body->find("status"); st != body->end() && st->is_number_unsigned()) s.status = st->get<unsigned>();
      if (auto h = body->find("headers"); h != body->end() && h->is_object()) {
        // A header value that is not a text throws here and ends in the 400 of the catch below.
        for (const auto& [name, value] : h->items()) s.headers.emplace_back(name, value.get<std::string>());
      }
      // The first of `body`, `bodyText` and `bodyFill` that is usable wins. `body` may be any JSON
      // value and is sent serialised, so the text hi goes out with its quotes, while `bodyText`
      // goes out as it stands and without the JSON content type.
      if (auto b = body->find("body"); b != body->end()) {
        s.body = b->dump();
        s.body_is_json = true;
      } else if (auto t = body->find("bodyText"); t != body->end() && t->is_string()) {
        s.body = t->get<std::string>();
      } else if (auto f = body->find("bodyFill"); f != body->end() && f->is_number_unsigned()) {
        // Checked before the assignment, so a huge number is refused without allocating that much
        // memory.
        if (f->get<std::uint64_t>() > kBodyFillMax) return error_answer(400, "bad_request");
        s.body.assign(f->get<std::size_t>(), 'x');
      }
      // Both settings follow the same rules, so one loop fills them through pointers to the
      // script's fields. Missing and null leave a setting unset; anything but an unsigned number
      // is refused.
      for (auto [key, into] : {std::pair{"cutAfter", &s.cut_after}, std::pair{"rateBytes", &s.rate_bytes}}) {
        auto v = body->find(key);
        if (v == body->end() || v->is_null()) continue;
        if (!v->is_number_unsigned()) return error_answer(400, "bad_request");
        *into = v->get<std::uint64_t>();
      }
      // A rate of 0 would never send a byte, so it is refused, whereas a `cutAfter` of 0 is
      // accepted.
      if (s.rate_bytes && *s.rate_bytes == 0) return error_answer(400, "bad_request");
      if (s.times < 0 || s.delay_ms < 0) return error_answer(400, "bad_request");
      // The lock is taken only once the script is complete. Numbering and queueing under it keep
      // the ids in the order in which take() tries the scripts.
      std::lock_guard lock(mutex_);
      s.id = next_script_++;
      scripts_.push_back(s);
      return json_answer(200, json{{"id", s.id}});
    } catch (const json::exception&) {
      return error_answer(400, "bad_request");
    }
  });

  router.add(http::verb::get, "/_test/requests", [this](const Call& call) {
    std::uint64_t since = 0;
    // strtoull gives 0 for a text that is no number, so such a `since` starts from the beginning
    // of the log, like a missing one.
    if (auto v = call.query_value("since")) since = std::strtoull(v->c_str(), nullptr, 10);
    json list = json::array();
    std::lock_guard lock(mutex_);
    for (const Logged& e : log_) {
      // `since` is inclusive and fits the `next` of an earlier answer: if the last entry seen was
      // 7, `next` was 8, and since=8 returns only what came later.
      if (e.seq < since) continue;
      json headers = json::object();
      for (const auto& [name, value] : e.headers) {
        // A JSON object holds one value per name, so repeated headers are joined: values a and b
        // under one name become "a, b", in the order received.
        headers[name] = headers.contains(name) ? headers[name].get<std::string>() + ", " + value : value;
      }
      list.push_back(json{{"seq", e.seq}, {"at", e.at}, {"method", e.method}, {"target", e.target}, {"path", e.path},
                          {"headers", std::move(headers)}, {"body", e.body}});
    }
    // `next` is read under the same lock as the list, so no request can slip in between the two
    // and be missed by the following poll.
    return json_answer(200, json{{"requests", std::move(list)}, {"next", next_seq_}});
  });

  // Empties scripts and log only. Both counters run on, so a `since` from before the reset stays
  // usable, and accounts, conversations and the clock offset are not touched.
  router.add(http::verb::post, "/_test/reset", [this](const Call&) {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    log_.clear();
    return json_answer(200, json::object());
  });
  router.add(http::verb::post, "/_test/accounts/{id}/erase", [&store](const Call& call) {
    return store.account_erase(call.params[0]) ? json_answer(200, json::object()) : error_answer(404, "not_found");
  });

  router.add(http::verb::post, "/_test/blocks", [&store](const Call& call) {
    if (call.request.body().size() > kConversationBodyMax) return error_answer(413, "too_large");
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    auto user = body->find("userId");
    auto ids = body->find("blockedIds");
    if (user == body->end() || !user->is_string() || ids == body->end() || !ids->is_array() || ids->size() > kMembersMax) {
      return error_answer(400, "bad_request");
    }
    // The list is collected in full before the store is called, so one bad id refuses the request
    // without a partial change. An empty list is accepted.
    std::vector<std::string> blocked;
    for (const json& id : *ids) {
      if (!id.is_string() || id.get_ref<const std::string&>().size() > kIdMax) return error_answer(400, "bad_request");
      blocked.push_back(id.get<std::string>());
    }
    if (!store.blocks_set(user->get<std::string>(), blocked)) return error_answer(404, "not_found");
    return json_answer(200, json::object());
  });

  router.add(http::verb::post, "/_test/users/{id}/identity", [&store](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    auto key = body->find("uikPub");
    // The key must decode to exactly 32 bytes, which is 44 characters with padding. Text that is
    // not Base64 gives an empty optional, which differs from 32 as well and is refused by the same
    // comparison.
    if (key == body->end() || !key->is_string() || base64_size(key->get<std::string>()) != std::optional<std::size_t>(32)) {
      return error_answer(400, "bad_request");
    }
    if (!store.identity_set(call.params[0], key->get<std::string>())) return error_answer(404, "not_found");
    return json_answer(200, json::object());
  });

  // The offset is static in Store, so moving it shifts the time for everything in the process that
  // reads Store::now_ms(), including file expiry and log times.
  router.add(http::verb::post, "/_test/clock", [&store](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    auto set = body->find("offsetMs");
    auto add = body->find("advanceMs");
    // At most about ten years either way, so sums stay far inside 64 bits.
    constexpr std::int64_t kMoveMax = 10ll * 366 * 24 * 3600 * 1000;
    auto bounded = [&](const json& v) { return v.is_number_integer() && v.get<std::int64_t>() >= -kMoveMax && v.get<std::int64_t>() <= kMoveMax; };
    // Both values are checked when present, even though only one is applied.
    if ((set != body->end() && !bounded(*set)) || (add != body->end() && !bounded(*add))) return error_answer(400, "bad_request");
    // When both are given, `offsetMs` wins and `advanceMs` is ignored. The first sets the offset
    // outright, the second adds to the current one, so two advances of 1000 move the clock by
    // 2000.
    if (set != body->end() && set->is_number_integer()) {
      Store::clock_offset_set(set->get<std::int64_t>());
    } else if (add != body->end() && add->is_number_integer()) {
      Store::clock_offset_set(Store::clock_offset() + add->get<std::int64_t>());
    } else {
      return error_answer(400, "bad_request");
    }
    // Called after the offset has changed, so it works with the new time; its count goes into the
    // answer, and a test need not wait for a timer.
    const std::size_t sent = store.held_deliver_due();
    return json_answer(200, json{{"now", Store::now_ms()}, {"offsetMs", Store::clock_offset()}, {"delivered", sent}});
  });

  router.add(http::verb::post, "/_test/scheduled/deliver", [&store](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object() || !(*body)["id"].is_string()) return error_answer(400, "bad_request");
    // Names one held item by id and leaves the clock alone, unlike the route above. The state the
    // store returns is passed on as it is.
    auto state = store.held_deliver_now((*body)["id"].get<std::string>());
    if (!state) return error_answer(404, "not_found");
    return json_answer(200, json{{"state", *state}});
  });
}

}  // namespace melvok_devservice
