// The people routes of the REST interface: the own account and its user name, away note and
// contact link; other people's records, photos and contact links; the contact list; the
// discovery by number hashes; group photos; and their test controls.
#include <algorithm>
#include <set>

#include "api.hpp"
#include "base64.hpp"
#include "people.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

std::string route(std::string_view path) { return std::string(kApiRoot) + std::string(path); }

constexpr std::size_t kSmallBodyMax = 16 * 1024;
constexpr std::size_t kDiscoveryBodyMax = 128 * 1024;
constexpr std::size_t kControlBodyMax = 8 * 1024 * 1024;
// Applies to the lookup by user name, where a longer name is answered with 400 before the store is
// asked.
constexpr std::size_t kUsernameMax = 64;  // bytes of a name looked up; longer ones are nobody's

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts the 8-4-4-4-12 shape with hex digits in either case. It says nothing about whether the
// id belongs to anybody.
bool uuid_text(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Dashes must stand at 8, 13, 18 and 23, and hex digits everywhere else.
    if (dash ? id[i] != '-' : !hex_digit(id[i])) return false;
  }
  return true;
}

// The shape of a contact link's token: 16 to 32 characters of the URL-safe base64 alphabet,
// without padding. A token with "=" or "+" fails.
bool token_text(const std::string& token) {
  if (token.size() < 16 || token.size() > 32) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// SHA-256 as 64 lower-case hex digits.
bool hash_text(const std::string& hash) {
  // Capital letters are refused, not converted, so a hash has a single spelling wherever it is
  // compared as text.
  return hash.size() == 64 &&
         std::all_of(hash.begin(), hash.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The caller must look for the Response first and return it; std::get<json> throws when the
// variant holds a refusal.
std::variant<json, Response> object_body(const Call& call, std::size_t max) {
  if (call.request.body().size() > max) return error_answer(413, "too_large");
  auto body = call.json_body();
  if (!body || !body->is_object()) return error_answer(400, "bad_request");
  return std::move(*body);
}

// The account's own view of itself, put together from the Account record and the Profile. An empty
// user name or away note is written as null, so clients need not treat empty text as a special
// case.
json me_json(PeopleStore& people, const Account& a) {
  const Profile p = people.profile(a.id);
  return json{{"id", a.id},
              {"displayName", a.display_name},
              {"username", a.username.empty() ? json(nullptr) : json(a.username)},
              {"nameTone", a.name_tone},
              {"privacy", a.privacy},
              {"pinSet", a.pin_set},
              {"hiddenFrom", a.hidden_from},
              {"keyVersion", p.key_version},
              {"awayCipher", p.away_cipher.empty() ? json(nullptr) : json(p.away_cipher)}};
}

// The caller's account, or the refusal to send.
std::variant<Account, Response> caller(const Call& call, Store& store) {
  // Goes one step further than authorise: it also loads the account behind the device. A device
  // that is authorised but whose account cannot be found gets 404.
  auto who = authorise(call, store);
  if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
  auto account = store.account(std::get<Device>(who).user_id);
  if (!account) return error_answer(404, "not_found");
  return std::move(*account);
}

// The person `id` names and whether the caller may see their photos: the refusal when the
// caller is not authorised, the person is unknown (404) or keeps photos from the caller (403).
std::variant<Account, Response> photo_owner(const Call& call, Store& store, PeopleStore& people, const std::string& id) {
  // The order decides which answer is given: first the caller's own refusal, then 404 for an
  // unknown person, then 403 for a person who keeps photos from this caller.
  auto me = caller(call, store);
  if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
  auto owner = store.account(id);
  if (!owner) return error_answer(404, "not_found");
  // The owner's settings are judged for the caller's id; the word "photo" picks the setting. The
  // three photo routes rely on this test and do not repeat it.
  if (!privacy_lets(people, *owner, std::get<Account>(me).id, "photo")) return error_answer(403, "private");
  return std::move(*owner);
}

// Routes that put test data in place. They take the person to act for from `userId` in the body,
// not from an authorised device, and their paths do not begin with kApiRoot.
void add_control_routes(Router& router, Store& store, PeopleStore& people) {
  router.add(http::verb::post, "/_test/people/number", [&people](const Call& call) {
    auto parsed = object_body(call, kSmallBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto user = body.find("userId");
    auto hash = body.find("hash");
    // Each field is tested for presence and type before its text is read, because get<std::string>
    // throws on other types.
    if (user == body.end() || !user->is_string() || hash == body.end() || !hash->is_string() ||
        !hash_text(hash->get<std::string>())) {
      return error_answer(400, "bad_request");
    }
    if (!people.number_publish(user->get<std::string>(), hash->get<std::string>())) return error_answer(404, "not_found");
    return json_answer(200, json::object());
  });

  router.add(http::verb::post, "/_test/people/contacts", [&people](const Call& call) {
    auto parsed = object_body(call, kControlBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto user = body.find("userId");
    auto ids = body.find("contactIds");
    if (user == body.end() || !user->is_string() || ids == body.end() || !ids->is_array()) {
      return error_answer(400, "bad_request");
    }
    // The list is built completely before contacts_replace is called, so a bad id at its end
    // leaves the stored contacts as they were. An empty array is allowed.
    std::vector<std::string> list;
    for (const json& id : *ids) {
      if (!id.is_string() || !uuid_text(id.get<std::string>())) return error_answer(400, "bad_request");
      list.push_back(id.get<std::string>());
    }
    if (!people.contacts_replace(user->get<std::string>(), list)) return error_answer(404, "not_found");
    // The count is read back from the store after the change, so it tells how many contacts are
    // held and not how many ids were sent.
    return json_answer(200, json{{"count", people.contacts_of(user->get<std::string>()).size()}});
  });

  router.add(http::verb::post, "/_test/people/privacy", [&store](const Call& call) {
    auto parsed = object_body(call, kSmallBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto user = body.find("userId");
    auto words = body.find("privacy");
    if (user == body.end() || !user->is_string() || words == body.end() || !words->is_object()) {
      return error_answer(400, "bad_request");
    }
    auto account = store.account(user->get<std::string>());
    if (!account) return error_answer(404, "not_found");
    // Starts from the stored settings, so the request changes the keys it names and keeps the
    // rest: {"a":"x"} updated with {"b":"y"} becomes {"a":"x","b":"y"}. Stored settings that are
    // no object are replaced by an empty one.
    json privacy = account->privacy.is_object() ? account->privacy : json::object();
    for (const auto& [key, word] : words->items()) {
      // Key and word may take 32 bytes each. The loop changes a local copy, so a refusal halfway
      // through stores nothing.
      if (key.size() > 32 || !word.is_string() || word.get_ref<const std::string&>().size() > 32) {
        return error_answer(400, "bad_request");
      }
      privacy[key] = word;
    }
    // The call sets the privacy and the hidden list together, so the present list is passed back
    // to keep it unchanged.
    if (!store.account_privacy_set(account->id, privacy, account->hidden_from)) return error_answer(404, "not_found");
    return json_answer(200, json{{"privacy", privacy}});
  });

  router.add(http::verb::post, "/_test/people/group-avatar", [&store, &people](const Call& call) {
    auto parsed = object_body(call, kControlBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto chat = body.find("conversationId");
    auto data = body.find("data");
    // `data` must be present, but null is allowed and leaves `sealed` empty; a missing field is
    // refused so that the two are not confused.
    if (chat == body.end() || !chat->is_string() || data == body.end()) return error_answer(400, "bad_request");
    std::optional<std::string> sealed;
    if (!data->is_null()) {
      if (!data->is_string()) return error_answer(400, "bad_request");
      auto size = base64_size(data->get<std::string>());
      // Both bounds are held against the size base64_size reports. The text is then passed on
      // still in base64.
      if (!size || *size < kSealedFieldMin || *size > kAvatarSealedMax) return error_answer(400, "bad_request");
      sealed = data->get<std::string>();
    }
    auto c = store.conversation(chat->get<std::string>());
    // A conversation of another kind gets the same 404 as an unknown one.
    if (!c || c->kind != "group") return error_answer(404, "not_found");
    if (!people.group_avatar_set(c->id, sealed)) return error_answer(404, "not_found");
    return json_answer(200, json::object());
  });
}

}  // namespace

// The handlers keep references to the store and the people store, so both must outlive the router.
// Most begin with `caller`, which yields the account they act for, and return its refusal before
// reading anything else.
void add_people_routes(Router& router, Store& store, PeopleStore& people) {
  add_control_routes(router, store, people);

  router.add(http::verb::get, route("/me"), [&store, &people](const Call& call) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    return json_answer(200, me_json(people, std::get<Account>(me)));
  });

  router.add(http::verb::patch, route("/me"), [&store, &people](const Call& call) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    auto parsed = object_body(call, kSmallBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto name = body.find("username");
    // The user name is the one field read here, and it is required; other fields in the body are
    // ignored.
    if (name == body.end() || !name->is_string()) return error_answer(400, "bad_request");
    // A reference into `me`, which has to stay alive and unmoved until the handler ends.
    const std::string& id = std::get<Account>(me).id;
    // Each way a name can be refused has its own code for the client. `done` is the one case that
    // leaves the switch and goes on to the answer.
    switch (people.username_set(id, name->get<std::string>())) {
      case NameSet::done:
        break;
      case NameSet::required:
        return error_answer(400, "username_required");
      case NameSet::invalid:
        return error_answer(400, "username_invalid");
      case NameSet::too_short:
        return error_answer(400, "username_too_short");
      case NameSet::reserved:
        return error_answer(400, "username_reserved");
      case NameSet::taken:
        return error_answer(409, "username_taken");
      case NameSet::unknown:
        return error_answer(404, "not_found");
    }
    // `me` was read before the change and still carries the old name, so the account is loaded
    // again for the answer.
    auto account = store.account(id);
    if (!account) return error_answer(404, "not_found");
    return json_answer(200, me_json(people, *account));
  });

  router.add(http::verb::put, route("/me/away"), [&store, &people](const Call& call) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    auto parsed = object_body(call, kSmallBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto cipher = body.find("awayCipher");
    // A null cipher goes on with `sealed` empty and version 0, and needs no keyVersion. Leaving
    // the field out altogether is an error.
    if (cipher == body.end()) return error_answer(400, "bad_request");
    std::optional<std::string> sealed;
    std::int64_t version = 0;
    if (!cipher->is_null()) {
      // The upper limit is on the base64 text as sent, while the lower limit below is on the size
      // base64_size reports.
      if (!cipher->is_string() || cipher->get_ref<const std::string&>().size() > kAwayCipherMax) {
        return error_answer(400, "bad_request");
      }
      auto size = base64_size(cipher->get<std::string>());
      if (!size || *size < kSealedFieldMin) return error_answer(400, "bad_request");
      auto v = body.find("keyVersion");
      // Whole numbers pass; 3.0 and "3" are refused, since JSON keeps them as a float and a text.
      if (v == body.end() || !v->is_number_integer()) return error_answer(400, "bad_request");
      version = v->get<std::int64_t>();
      sealed = cipher->get<std::string>();
    }
    // The store compares the version and reports a mismatch, which becomes 409 so that a client
    // can tell it from a malformed request. `unknown` falls through to the 404 after the switch.
    switch (people.away_set(std::get<Account>(me).id, sealed, version)) {
      case AwaySet::done:
        return empty_answer(204);
      case AwaySet::mismatch:
        return error_answer(409, "key_version_mismatch");
      case AwaySet::unknown:
        break;
    }
    return error_answer(404, "not_found");
  });

  // Shared by the two routes below, which differ in `reset` alone. They capture this lambda by
  // value because it is a local of this function and is gone by the time a request arrives; the
  // references inside it point to the stores.
  auto link_answer = [&store, &people](const Call& call, bool reset) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    auto token = people.contact_token(std::get<Account>(me).id, reset);
    if (!token) return error_answer(404, "not_found");
    return json_answer(200, json{{"token", *token}});
  };
  router.add(http::verb::get, route("/me/contact-link"), [link_answer](const Call& call) { return link_answer(call, false); });
  router.add(http::verb::post, route("/me/contact-link/reset"), [link_answer](const Call& call) { return link_answer(call, true); });

  router.add(http::verb::get, route("/contact-links/{token}"), [&store, &people](const Call& call) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    // Text that cannot be a token gets 400 without a lookup; a well-formed token that leads to
    // nobody gets 404.
    if (!token_text(call.params[0])) return error_answer(400, "bad_request");
    auto owner_id = people.contact_token_owner(call.params[0]);
    // The account is looked up only when the token has an owner. A token without an owner and an
    // owner without an account both end in the same 404.
    auto owner = owner_id ? store.account(*owner_id) : std::nullopt;
    if (!owner) return error_answer(404, "not_found");
    return json_answer(200, person_json(people, *owner, std::get<Account>(me).id));
  });

  router.add(http::verb::get, route("/users/{id}"), [&store, &people](const Call& call) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    auto account = store.account(call.params[0]);
    if (!account) return error_answer(404, "not_found");
    // The caller's id goes along as the viewer, as in the other routes that answer with a person,
    // so the record is made for this caller.
    return json_answer(200, person_json(people, *account, std::get<Account>(me).id));
  });

  router.add(http::verb::get, route("/users/by-username/{name}"), [&store, &people](const Call& call) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    if (call.params[0].size() > kUsernameMax) return error_answer(400, "bad_request");
    auto holder = people.username_holder(call.params[0]);
    // The name leads to an id and the id to the account; a miss at either step gives 404.
    auto account = holder ? store.account(*holder) : std::nullopt;
    if (!account) return error_answer(404, "not_found");
    return json_answer(200, person_json(people, *account, std::get<Account>(me).id));
  });

  router.add(http::verb::get, route("/usernames/{name}"), [&store, &people](const Call& call) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    const std::string& name = call.params[0];
    // Three conditions make a name valid: the spelling rule, at least four bytes, and not being
    // reserved. "abc" fails on length, so both answers are false.
    const bool valid = username_rule(name) && name.size() >= 4 && !username_reserved(name);
    // Stays false for an invalid name, for which the holder is not looked up.
    bool available = false;
    if (valid) {
      auto holder = people.username_holder(name);
      // A name nobody holds is available, and so is the caller's own present name.
      available = !holder || *holder == std::get<Account>(me).id;
    }
    return json_answer(200, json{{"available", available}, {"valid", valid}});
  });

  router.add(http::verb::get, route("/users/{id}/avatar"), [&store, &people](const Call& call) {
    auto owner = photo_owner(call, store, people, call.params[0]);
    if (auto* refused = std::get_if<Response>(&owner)) return std::move(*refused);
    const Profile p = people.profile(std::get<Account>(owner).id);
    // The caller may see the photo at this point, so 404 means that none is set, while 403 has
    // already been given for a private one.
    if (p.avatar.empty()) return error_answer(404, "not_found");
    return json_answer(200, json{{"data", p.avatar}});
  });

  router.add(http::verb::get, route("/users/{id}/photos"), [&store, &people](const Call& call) {
    auto owner = photo_owner(call, store, people, call.params[0]);
    if (auto* refused = std::get_if<Response>(&owner)) return std::move(*refused);
    const Profile p = people.profile(std::get<Account>(owner).id);
    json list = json::array();
    // The list carries the id and wrap of each photo but not its data, which the client fetches
    // one photo at a time through the route below.
    for (const PublishedPhoto& photo : p.photos) list.push_back(json{{"id", photo.id}, {"wrap", photo.wrap}});
    return json_answer(200, json{{"photos", std::move(list)}, {"main", p.main_photo.empty() ? json(nullptr) : json(p.main_photo)}});
  });

  router.add(http::verb::get, route("/users/{id}/photos/{pid}"), [&store, &people](const Call& call) {
    auto owner = photo_owner(call, store, people, call.params[0]);
    if (auto* refused = std::get_if<Response>(&owner)) return std::move(*refused);
    const Profile p = people.profile(std::get<Account>(owner).id);
    // A search through this person's own photos, so a photo id that belongs to somebody else ends
    // in 404.
    for (const PublishedPhoto& photo : p.photos) {
      if (photo.id == call.params[1]) return json_answer(200, json{{"data", photo.data}});
    }
    return error_answer(404, "not_found");
  });

  router.add(http::verb::get, route("/conversations/{chat}/avatar"), [&store, &people](const Call& call) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    auto c = store.conversation(call.params[0]);
    // Someone outside the conversation gets the same answer as for a conversation that does not
    // exist. The membership test needs the conversation, so it comes second.
    if (!c || !c->has_member(std::get<Account>(me).id)) return error_answer(404, "not_found");
    auto data = people.group_avatar(c->id);
    if (!data) return error_answer(404, "not_found");
    return json_answer(200, json{{"data", *data}});
  });

  router.add(http::verb::put, route("/contacts/{id}"), [&store, &people](const Call& call) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    const std::string& id = call.params[0];
    // Tested first, so that adding oneself gets its own code and does not reach the store.
    if (id == std::get<Account>(me).id) return error_answer(400, "cannot_add_self");
    // A malformed id skips contact_add through the short circuit and gets the same 404 as a
    // well-formed id the store does not accept.
    if (!uuid_text(id) || !people.contact_add(std::get<Account>(me).id, id)) return error_answer(404, "user_not_found");
    return empty_answer(204);
  });

  router.add(http::verb::get, route("/contacts"), [&store, &people](const Call& call) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    json list = json::array();
    // Each entry pairs a person's id with the time they were added. No contacts give an empty
    // array, not an error.
    for (const auto& [id, at] : people.contacts_of(std::get<Account>(me).id)) {
      list.push_back(json{{"userId", id}, {"addedAt", rfc3339(at)}});
    }
    return json_answer(200, list);
  });

  router.add(http::verb::post, route("/discovery"), [&store, &people](const Call& call) {
    auto me = caller(call, store);
    if (auto* refused = std::get_if<Response>(&me)) return std::move(*refused);
    const std::string& viewer = std::get<Account>(me).id;
    auto parsed = object_body(call, kDiscoveryBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto hashes = body.find("hashes");
    // An empty list is refused as well, and the upper limit counts the hashes as sent, before
    // repeats are dropped.
    if (hashes == body.end() || !hashes->is_array() || hashes->empty() || hashes->size() > kDiscoveryHashesMax) {
      return error_answer(400, "bad_request");
    }
    // Holds each hash once, in the order of first mention: h1, h2, h1 becomes h1, h2, so a person
    // cannot appear twice for the same hash.
    std::vector<std::string> asked;
    for (const json& h : *hashes) {
      // One malformed hash refuses the whole request; no lookups have been made by then.
      if (!h.is_string() || !hash_text(h.get<std::string>())) return error_answer(400, "bad_request");
      if (std::find(asked.begin(), asked.end(), h.get<std::string>()) == asked.end()) asked.push_back(h.get<std::string>());
    }
    json matches = json::array();
    for (const std::string& hash : asked) {
      auto owner_id = people.number_owner(hash);
      // Hashes without an owner and the caller's own are passed over in silence.
      if (!owner_id || *owner_id == viewer) continue;
      auto owner = store.account(*owner_id);
      // Missing accounts and people whose settings keep them from this viewer are left out too.
      // The client sees no match in each of these cases and is not told which one applied.
      if (!owner || !privacy_lets(people, *owner, viewer, "discovery")) continue;
      // The hash is returned with the person because skipped ones leave gaps: with three asked and
      // the second alone matching, the answer has one entry, and its position says nothing about
      // which hash it belongs to.
      matches.push_back(json{{"hash", hash}, {"user", person_json(people, *owner, viewer)}});
    }
    return json_answer(200, json{{"matches", std::move(matches)}});
  });
}

}  // namespace melvok_devservice
