/*
 * Runs the exchange between a side that waits for a payload and an account device that supplies
 * it. A "link" request is created without an account and watched with a poll token; an account
 * must approve it, which creates a device, before that account can answer. A "handover" is created
 * by a signed-in device, needs no approval and is answered from the same account. The routes work
 * out who is asking and call the link_request_ functions, which take the book's mutex themselves
 * and so must be called without it. Expiry is applied whenever a request is looked up.
 */
#include "link.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "api.hpp"
#include "base64.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

std::string route(std::string_view path) { return std::string(kApiRoot) + std::string(path); }

constexpr std::size_t kAskBodyMax = 64 * 1024;


// Whether the token's digest is `digest`, in time that does not depend on where they differ.
bool digest_matches(const std::string& token, const std::string& digest) {
  // A "handover" request has no poll token and therefore an empty digest; no token may match it.
  if (digest.empty()) return false;
  const std::string given = token_digest(token);
  // The sizes must be equal before the comparison, because CRYPTO_memcmp reads digest.size() bytes
  // from both buffers.
  return given.size() == digest.size() && CRYPTO_memcmp(given.data(), digest.data(), digest.size()) == 0;
}

// The scheme must be spelled exactly "Bearer " with one space; the scheme alone, with nothing
// after it, counts as no token.
std::optional<std::string> bearer_of(const Call& call) {
  const auto header = call.header("authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!header || !header->starts_with(kBearer) || header->size() == kBearer.size()) return std::nullopt;
  return header->substr(kBearer.size());
}

// Checked by the route before it authorises anyone and again in link_request_create, which can be
// called without the route. The length limits count bytes, not characters.
bool ask_ok(const LinkAsk& ask) {
  if (ask.purpose != "link" && ask.purpose != "handover") return false;
  if (base64_size(ask.public_key) != kLinkPublicKeySize) return false;
  if (ask.name.empty() || ask.name.size() > kLinkNameMax) return false;
  return !ask.platform.empty() && ask.platform.size() <= kLinkPlatformMax;
}

json view_json(const LinkView& v) {
  return json{{"id", v.id},
              {"publicKey", v.public_key},
              {"name", v.name},
              {"platform", v.platform},
              {"purpose", v.purpose},
              {"state", link_state_word(v.state)},
              {"expiresAt", rfc3339(v.expires_at)}};
}

Response state_answer(LinkState state) { return json_answer(200, json{{"state", link_state_word(state)}}); }

}  // namespace

// These words are what clients read as "state" in the JSON answers, so changing one changes the
// interface.
std::string_view link_state_word(LinkState state) {
  switch (state) {
    case LinkState::waiting:
      return "waiting";
    case LinkState::scanned:
      return "scanned";
    case LinkState::answered:
      return "answered";
    case LinkState::expired:
      return "expired";
    case LinkState::cancelled:
      return "cancelled";
  }
  return "waiting";
}

// Gives each refusal its HTTP status and code, so the routes need no mapping of their own. The
// line after the switch covers only a value outside the enumeration.
Response link_refusal_answer(LinkRefusal refusal) {
  switch (refusal) {
    case LinkRefusal::bad_request:
      return error_answer(400, "bad_request");
    case LinkRefusal::not_found:
      return error_answer(404, "not_found");
    case LinkRefusal::expired:
      return error_answer(410, "link_expired");
    case LinkRefusal::already_approved:
      return error_answer(409, "already_approved");
    case LinkRefusal::not_approved:
      return error_answer(409, "not_approved");
    case LinkRefusal::already_answered:
      return error_answer(409, "already_answered");
    case LinkRefusal::too_large:
      return error_answer(413, "too_large");
    case LinkRefusal::busy:
      return error_answer(503, "busy");
  }
  return error_answer(500, "internal");
}

// The caller must hold mutex_ and may use the pointer only while holding it, since a purge can
// erase the entry. Expiry happens here, not on a timer: the first lookup at or after expires_at
// marks the request expired and drops its payload, even if it had been answered. A cancelled
// request stays cancelled.
LinkRequest* LinkBook::find_locked(const std::string& id) {
  auto it = requests_.find(id);
  if (it == requests_.end()) return nullptr;
  LinkRequest& r = it->second;
  if (r.state != LinkState::cancelled && r.state != LinkState::expired && Store::now_ms() >= r.expires_at) {
    r.state = LinkState::expired;
    r.payload.clear();
    r.payload.shrink_to_fit();
  }
  return &r;
}

// Needs mutex_ held. With a lifetime L, a request made at time t expires at t + L and is erased by
// the first purge at or after t + 2L.
void LinkBook::purge_locked(std::int64_t now) {
  // A request stays readable (as expired or cancelled) for one more lifetime, then goes.
  std::erase_if(requests_, [now](const auto& entry) { return now >= entry.second.expires_at + kLinkLifetimeMs; });
}

LinkResult<LinkCreated> link_request_create(LinkBook& book, const LinkAsk& ask, const std::optional<Device>& owner) {
  if (!ask_ok(ask)) return LinkRefusal::bad_request;
  const bool handover = ask.purpose == "handover";
  // A handover is tied to the device that made it, so it cannot exist without an owner.
  if (handover && !owner) return LinkRefusal::bad_request;
  LinkCreated made;
  LinkRequest request;
  request.ask = ask;
  if (handover) {
    request.owner_user_id = owner->user_id;
    request.owner_device_id = owner->id;
  } else {
    // The token itself goes only to the creator; the book keeps its digest, which is enough to
    // recognise the token later.
    made.poll_token = random_token(32);
    request.poll_digest = token_digest(made.poll_token);
  }
  {
    std::lock_guard lock(book.mutex_);
    const std::int64_t now = Store::now_ms();
    // Purging comes before the count, so that requests past their time do not use up places and
    // cause a needless "busy".
    book.purge_locked(now);
    if (book.requests_.size() >= kLinkRequestsMax) return LinkRefusal::busy;
    made.id = Store::new_id();
    made.expires_at = now + kLinkLifetimeMs;
    request.expires_at = made.expires_at;
    book.requests_.emplace(made.id, std::move(request));
  }
  // The push comes after the request is in the book and the lock is released, so a device that
  // reacts at once finds the id and does not wait on this call. The owner's device id goes along
  // as the last argument.
  if (handover) {
    book.hub_.push_to_user(owner->user_id, json{{"type", "link"}, {"id", made.id}, {"name", ask.name}, {"platform", ask.platform}},
                           owner->id);
  }
  return made;
}

std::optional<LinkState> link_request_state(LinkBook& book, const std::string& id) {
  std::lock_guard lock(book.mutex_);
  const LinkRequest* r = book.find_locked(id);
  if (!r) return std::nullopt;
  return r->state;
}

// Viewing has an effect: the first successful view moves the request from waiting to scanned,
// which the waiting side sees on its next poll. An expired request is still shown, with that
// state. A handover of another account is reported as not found, just like an unknown id.
LinkResult<LinkView> link_request_get(LinkBook& book, const std::string& id, const Device& scanner) {
  std::lock_guard lock(book.mutex_);
  LinkRequest* r = book.find_locked(id);
  if (!r || r->state == LinkState::cancelled) return LinkRefusal::not_found;
  if (r->ask.purpose == "handover" && r->owner_user_id != scanner.user_id) return LinkRefusal::not_found;
  if (r->state == LinkState::waiting) r->state = LinkState::scanned;
  return LinkView{id, r->ask.public_key, r->ask.name, r->ask.platform, r->ask.purpose, r->state, r->expires_at};
}

// The non-empty approver_user_id is the mark of approval; the state itself goes no further than
// scanned. The mutex stays held from that check through device_create, so two approvals at the
// same time cannot both create a device.
LinkResult<LinkApproved> link_request_approve(LinkBook& book, const std::string& id, const Device& approver) {
  std::lock_guard lock(book.mutex_);
  LinkRequest* r = book.find_locked(id);
  if (!r || r->state == LinkState::cancelled || r->ask.purpose != "link") return LinkRefusal::not_found;
  if (r->state == LinkState::expired) return LinkRefusal::expired;
  if (!r->approver_user_id.empty()) return LinkRefusal::already_approved;
  auto made = book.store_.device_create(approver.user_id, r->ask.name, r->ask.platform);
  // Nothing in the request has changed yet, so it stays unapproved and can be approved later.
  if (!made) return LinkRefusal::not_found;
  r->approver_user_id = approver.user_id;
  if (r->state == LinkState::waiting) r->state = LinkState::scanned;
  return LinkApproved{made->first, made->second};
}

// Returns no value on success and the refusal otherwise. The order of the checks decides what a
// caller learns: for a "link" approved by one account, another account gets not_found even once it
// has expired or been answered, while before approval any account gets not_approved as long as the
// request has not expired.
std::optional<LinkRefusal> link_request_answer(LinkBook& book, const std::string& id, const Device& by, std::string payload) {
  if (payload.empty()) return LinkRefusal::bad_request;
  if (payload.size() > kLinkPayloadMax) return LinkRefusal::too_large;
  std::lock_guard lock(book.mutex_);
  LinkRequest* r = book.find_locked(id);
  if (!r || r->state == LinkState::cancelled) return LinkRefusal::not_found;
  const bool handover = r->ask.purpose == "handover";
  // Only the account that may scan the request answers it: for a "link", the one that approved it.
  if (handover && r->owner_user_id != by.user_id) return LinkRefusal::not_found;
  if (!handover && !r->approver_user_id.empty() && r->approver_user_id != by.user_id) return LinkRefusal::not_found;
  if (r->state == LinkState::expired) return LinkRefusal::expired;
  if (r->state == LinkState::answered) return LinkRefusal::already_answered;
  if (!handover && r->approver_user_id.empty()) return LinkRefusal::not_approved;
  r->payload = std::move(payload);
  r->state = LinkState::answered;
  return std::nullopt;
}

// Reading does not use the payload up: it can be fetched again until the request expires or is
// cancelled. Waiting, scanned and expired requests all give not_found.
LinkResult<std::string> link_request_payload(LinkBook& book, const std::string& id) {
  std::lock_guard lock(book.mutex_);
  const LinkRequest* r = book.find_locked(id);
  if (!r || r->state != LinkState::answered) return LinkRefusal::not_found;
  return r->payload;
}

// The entry stays in the book as cancelled until a purge, so the waiting side can still read that
// state. Cancelling twice succeeds, and an expired request becomes cancelled too; only an unknown
// id gives false.
bool link_request_cancel(LinkBook& book, const std::string& id) {
  std::lock_guard lock(book.mutex_);
  LinkRequest* r = book.find_locked(id);
  if (!r) return false;
  r->state = LinkState::cancelled;
  r->payload.clear();
  r->payload.shrink_to_fit();
  return true;
}

bool link_request_tamper(LinkBook& book, const std::string& id) {
  std::lock_guard lock(book.mutex_);
  LinkRequest* r = book.find_locked(id);
  if (!r || r->state != LinkState::answered || r->payload.empty()) return false;
  // Flips the lowest bit of the middle byte, index 2 of a 5-byte payload. The length stays the
  // same, and a second call restores the byte.
  r->payload[r->payload.size() / 2] = static_cast<char>(r->payload[r->payload.size() / 2] ^ 0x01);
  return true;
}

// The handlers keep a pointer to this book, so it must outlive the router's use of them and must
// not move.
void LinkBook::add_routes(Router& router) {
  // Who is asking about a request: its waiting side (the poll token, or the bearer of the
  // device that made a "handover"), or an account device. The refusal when neither.
  enum class Side { waiting, account };
  // The device is empty when a poll token identified the waiting side; with Side::account it is
  // set in every case, and the handlers below dereference it on that basis.
  struct Asker {
    Side side;
    std::optional<Device> device;
  };
  // The poll token is tried first, because a waiting "link" side has no account to authorise. The
  // mutex is released around authorise and the request looked up again afterwards, as the first
  // pointer is no longer valid by then. An unknown id is not refused here: a valid account device
  // comes back as Side::account and the handler gives the 404.
  auto asker = [this](const Call& call) -> std::variant<Asker, Response> {
    const auto token = bearer_of(call);
    if (!token) return error_answer(401, "unauthorized");
    {
      std::lock_guard lock(mutex_);
      const LinkRequest* r = find_locked(call.params[0]);
      if (r && digest_matches(*token, r->poll_digest)) return Asker{Side::waiting, std::nullopt};
    }
    auto who = authorise(call, store_);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& device = std::get<Device>(who);
    std::lock_guard lock(mutex_);
    const LinkRequest* r = find_locked(call.params[0]);
    if (r && !r->owner_device_id.empty() && r->owner_device_id == device.id) return Asker{Side::waiting, device};
    return Asker{Side::account, device};
  };

  router.add(http::verb::post, route("/link/requests"), [this](const Call& call) {
    if (call.request.body().size() > kAskBodyMax) return error_answer(413, "too_large");
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    LinkAsk ask;
    // All four keys must be present as strings; each one is copied into the field its pointer
    // names.
    for (auto [key, into] : {std::pair{"publicKey", &ask.public_key}, std::pair{"name", &ask.name},
                             std::pair{"platform", &ask.platform}, std::pair{"purpose", &ask.purpose}}) {
      auto it = body->find(key);
      if (it == body->end() || !it->is_string()) return error_answer(400, "bad_request");
      *into = it->get<std::string>();
    }
    if (!ask_ok(ask)) return error_answer(400, "bad_request");
    std::optional<Device> owner;
    if (ask.purpose == "handover") {
      auto who = authorise(call, store_);
      if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
      owner = std::get<Device>(who);
    }
    auto made = link_request_create(*this, ask, owner);
    if (auto* refused = std::get_if<LinkRefusal>(&made)) return link_refusal_answer(*refused);
    const LinkCreated& created = std::get<LinkCreated>(made);
    json out{{"id", created.id}, {"expiresAt", rfc3339(created.expires_at)}};
    // A handover has no poll token, so the key is left out; its maker is recognised by its bearer
    // instead.
    if (!created.poll_token.empty()) out["pollToken"] = created.poll_token;
    return json_answer(201, out);
  });

  router.add(http::verb::get, route("/link/requests/{id}"), [this, asker](const Call& call) {
    auto who = asker(call);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Asker& a = std::get<Asker>(who);
    // The waiting side gets only the state, and its polling must not go through link_request_get,
    // which would mark the request as scanned.
    if (a.side == Side::waiting) {
      auto state = link_request_state(*this, call.params[0]);
      if (!state) return error_answer(404, "not_found");
      return state_answer(*state);
    }
    auto view = link_request_get(*this, call.params[0], *a.device);
    if (auto* refused = std::get_if<LinkRefusal>(&view)) return link_refusal_answer(*refused);
    return json_answer(200, view_json(std::get<LinkView>(view)));
  });

  router.add(http::verb::get, route("/link/requests/{id}/payload"), [this, asker](const Call& call) {
    auto who = asker(call);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    // The payload is for the waiting side alone; even the account that answered gets a 404.
    if (std::get<Asker>(who).side != Side::waiting) return error_answer(404, "not_found");
    auto payload = link_request_payload(*this, call.params[0]);
    if (auto* refused = std::get_if<LinkRefusal>(&payload)) return link_refusal_answer(*refused);
    return bytes_answer(std::move(std::get<std::string>(payload)), "application/octet-stream");
  });

  router.add(http::verb::delete_, route("/link/requests/{id}"), [this, asker](const Call& call) {
    auto who = asker(call);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Asker& a = std::get<Asker>(who);
    if (a.side == Side::account) {
      // Another device of the account that made a "handover" may take it back too.
      std::lock_guard lock(mutex_);
      const LinkRequest* r = find_locked(call.params[0]);
      // A "link" request has an empty owner_user_id, so no account can cancel it this way; only
      // the holder of its poll token can. The lock's scope ends before link_request_cancel, which
      // takes the same mutex.
      if (!r || r->owner_user_id.empty() || r->owner_user_id != a.device->user_id) return error_answer(404, "not_found");
    }
    if (!link_request_cancel(*this, call.params[0])) return error_answer(404, "not_found");
    return empty_answer(204);
  });

  router.add(http::verb::post, route("/link/requests/{id}/approve"), [this](const Call& call) {
    auto who = authorise(call, store_);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    auto approved = link_request_approve(*this, call.params[0], std::get<Device>(who));
    if (auto* refused = std::get_if<LinkRefusal>(&approved)) return link_refusal_answer(*refused);
    const LinkApproved& a = std::get<LinkApproved>(approved);
    // The new device's tokens go to the approver in this answer; the waiting side's own routes
    // return only the state and the payload.
    return json_answer(200, json{{"userId", a.device.user_id},
                                 {"deviceId", a.device.id},
                                 {"accessToken", a.tokens.access_token},
                                 {"refreshToken", a.tokens.refresh_token}});
  });

  router.add(http::verb::post, route("/link/requests/{id}/answer"), [this](const Call& call) {
    auto who = authorise(call, store_);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    // The body is taken as raw bytes, not as JSON, and comes back unchanged from the payload
    // route.
    auto refused = link_request_answer(*this, call.params[0], std::get<Device>(who), call.request.body());
    if (refused) return link_refusal_answer(*refused);
    return empty_answer(204);
  });

  router.add(http::verb::post, "/_test/link/tamper", [this](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object() || !body->contains("id") || !(*body)["id"].is_string()) {
      return error_answer(400, "bad_request");
    }
    if (!link_request_tamper(*this, (*body)["id"].get<std::string>())) return error_answer(404, "not_found");
    return json_answer(200, json::object());
  });
}

}  // namespace melvok_devservice
