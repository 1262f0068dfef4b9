/*
 * Seals messages for a chat's MLS group and repairs the group's membership against the service's
 * device list. The repair runs in a fixed order: read the list, read the group, commit out devices
 * of unlisted people, then claim key packages batch by batch and commit the missing devices in.
 * commit_post closes each Commit, by merge or discard, before the next one is made. A failing step
 * ends the repair with its error, and Commits merged before it stay in force.
 */
#include "messages/posting.hpp"

#include "messages/base64.hpp"

#include "chat/ids.hpp"

#include <sodium.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/clock.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/primitives/random.hpp"
#include "messages/path_segment.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;
namespace mc = melvok_crypto;

namespace {

using DevicePair = std::pair<std::string, std::string>;  // (device id, user id)

std::string base64(mc::ByteView bytes) { return base64_text(bytes); }
std::optional<mc::Bytes> base64_read(const std::string& text) { return base64_strict(text); }

std::string status_text(std::string_view head, std::uint16_t status) {
  return std::string(head) + " (" + std::to_string(status) + ")";
}

// The answer's refusal word: its `code` text, else `fallback`.
std::string code_or(const service::ApiAnswer& answer, std::string_view fallback) {
  // The type check comes first because the answer body may be any JSON value; an empty or non-text
  // code counts as no code.
  if (answer.body.is_object()) {
    auto code = answer.body.find("code");
    if (code != answer.body.end() && code->is_string() && !code->get_ref<const std::string&>().empty()) {
      return code->get<std::string>();
    }
  }
  return std::string(fallback);
}

// The claim's batches: the shared device batching over the pairs (device, user).
std::vector<std::vector<DevicePair>> claim_batches(const std::vector<DevicePair>& pairs) {
  // The pairs go through chat::DeviceOf only so that the shared batching can cut them; they come
  // back in the same (device, user) form.
  std::vector<chat::DeviceOf> devices;
  devices.reserve(pairs.size());
  for (const auto& [device, user] : pairs) devices.push_back(chat::DeviceOf{device, user});
  std::vector<std::vector<DevicePair>> out;
  for (const auto& batch : chat::device_batches(devices)) {
    auto& into = out.emplace_back();
    for (const auto& d : batch) into.emplace_back(d.device_id, d.user_id);
  }
  return out;
}

// The other person of a chat of two, as the history records it.
std::optional<std::string> direct_peer(const chat::History& history, std::string_view chat) {
  if (!history.is_object()) return std::nullopt;
  // The conversations list is searched before the joined map, and its first entry with this id
  // settles the answer.
  if (auto list = history.find("conversations"); list != history.end() && list->is_array()) {
    for (const json& c : *list) {
      if (!c.is_object()) continue;
      auto id = c.find("id");
      if (id == c.end() || !id->is_string() || *id != chat) continue;
      auto kind = c.find("kind");
      auto peer = c.find("peerUserId");
      if (kind != c.end() && *kind == "direct" && peer != c.end() && peer->is_string()) return peer->get<std::string>();
      // A listed chat that is not direct, or has no peer text, ends the search here; the joined
      // map is not asked for a second opinion.
      return std::nullopt;
    }
  }
  if (auto joined = history.find("joined"); joined != history.end() && joined->is_object()) {
    auto entry = joined->find(std::string(chat));
    if (entry != joined->end() && entry->is_object()) {
      auto kind = entry->find("kind");
      auto peer = entry->find("peer");
      if (kind != entry->end() && *kind == "direct" && peer != entry->end() && peer->is_string()) {
        return peer->get<std::string>();
      }
    }
  }
  return std::nullopt;
}

// Posts one pending Commit and closes it: merged when the service took it, discarded
// otherwise, so no refused change stays pending and holds sending up.
Status commit_post(const ApiCtx& ctx, const mc::CryptoHandle& crypto, const std::string& chat, const std::string& segment,
                   const mc::CommitOut& out, const std::vector<std::string>& added) {
  // A Commit that only removes devices has nobody to welcome: its empty list of added devices is
  // sent as null, not as an empty array.
  json body{{"epoch", out.epoch},
            {"commit", base64(out.commit)},
            {"welcome", out.welcome ? json(base64(*out.welcome)) : json(nullptr)},
            {"addedDeviceIds", added.empty() ? json(nullptr) : json(added)}};
  auto answer = service::api_call(ctx.data_dir, ctx.keys, "POST", "/conversations/" + segment + "/mls/commit", &body);
  // The pending Commit is merged only after a 200, so this device does not move to an epoch the
  // service has not accepted. Another status, or no answer, falls through to the discard.
  if (answer && answer->status == 200) {
    auto merged = mc::group_merge_pending(crypto, chat);
    if (!merged) return fail(mc::crypto_error_text(merged.error()));
    return {};
  }
  (void)mc::group_discard_pending(crypto, chat);
  if (!answer) return fail(answer.error());
  // A 409 yields one of two words: the code "off_line" is passed on, and another code or none
  // becomes "try_again". Other refusals keep the service's own code.
  if (answer->status == 409) return fail(code_or(*answer, "") == "off_line" ? "off_line" : "try_again");
  return fail(code_or(*answer, "not_done"));
}

}  // namespace

Status message_post(const ApiCtx& ctx, const mc::CryptoHandle& crypto, std::string_view chat, const json& body,
                    std::string_view kind) {
  if (!body.is_object()) return fail("the message body is not an object");
  auto segment = path_segment(chat);
  if (!segment) return fail(segment.error());

  // Works on a copy, so the caller's object stays unchanged; a sentAt already in the body is
  // overwritten.
  json stamped = body;
  stamped["sentAt"] = now_ms();
  std::string text;
  try {
    // Compact, keys in byte order (the object's own order), text strictly UTF-8.
    text = stamped.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    // The strict handler makes dump throw on invalid UTF-8; caught here, it becomes an ordinary
    // error before anything is sealed or sent.
    return fail("the message body is not UTF-8");
  }

  const mc::Bytes content(text.begin(), text.end());
  auto sealed = mc::message_encrypt(crypto, chat, content);
  if (!sealed) {
    // This one refusal gets a fixed word that callers can compare; the rest pass on the library's
    // text.
    if (sealed.error().kind == mc::CryptoErrorKind::IdentityNotVerified) return fail("identity_held");
    return fail(mc::crypto_error_text(sealed.error()));
  }
  // Each call draws a new id, so sending the same body again posts it under a different messageId.
  auto id = chat::random_id();
  if (!id) return fail(id.error());
  json post{{"messageId", *id}, {"kind", kind}, {"payload", base64(*sealed)}};
  auto answer = service::api_call(ctx.data_dir, ctx.keys, "POST", "/conversations/" + *segment + "/mls/message", &post);
  if (!answer) return fail(answer.error());
  // Statuses below 300 count as taken, so 201 or 204 succeeds here, while the repair's requests
  // accept 200 alone.
  if (answer->status >= 300) return fail(status_text("the server did not take the message", answer->status));
  return {};
}

Status mls_send(const ApiCtx& ctx, const mc::CryptoHandle& crypto, const service::Session& session,
                const chat::History& history, std::string_view chat_view, std::span<const std::string> must_users) {
  const std::string chat(chat_view);
  auto segment = path_segment(chat);
  if (!segment) return fail(segment.error());

  // What the service lists.
  auto state = service::api_call(ctx.data_dir, ctx.keys, "GET", "/conversations/" + *segment + "/mls/state");
  if (!state) return fail(state.error());
  if (state->status != 200) return fail(status_text("the server did not answer", state->status));
  std::vector<DevicePair> listed;  // (device, user)
  std::set<std::string> listed_users;
  if (state->body.is_object()) {
    auto devices = state->body.find("devices");
    if (devices != state->body.end() && devices->is_array()) {
      for (const json& d : *devices) {
        if (!d.is_object()) continue;
        auto user = d.find("userId");
        auto device = d.find("deviceId");
        // An entry needs both ids as text to be counted; a half-filled one adds neither a device
        // nor a user.
        if (user == d.end() || !user->is_string() || device == d.end() || !device->is_string()) continue;
        listed.emplace_back(device->get<std::string>(), user->get<std::string>());
        listed_users.insert(user->get<std::string>());
      }
    }
  }

  // What the group holds.
  auto members = mc::group_members(crypto, chat);
  if (!members) return fail(mc::crypto_error_text(members.error()));
  std::set<std::string> member_devices, member_users;
  for (const auto& m : *members) {
    member_devices.insert(m.device_id);
    member_users.insert(m.user_id);
  }

  // Devices of people no longer listed leave first.
  std::vector<std::string> stale;
  for (const auto& m : *members) {
    // The test is by person, not by device: if a user is listed with device a1 and the group also
    // holds a2 of that user, a2 stays. This device is exempt, since the repair does not remove
    // itself.
    if (m.device_id == session.device_id || listed_users.count(m.user_id) != 0) continue;
    if (std::find(stale.begin(), stale.end(), m.device_id) == stale.end()) stale.push_back(m.device_id);
  }
  if (!stale.empty()) {
    auto out = mc::group_devices_remove(crypto, chat, stale);
    if (!out) return fail(mc::crypto_error_text(out.error()));
    if (auto posted = commit_post(ctx, crypto, chat, *segment, *out, {}); !posted) return posted;
    // Keeps the set in step with the merged removal, so a removed device that is listed under
    // another user can count as missing below. member_users needs no such update: the removed
    // people are not listed, and only listed users are looked up in it.
    for (const std::string& d : stale) member_devices.erase(d);
  }

  // Listed devices that the group lacks, one per device id in byte order; people new to the
  // group only when somebody chose them.
  auto rules = mc::group_rules_get(crypto, chat);
  if (!rules) return fail(mc::crypto_error_text(rules.error()));
  std::vector<std::string> chosen(must_users.begin(), must_users.end());
  // The peer of a chat of two counts as chosen, so a first message can bring that person in
  // without naming them in must_users.
  if (auto peer = direct_peer(history, chat)) chosen.push_back(*peer);
  std::map<std::string, std::string> missing_by_device;
  for (const auto& [device, user] : listed) {
    if (device == session.device_id || member_devices.count(device) != 0) continue;
    // A person with at least one device in the group is no newcomer, so their further devices are
    // added without a choice. With rules set, a listed stranger who is not chosen is passed over;
    // without rules, every listed person may be added.
    const bool newcomer = member_users.count(user) == 0;
    if (newcomer && rules->has_value() && std::find(chosen.begin(), chosen.end(), user) == chosen.end()) continue;
    // emplace keeps the first user seen for a device id, so a repeated id in the service's list
    // cannot add the device twice.
    missing_by_device.emplace(device, user);
  }
  const std::vector<DevicePair> missing(missing_by_device.begin(), missing_by_device.end());

  for (const auto& batch : claim_batches(missing)) {
    // The claim names users, not devices, so the set sends each user once per batch; batch_devices
    // then picks the wanted devices out of the answer.
    std::set<std::string> users;
    std::set<std::string> batch_devices;
    for (const auto& [device, user] : batch) {
      users.insert(user);
      batch_devices.insert(device);
    }
    json claim{{"userIds", std::vector<std::string>(users.begin(), users.end())}};
    auto claimed = service::api_call(ctx.data_dir, ctx.keys, "POST", "/mls/key-packages/claim", &claim);
    if (!claimed) return fail(claimed.error());
    if (claimed->status != 200) return fail(code_or(*claimed, "not_done"));

    std::vector<mc::Bytes> packages;
    std::vector<std::string> added;
    if (claimed->body.is_object()) {
      auto list = claimed->body.find("keyPackages");
      if (list != claimed->body.end() && list->is_array()) {
        for (const json& p : *list) {
          if (!p.is_object()) continue;
          auto device = p.find("deviceId");
          auto package = p.find("keyPackage");
          if (device == p.end() || !device->is_string() || package == p.end() || !package->is_string()) continue;
          const std::string& id = device->get_ref<const std::string&>();
          // Takes only devices this batch asked for and one package for each. An id enters added
          // only after its package decodes, so a broken first package does not shut out a later
          // good one for the same device.
          if (batch_devices.count(id) == 0 || std::find(added.begin(), added.end(), id) != added.end()) continue;
          auto bytes = base64_read(package->get<std::string>());
          if (!bytes) continue;
          // packages and added grow together: the same index means the same device in both, and
          // group_commit receives them as a pair.
          packages.push_back(std::move(*bytes));
          added.push_back(id);
        }
      }
    }
    // Not an error by itself: the next batches still run, and a required user who stays out is
    // caught by the closing check.
    if (packages.empty()) continue;  // nobody of this batch can be reached now

    // The chosen people go along with the packages, so the library is told who was picked by this
    // device's side and not just by the service.
    auto out = mc::group_commit(crypto, chat, packages, chosen, added);
    if (!out) return fail(mc::crypto_error_text(out.error()));
    if (auto posted = commit_post(ctx, crypto, chat, *segment, *out, added); !posted) return posted;
  }

  if (!must_users.empty()) {
    // Reads the members anew, because the earlier list dates from before the Commits. One device
    // in the group is enough for a user to count as in, and "left_out" does not undo what was
    // already merged.
    auto after = mc::group_members(crypto, chat);
    if (!after) return fail(mc::crypto_error_text(after.error()));
    for (const std::string& user : must_users) {
      const bool in = std::any_of(after->begin(), after->end(), [&](const mc::MemberIdentity& m) { return m.user_id == user; });
      if (!in) return fail("left_out");
    }
  }
  return {};
}

}  // namespace melvok_desktop::messages
