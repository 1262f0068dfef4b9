/*
 * Makes a new group end to end and looks up an existing one by its exact people.
 * `conversation_create` works in a fixed order under one Messenger lock: it loads the History,
 * makes the service's conversation, starts the MLS group with `mls_group_start`, brings in the
 * people past the first batch, takes whoever is still outside off the service's list, then posts,
 * files and saves. The device list is cut into batches, so the picked people split into added,
 * deferred and unreachable ones, and the later steps bring the service's members in line with
 * that. `group_make` wraps this for the page, while `group_of` only reads and compares member
 * sets.
 */
#include "conversations/group_start.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "chat/apply.hpp"
#include "chat/chat_list.hpp"
#include "chat/ids.hpp"
#include "chat/names.hpp"
#include "chat/readers_values.hpp"
#include "chat/records.hpp"
#include "live/text.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/path_segment.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::conversations {

using nlohmann::json;
namespace mc = melvok_crypto;

namespace {

// Cuts both a given name and the joined first names, so every way to a title keeps the same limit.
constexpr std::size_t kNameChars = 64;
// Bounds the repair of deferred people; whoever is not in the group after these rounds is left
// out.
constexpr int kRepairRounds = 3;

// A linear search, so the lists of people and devices can stay vectors in their given order.
bool contains(std::span<const std::string> list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The distinct user ids of the group's members; none when the group cannot be read.
std::optional<std::set<std::string>> member_users(const mc::CryptoHandle& crypto, std::string_view chat) {
  // An unreadable group gives nullopt and not an empty set. `group_of` skips such a group, while
  // `conversation_create` takes it as having no members, so the deferred people then count as
  // outside.
  auto members = mc::group_members(crypto, chat);
  if (!members) return std::nullopt;
  std::set<std::string> users;
  for (const auto& m : *members) users.insert(m.user_id);
  return users;
}

// The first word of a shown name: leading white space skipped, the characters up to the next.
std::string first_word(std::string_view name) {
  // For "  Ada Lovelace" `start` becomes 2, the next white space is found at 5, and the result is
  // the 3 bytes "Ada".
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < name.size()) {
    // `i` is already past the character when it is tested, so its first byte is kept here for the
    // cut.
    const std::size_t at = i;
    auto c = utf8::next(name, i);
    if (!c) ++i;  // a byte that is no UTF-8 is no white space
    const bool white = c && utf8::white_space(*c);
    if (start == std::string_view::npos) {
      if (!white) start = at;
    } else if (white) {
      return std::string(name.substr(start, at - start));
    }
  }
  // Reached when no white space follows the word: "Ada" is given whole, and an empty or all-white
  // name gives "".
  return start == std::string_view::npos ? std::string() : std::string(name.substr(start));
}

// The given name trimmed and cut; without one, or when nothing is left, the picked people's
// first names joined by ", " (cut), else "Group".
std::string group_name(const chat::History& history, const std::optional<std::string>& given,
                       std::span<const std::string> picked) {
  if (given) {
    // Trimming comes before the cut, so leading white space uses up none of the 64 characters. A
    // blank name falls through to the people's names.
    std::string name = chat::text_cut(chat::values::trim_white(*given), kNameChars);
    if (!name.empty()) return name;
  }
  std::string joined;
  for (const std::string& user : picked) {
    const std::string word = first_word(chat::user_name_by_id(history, user));
    // A person without a shown name is passed over, which keeps empty places such as ", , " out of
    // the title.
    if (word.empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += word;
  }
  // The cut falls on the joined text, so the last name may end in the middle.
  joined = chat::text_cut(joined, kNameChars);
  return joined.empty() ? "Group" : joined;
}

// A service request whose answer is not read.
void request_ignored(const messages::ApiCtx& ctx, std::string_view method, const std::string& path) {
  (void)service::api_call(ctx.data_dir, ctx.keys, method, path);
}

// Takes the picked people off the service's conversation, one by one.
void members_delete(const messages::ApiCtx& ctx, const std::string& chat_segment, std::span<const std::string> users) {
  // Each request stands alone: a refused one, or an id that makes no path segment, does not keep
  // the others from being taken off.
  for (const std::string& user : users) {
    auto segment = messages::path_segment(user);
    if (!segment) continue;
    request_ignored(ctx, "DELETE", "/conversations/" + chat_segment + "/members/" + *segment);
  }
}

// Drops everything of a group this device began and could not finish.
void group_clean_up(const mc::CryptoHandle& crypto, std::string_view chat) {
  (void)mc::group_discard_pending(crypto, chat);
  (void)mc::group_forget(crypto, chat);
}

using DevicePair = chat::DeviceOf;

// The service's listed devices that join a new group: a text `userId` and `deviceId`, not this
// device, owned by a picked person or this account; one pair a device id, in byte order.
std::vector<DevicePair> start_pairs(const json& state, const service::Session& session,
                                    std::span<const std::string> picked) {
  // Keyed by device id, the map gives the byte order and the one pair a device; `emplace` keeps
  // the first owner when a device is listed twice.
  std::map<std::string, std::string> by_device;
  for (const json& d : chat::records_of(chat::object_get(state, "devices"))) {
    const std::string* user = chat::text_at(d, "userId");
    const std::string* device = chat::text_at(d, "deviceId");
    // This device is left out because it is in the group already as its creator; adding it would
    // make it a member twice.
    if (!user || !device || *device == session.device_id) continue;
    // This account's other devices pass as well, so the creator's group reaches all of them that
    // the service lists.
    if (*user != session.user_id && !contains(picked, *user)) continue;
    by_device.emplace(*device, *user);
  }
  std::vector<DevicePair> pairs;
  pairs.reserve(by_device.size());
  for (auto& [device, user] : by_device) pairs.push_back(DevicePair{device, user});
  return pairs;
}

}  // namespace

// Turns a refusal into one line of text. With `code` "group_full" and `max` 256 the word is
// "group_full 256"; a missing or negative `max` gives "group_full 0". Other codes pass through
// unchanged.
std::string group_refusal_word(const json& answer, std::string_view fallback) {
  const std::string* code = chat::text_at(answer, "code");
  const std::string word = code ? *code : std::string(fallback);
  if (word == "group_full") {
    const auto max = chat::int_at(answer, "max");
    return "group_full " + std::to_string(max && *max >= 0 ? *max : 0);
  }
  if (word == "privacy_groups") {
    std::string out = word;
    for (const json& id : chat::records_of(chat::object_get(answer, "userIds"))) {
      // The ids are parted by spaces, so anything that is not a UUID text is dropped and cannot
      // blur where one id ends.
      if (id.is_string() && live::uuid_check(id.get_ref<const std::string&>())) out += " " + id.get<std::string>();
    }
    return out;
  }
  return word;
}

json members_notice_body(std::string_view op, std::span<const std::string> users, std::int64_t at) {
  return json{{"v", 1},
              {"type", "members"},
              {"sentAt", at},
              {"members", {{"op", op}, {"users", std::vector<std::string>(users.begin(), users.end())}}}};
}

// Nothing is kept locally until `group_create`, so the failures before it just return. Each
// failure after it goes through `group_clean_up` first, and a new step added there must do the
// same.
Result<GroupStart> mls_group_start(const messages::ApiCtx& ctx, const mc::CryptoHandle& crypto,
                                   const service::Session& session, std::string_view conversation,
                                   const mc::GroupSeed& seed, std::span<const std::string> picked) {
  const std::string chat(conversation);
  auto segment = messages::path_segment(chat);
  if (!segment) return fail(segment.error());

  auto state = service::api_call(ctx.data_dir, ctx.keys, "GET", "/conversations/" + *segment + "/mls/state");
  if (!state) return fail(state.error());
  if (state->status != 200) return fail("chat_not_opened");
  // A missing epoch compares unequal to 0 too, so a state without one is refused like a group that
  // has already moved on.
  if (chat::int_at(state->body, "epoch") != std::optional<std::int64_t>(0)) return fail("started_elsewhere");

  const std::vector<DevicePair> pairs = start_pairs(state->body, session, picked);
  const auto batches = chat::device_batches(pairs);
  const std::vector<DevicePair> first = batches.empty() ? std::vector<DevicePair>{} : batches.front();
  // Serves twice below: it tells which claimed devices belong to this batch, and whose they are.
  std::map<std::string, std::string> first_owner;  // device id -> user id
  std::set<std::string> first_users;
  for (const DevicePair& p : first) {
    first_owner.emplace(p.device_id, p.user_id);
    first_users.insert(p.user_id);
  }
  // A person is deferred only when all their devices lie past the first batch. With A's and B's
  // devices in the first batch and one of B's and C's in the second, only C is deferred. A picked
  // person without a listed device lands in neither list.
  std::set<std::string> with_devices;
  for (const DevicePair& p : pairs) with_devices.insert(p.user_id);

  GroupStart out;
  for (const std::string& user : picked) {
    if (with_devices.count(user) != 0 && first_users.count(user) == 0 && !contains(out.deferred, user)) {
      out.deferred.push_back(user);
    }
  }
  // Without a device to claim for there is nobody to reach: no claim is made.
  if (first.empty()) return fail("nobody_reachable");

  // The claim names people, not devices, so its answer may hold packages for devices outside this
  // batch; the owner look-up below drops them. This account's id is among them when its other
  // devices are in the batch.
  json claim{{"userIds", std::vector<std::string>(first_users.begin(), first_users.end())}};
  auto claimed = service::api_call(ctx.data_dir, ctx.keys, "POST", "/mls/key-packages/claim", &claim);
  if (!claimed) return fail(claimed.error());
  if (claimed->status != 200) {
    const std::string* code = chat::text_at(claimed->body, "code");
    return fail(code ? *code : "nobody_reachable");
  }

  // `packages` and `added_devices` grow together, so equal places belong to the same device. An
  // entry without both texts, or whose base64 does not decode, is skipped and its device simply
  // stays out of the Commit.
  std::vector<mc::Bytes> packages;
  std::vector<std::string> added_devices;
  std::set<std::string> reached_users;
  for (const json& p : chat::records_of(chat::object_get(claimed->body, "keyPackages"))) {
    const std::string* device = chat::text_at(p, "deviceId");
    const std::string* package = chat::text_at(p, "keyPackage");
    if (!device || !package) continue;
    auto owner = first_owner.find(*device);
    // One key package a device: a second one for the same device would add it twice.
    if (owner == first_owner.end() || contains(added_devices, *device)) continue;
    auto bytes = messages::base64_strict(*package);
    if (!bytes) continue;
    packages.push_back(std::move(*bytes));
    added_devices.push_back(*device);
    reached_users.insert(owner->second);
  }
  // One device is enough to count as added. Walking `picked` gives the order of picking and keeps
  // this account out, though its devices may be in `reached_users`.
  for (const std::string& user : picked) {
    if (reached_users.count(user) != 0 && !contains(out.added, user)) out.added.push_back(user);
  }
  // A claim that brought only this account's own devices ends here: a group needs at least one
  // picked person.
  if (out.added.empty()) return fail("nobody_reachable");

  if (!mc::group_create(crypto, chat, seed)) return fail("chat_not_opened");
  // The Commit stays pending on this device; the group moves to the new epoch only at the merge
  // below.
  auto commit = mc::group_add_devices(crypto, chat, packages, out.added);
  if (!commit) {
    group_clean_up(crypto, chat);
    return fail("nobody_reachable");
  }
  json post{{"epoch", commit->epoch},
            {"commit", messages::base64_text(commit->commit)},
            {"welcome", commit->welcome ? json(messages::base64_text(*commit->welcome)) : json(nullptr)},
            {"addedDeviceIds", added_devices}};
  // Posted before it is merged, because the service decides whether this Commit counts. Merging
  // first would put this device on an epoch the other members might never reach.
  auto taken = service::api_call(ctx.data_dir, ctx.keys, "POST", "/conversations/" + *segment + "/mls/commit", &post);
  if (!taken || taken->status != 200) {
    group_clean_up(crypto, chat);
    return fail("started_elsewhere");
  }
  if (!mc::group_merge_pending(crypto, chat)) {
    group_clean_up(crypto, chat);
    return fail("chat_not_opened");
  }
  return out;
}

Result<GroupMade> conversation_create(messages::Messenger& messenger, const DataLayout& layout,
                                      const service::KeyStore& keys, std::span<const std::string> users,
                                      const std::optional<std::string>& name, std::size_t most) {
  // Held until the function returns, and needed first, as opening the crypto store takes it.
  auto held = messages::messenger_lock(messenger);
  auto opened = messages::crypto_open(held, layout, keys);
  if (!opened) return fail(opened.error());
  // Both references point into `opened`, which therefore has to outlive every use of them.
  const service::Session& session = opened->session;
  const mc::CryptoHandle& crypto = opened->crypto;

  // From [A, own id, A, B] this leaves [A, B], so `most` is measured against distinct other
  // people.
  std::vector<std::string> picked;
  for (const std::string& user : users) {
    if (!live::uuid_check(user) || user == session.user_id || contains(picked, user)) continue;
    picked.push_back(user);
  }
  if (picked.empty() || picked.size() > most) return fail("pick_people");

  // Loaded before the first service request, so a History that cannot be read stops the change
  // while there is nothing to undo.
  auto loaded = messages::history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  const std::string title = group_name(history, name, picked);

  const messages::ApiCtx ctx{layout.root(), keys};
  // The title is not part of the request; it goes to the members in the "meta" message posted
  // below.
  json made_body{{"kind", "group"}, {"memberIds", picked}};
  auto made = service::api_call(ctx.data_dir, ctx.keys, "POST", "/conversations", &made_body);
  if (!made) return fail(made.error());
  if (made->status >= 300) return fail(group_refusal_word(made->body, "group_not_made"));
  const std::string* made_id = chat::text_at(made->body, "id");
  // The id goes into request paths and the History, so it has to be a UUID; that is also why the
  // segment below is used unchecked.
  if (!made_id || !live::uuid_check(*made_id)) return fail("group_not_made");
  const std::string id = *made_id;
  const std::string segment = *messages::path_segment(id);  // a UUID is one segment as it is

  // The creator starts as the only admin.
  mc::GroupSeed seed;
  seed.admins = {session.user_id};
  seed.direct = false;
  auto started = mls_group_start(ctx, crypto, session, id, seed, picked);
  // The undo takes the people off first, while this account is still in the conversation, and
  // leaves last. The error given is the start's, whatever these requests answer.
  if (!started) {
    members_delete(ctx, segment, picked);
    request_ignored(ctx, "POST", "/conversations/" + segment + "/leave");
    return fail(started.error());
  }
  // Only `added` is moved out; `deferred` still refers into `started`.
  std::vector<std::string> added = std::move(started->added);
  const std::vector<std::string>& deferred = started->deferred;

  // The people past the first batch come in by the sending path's repair.
  if (!deferred.empty()) {
    for (int round = 0; round < kRepairRounds; ++round) {
      // Read afresh in each round, because the result of `mls_send` is dropped: the group itself
      // tells who came in, and the next send is for the rest only.
      const std::set<std::string> members = member_users(crypto, id).value_or(std::set<std::string>{});
      std::vector<std::string> remaining;
      for (const std::string& user : deferred) {
        if (members.count(user) == 0) remaining.push_back(user);
      }
      if (remaining.empty()) break;
      (void)messages::mls_send(ctx, crypto, session, history, id, remaining);
    }
  }
  GroupMade result{id, {}};
  // One more reading, since the last round's send has not been looked at yet.
  const std::set<std::string> members = member_users(crypto, id).value_or(std::set<std::string>{});
  for (const std::string& user : deferred) {
    if (members.count(user) != 0) {
      added.push_back(user);
    } else {
      result.left_out.push_back(user);
    }
  }
  // Wider than `left_out`. Say A was added, B and C were deferred and only B came in, and D has no
  // device: `left_out` is [C], but C and D are both taken off the service's list.
  std::vector<std::string> outside;
  for (const std::string& user : picked) {
    if (!contains(added, user)) outside.push_back(user);
  }
  members_delete(ctx, segment, outside);

  // One time for the record, the notice and its filing, so the chat's `lastAt` and the notice's
  // `sentAt` agree.
  const std::int64_t now = now_ms();
  // A record with this id may be there already; a second one would show the chat twice.
  if (chat::chat_record(history, id) == nullptr) {
    if (auto joined = history.find("joined"); joined != history.end() && joined->is_object()) joined->erase(id);
    chat::conversations_array(history).push_back(json{{"id", id},
                                                      {"kind", "group"},
                                                      {"peerUserId", nullptr},
                                                      {"title", title},
                                                      {"lastText", ""},
                                                      {"lastAt", now},
                                                      {"unread", 0},
                                                      {"deskSeenAt", now}});
  }

  const json meta{{"v", 1}, {"type", "meta"}, {"meta", {{"name", title}}}};
  (void)messages::message_post(ctx, crypto, id, meta, "meta");
  // The "create" notice names nobody. The results of both posts are dropped, so a failed one does
  // not undo the group.
  const json notice = members_notice_body("create", {}, now);
  (void)messages::message_post(ctx, crypto, id, notice, "members");

  // The same body that was posted is filed here under this account and device, so the creator's
  // own History shows it too.
  const chat::AppliedMessage filed{id, session.user_id, session.device_id, session.user_id, session.device_id, notice, now};
  (void)chat::message_apply(history, filed, clock().wall_ms());
  if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) return fail(saved.error());
  return result;
}

Result<nlohmann::ordered_json> group_make(messages::Messenger& messenger, const DataLayout& layout,
                                          const service::KeyStore& keys, std::span<const std::string> users,
                                          const std::optional<std::string>& name) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  // The limit goes by whether a name was handed in, not by its text.
  const std::size_t most = name ? kGroupPickMost : kGroupCallPickMost;
  auto made = conversation_create(messenger, layout, keys, users, name, most);
  if (!made) return fail(made.error());
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["id"] = made->id;
  reply["left_out"] = made->left_out;
  return reply;
}

Result<std::optional<std::string>> group_of(messages::Messenger& messenger, const DataLayout& layout,
                                            const service::KeyStore& keys, std::span<const std::string> users) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  auto held = messages::messenger_lock(messenger);
  auto opened = messages::crypto_open(held, layout, keys);
  if (!opened) return fail(opened.error());
  auto history = messages::history_load(layout, keys, messenger.history);
  if (!history) return fail(history.error());

  // As sets, order and repeats do not matter: [B, A, B] with own id O is looked up as {A, B, O},
  // and a group with one person more or less does not match.
  std::set<std::string> wanted(users.begin(), users.end());
  wanted.insert(opened->session.user_id);

  std::optional<std::string> best;
  std::int64_t best_at = 0;
  for (const json& c : chat::records_of(chat::object_get(*history, "conversations"))) {
    if (chat::text_or(c, "kind") != "group") continue;
    if (!chat::object_get(c, "closedAt").is_null() || !chat::object_get(c, "hiddenAt").is_null()) continue;
    if (chat::flag_set(c, "directOnly")) continue;
    const std::string* id = chat::text_at(c, "id");
    if (!id || chat::duress_hides(*id)) continue;
    // The members come from the crypto store, so they are read only for records that passed the
    // checks above.
    auto members = member_users(opened->crypto, *id);
    if (!members || *members != wanted) continue;
    const std::int64_t at = chat::int_or(c, "lastAt", 0);
    // A missing `lastAt` counts as 0 and a tie goes to the later record. `!best` lets the first
    // match in even when its time is below 0.
    if (!best || at >= best_at) {
      best = *id;
      best_at = at;
    }
  }
  // Finding no group is an empty value, not an error.
  return best;
}

}  // namespace melvok_desktop::conversations
