// The conversations and the MLS relay of the REST interface.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <set>

#include "api.hpp"
#include "base64.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

// Prefixes the API root, so the paths below are written without it.
std::string route(std::string_view path) { return std::string(kApiRoot) + std::string(path); }

// Request bodies larger than these are refused before they are parsed.
constexpr std::size_t kKeyPackagesBodyMax = 10 * 1024 * 1024;
// These limits count the raw body, JSON syntax and Base64 growth included; the decoded size of
// each payload is checked separately by payload_ok.
constexpr std::size_t kClaimBodyMax = 64 * 1024;
// A commit body can carry two Base64 payloads, commit and welcome, where a message body carries
// one.
constexpr std::size_t kCommitBodyMax = 16 * 1024 * 1024;
// Shared by posting a message and by sealing a scheduled entry again.
constexpr std::size_t kMessageBodyMax = 8 * 1024 * 1024;
// Longest user or device id taken from a body, in bytes. Only the length is checked, so an id that
// fits may still name nobody.
constexpr std::size_t kIdMax = 64;
constexpr std::size_t kFrankMax = 256;  // the franking tag, as text

// The application kinds that POST /mls/message takes; "commit", "welcome" and "gone" are
// the service's own.
const std::set<std::string> kMessageKinds = {"msg",    "edit",  "delete", "reaction", "pin",     "timer",  "sync",
                                             "receipt", "call", "meta",   "members",  "profile", "direct", "capture"};

// Takes both letter cases. Bytes outside ASCII fall into none of the ranges, whether char is
// signed or not.
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A message id of either form the clients make: 32 hex digits, or a UUID text.
bool message_id_ok(const std::string& id) {
  // The length picks the form: 32 characters must all be hex digits, and 36 are 32 digits plus
  // dashes at offsets 8, 13, 18 and 23. A UUID in braces has 38 and is refused.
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
  // The type test has to precede get_ref, which throws on a value that is not a string. The limit
  // applies to decoded bytes, so the four characters "AAAA" count as 3, and an empty payload is
  // refused.
  if (!value.is_string()) return false;
  auto size = base64_size(value.get_ref<const std::string&>());
  return size && *size > 0 && *size <= max;
}

// The body as a JSON object, or the refusal: 413 over `max` bytes, 400 when it is no object.
std::variant<json, Response> object_body(const Call& call, std::size_t max) {
  // The size is compared before json_body runs, so an oversized body costs no parsing and answers
  // 413 even when it is not valid JSON.
  if (call.request.body().size() > max) return error_answer(413, "too_large");
  auto body = call.json_body();
  if (!body || !body->is_object()) return error_answer(400, "bad_request");
  return std::move(*body);
}

// The conversation of the path when the caller's account is one of its members; 404 for
// an unknown conversation and for one the caller is not in alike.
std::variant<Conversation, Response> member_conversation(Store& store, const Call& call, const Device& me) {
  // The first path parameter must be the chat id, so this helper fits only routes whose first
  // placeholder is {chat}. The caller gets its own Conversation value, and later changes in the
  // store do not show in it.
  auto c = store.conversation(call.params[0]);
  if (!c || !c->has_member(me.user_id)) return error_answer(404, "not_found");
  return std::move(*c);
}

}  // namespace

// A time as the clients write it: "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1
// to 9 digits (milliseconds kept), then "Z". None for any other text.
std::optional<std::int64_t> time_read(const std::string& text) {
  // Reads exactly n decimal digits from offset `at`. Signs and spaces give none, so "+7" is no
  // month, which a general number parser might let through.
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  // The shortest form, without a fraction, has 20 characters; a dot and nine digits bring it to
  // 30. This test must stay ahead of the fixed offsets read below, the highest of which is 19.
  if (text.size() < 20 || text.size() > 30) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The fields may be dereferenced only after the line above found all of them. Day 31 passes for
  // every month here, as the month's real length is tested by the round trip further down. Second
  // 60 is refused, so a leap second cannot be written.
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  // Offset 19 is the first character after the seconds, where either the dot or the Z has to
  // stand.
  std::size_t at = 19;
  int ms = 0;
  if (text[at] == '.') {
    std::size_t n = 0;
    while (at + 1 + n < text.size() && text[at + 1 + n] >= '0' && text[at + 1 + n] <= '9') ++n;
    // A dot without digits is refused, and so are more than nine digits.
    if (n == 0 || n > 9) return std::nullopt;
    // Takes exactly three digits, filling up with zeros and cutting the rest without rounding:
    // ".5" becomes 5, 50, 500, and ".1239" becomes 123.
    for (std::size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < n ? text[at + 1 + i] - '0' : 0);
    at += 1 + n;
  }
  // The Z must be the last character, so an offset such as "+02:00" or trailing text gives none.
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // timegm reads the fields as UTC, which is what the Z says; mktime would shift the result by the
  // host's time zone.
  const std::time_t seconds = timegm(&tm);
  // timegm rolls 31 April over to 1 May; such a date is no date.
  std::tm back{};
  gmtime_r(&seconds, &back);
  // For 2023-02-29 the way back gives 1 March, so the day differs and the text is refused. The
  // year needs no comparison, because December has 31 days and the day was capped at 31, so no
  // date rolls into the next year.
  if (back.tm_mday != *day || back.tm_mon != *month - 1) return std::nullopt;
  // The sum is made in 64 bits, since milliseconds since 1970 outgrow 32 bits.
  // "1970-01-02T00:00:00.5Z" gives 86400 * 1000 + 500 = 86400500.
  return static_cast<std::int64_t>(seconds) * 1000 + ms;
}

namespace {

// The optional franking tag: absent or null is the empty text; none for anything but a
// short text.
std::optional<std::string> frank_read(const json& body) {
  auto f = body.find("frank");
  // An optional holding the empty text still tests as true, so callers that write !frank refuse
  // only a malformed tag and let a missing one pass. A tag of 256 bytes is taken, one of 257 is
  // not.
  if (f == body.end() || f->is_null()) return std::string();
  if (!f->is_string() || f->get_ref<const std::string&>().size() > kFrankMax) return std::nullopt;
  return f->get<std::string>();
}

// Maps the scheduled queue's outcome to an answer. Callers must handle `done` themselves; passing
// it here ends in the 500 at the bottom.
Response held_refusal(HeldChange change) {
  switch (change) {
    case HeldChange::not_found:
      return error_answer(404, "not_found");
    case HeldChange::already_sent:
      return error_answer(409, "already_sent");
    case HeldChange::exists:
      return error_answer(409, "exists");
    case HeldChange::full:
      return error_answer(503, "queue_full");
    case HeldChange::done:
      break;
  }
  return error_answer(500, "internal");
}

// The counterpart for commits and messages that are relayed at once. An unknown chat and one the
// caller is not in share the 404, as in member_conversation, so the answer does not tell which it
// was. `taken` is a success and must not be passed in.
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
    case Relayed::closed:
      return error_answer(409, "chat_closed");
    case Relayed::taken:
      break;
  }
  return error_answer(500, "internal");
}

}  // namespace

// The payload goes out as the text the envelope holds, without decoding; only the creation time is
// converted, to RFC 3339 text.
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
    // The viewer's id goes along because part of the answer, such as the mute, depends on who
    // asks.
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
    // The epoch comes from the conversation read during the membership check, not from a second
    // lookup.
    return json_answer(200, json{{"epoch", std::get<Conversation>(c).epoch}, {"devices", std::move(devices)}});
  });

  router.add(http::verb::post, route("/mls/key-packages"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    auto parsed = object_body(call, kKeyPackagesBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto list = body.find("keyPackages");
    // The list must be present but may be empty, so a device can post a last-resort package alone
    // with "keyPackages": [].
    if (list == body.end() || !list->is_array() || list->size() > kKeyPackagesPerPost) return error_answer(400, "bad_request");
    std::vector<std::string> packages;
    // All packages, the last resort included, are checked before the store is called, so one bad
    // entry refuses the whole post and nothing of it is kept.
    for (const json& p : *list) {
      if (!payload_ok(p, kKeyPackageMax)) return error_answer(400, "bad_request");
      packages.push_back(p.get<std::string>());
    }
    std::optional<std::string> last_resort;
    if (auto l = body.find("lastResort"); l != body.end() && !l->is_null()) {
      if (!payload_ok(*l, kKeyPackageMax)) return error_answer(400, "bad_request");
      last_resort = l->get<std::string>();
    }
    // An empty result means that the store refused the stock as too large, which is a different
    // answer from a malformed body.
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
    // The set only finds repeats; `users` keeps the order of the request. ["a", "b", "a"] answers
    // 400 at the third entry, before any package is claimed.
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
    // nlohmann's is_number_integer is true for signed and unsigned values and false for 3.0. The
    // unsigned case needs its own test below, because converting a value above INT64_MAX to a
    // signed one would make it negative.
    if (epoch == body.end() || !epoch->is_number_integer()) return error_answer(400, "bad_request");
    // An epoch beyond the signed range can only be stale.
    if (epoch->is_number_unsigned() && epoch->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return error_answer(409, "stale_epoch");
    }
    // The value fits by now. A negative epoch is not refused here; comparing it with the current
    // one is left to commit_take.
    post.epoch = epoch->get<std::int64_t>();
    auto commit = body.find("commit");
    if (commit == body.end() || !payload_ok(*commit, kPayloadMax)) return error_answer(400, "bad_request");
    post.commit = commit->get<std::string>();
    if (auto w = body.find("welcome"); w != body.end() && !w->is_null()) {
      if (!payload_ok(*w, kPayloadMax)) return error_answer(400, "bad_request");
      post.welcome = w->get<std::string>();
    }
    // A missing, null or empty list all leave added_device_ids empty. After this block a welcome
    // and the ids must come together: a welcome with two ids passes, a welcome with [] answers
    // 400, and so do ids without a welcome. A commit that adds nobody has neither.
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

    // The store can still answer unknown or not_member although the membership check above passed,
    // and relay_refusal turns that into the same 404. On success `now` is the epoch that the
    // client is told.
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
    // The end() test has to come first in each of these conditions, since an end iterator must not
    // be dereferenced.
    if (id == body.end() || !id->is_string() || !message_id_ok(id->get<std::string>())) return error_answer(400, "bad_request");
    if (kind == body.end() || !kind->is_string() || kMessageKinds.count(kind->get<std::string>()) == 0) {
      return error_answer(400, "bad_request");
    }
    if (payload == body.end() || !payload_ok(*payload, kPayloadMax)) return error_answer(400, "bad_request");
    // A null sendAt counts as absent, so the message goes out at once. Any other value takes this
    // branch, and each path through it returns, so a scheduled message cannot also be relayed
    // directly below.
    if (auto at = body.find("sendAt"); at != body.end() && !at->is_null()) {
      // A scheduled message: held in the conversation's queue until its time on the service's clock.
      std::optional<std::int64_t> send_at;
      // A number or another non-text value leaves send_at empty and is refused together with an
      // unreadable time, instead of being sent immediately.
      if (at->is_string()) send_at = time_read(at->get<std::string>());
      auto frank = frank_read(body);
      if (!send_at || !frank) return error_answer(400, "bad_request");
      const HeldChange held = store.held_take(call.params[0], me, id->get<std::string>(), kind->get<std::string>(),
                                              payload->get<std::string>(), *frank, *send_at);
      if (held != HeldChange::done) return held_refusal(held);
      return json_answer(200, json{{"messageId", id->get<std::string>()}});
    }
    auto frank = frank_read(body);
    if (!frank) return error_answer(400, "bad_request");
    const Relayed relayed = store.message_take(call.params[0], me, id->get<std::string>(), kind->get<std::string>(),
                                               payload->get<std::string>(), *frank);
    if (relayed != Relayed::taken) return relay_refusal(relayed);
    return json_answer(200, json{{"messageId", id->get<std::string>()}});
  });
}

void add_scheduled_routes(Router& router, Store& store) {
  router.add(http::verb::get, route("/conversations/{chat}/mls/scheduled"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto c = member_conversation(store, call, me);
    if (auto* refused = std::get_if<Response>(&c)) return std::move(*refused);
    // What is due is sent before the states are read, whatever the delivery thread's pace.
    store.held_deliver_due();
    json entries = json::array();
    // Filtered by account and not by device, so the caller also sees what the account's other
    // devices scheduled.
    for (const HeldMessage& h : store.held_of(call.params[0], me.user_id)) {
      entries.push_back(json{{"id", h.id}, {"state", h.state}, {"epoch", h.epoch}});
    }
    return json_answer(200, json{{"entries", std::move(entries)}});
  });

  router.add(http::verb::put, route("/conversations/{chat}/mls/scheduled/{sid}"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto c = member_conversation(store, call, me);
    if (auto* refused = std::get_if<Response>(&c)) return std::move(*refused);
    auto parsed = object_body(call, kMessageBodyMax);
    if (auto* refused = std::get_if<Response>(&parsed)) return std::move(*refused);
    const json& body = std::get<json>(parsed);
    auto kind = body.find("kind");
    auto payload = body.find("payload");
    auto epoch = body.find("epoch");
    // Read ahead of the checks, but a malformed tag is refused only together with the payload
    // below.
    auto frank = frank_read(body);
    if (kind == body.end() || !kind->is_string() || kMessageKinds.count(kind->get<std::string>()) == 0) {
      return error_answer(400, "bad_request");
    }
    if (payload == body.end() || !payload_ok(*payload, kPayloadMax) || !frank) return error_answer(400, "bad_request");
    // Here an epoch out of range is a malformed request and answers 400, while the commit route
    // calls a too large one stale with 409. Zero is accepted.
    if (epoch == body.end() || !epoch->is_number_integer() || epoch->get<std::int64_t>() < 0 ||
        (epoch->is_number_unsigned() && epoch->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
      return error_answer(400, "bad_request");
    }
    // Due entries go out first, so one whose time has come is reported as sent and not sealed
    // again. This runs after the body checks, so a malformed body answers 400 whatever the entry's
    // state.
    store.held_deliver_due();
    const HeldChange done = store.held_replace(call.params[0], me, call.params[1], kind->get<std::string>(),
                                               payload->get<std::string>(), *frank, epoch->get<std::int64_t>());
    if (done != HeldChange::done) return held_refusal(done);
    return empty_answer(204);
  });

  router.add(http::verb::delete_, route("/conversations/{chat}/mls/scheduled/{sid}"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto c = member_conversation(store, call, me);
    if (auto* refused = std::get_if<Response>(&c)) return std::move(*refused);
    store.held_deliver_due();
    // Only the account id is passed, so which of the account's devices asks plays no part.
    // Replacing an entry hands over the whole Device instead. The delivery just before keeps a due
    // message from being cancelled when it should have gone out.
    const HeldChange done = store.held_cancel(call.params[0], me.user_id, call.params[1]);
    if (done != HeldChange::done) return held_refusal(done);
    return empty_answer(204);
  });
}

void add_rejoin_routes(Router& router, Store& store, RejoinAsk ask) {
  // `ask` is captured by value because the parameter ends when this function returns, while the
  // handler lives on in the router. The store is held by reference and has to outlive it.
  router.add(http::verb::post, route("/conversations/{chat}/mls/rejoin"), [&store, ask](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto c = member_conversation(store, call, me);
    if (auto* refused = std::get_if<Response>(&c)) return std::move(*refused);
    // The other devices of the chat add the asking one again when they can; the answer only
    // says that the request was passed on.
    if (ask) ask(call.params[0], me.id);
    // The 202 is the same when no callback was given: the test above is needed because calling an
    // empty std::function throws. The callback runs before the answer is built, so a slow one
    // delays the caller.
    return json_answer(202, json::object());
  });
}

}  // namespace melvok_devservice
