/*
 * Adds people in two places, the service's member list first and the MLS group second, and takes
 * off the list again those who did not get into the MLS group. group_add starts with add_attempt;
 * later attempts use repair_again, which repeats only the MLS part, so the service's add is not
 * sent again. Each step takes the Messenger lock anew and opens the crypto state again, because a
 * sync round may have changed things in between. The `owed` flag carries from the first attempt to
 * the end that the "add" notice still has to be posted.
 */
#include "conversations/group_add.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "chat/records.hpp"
#include "chat/standing.hpp"
#include "conversations/group_start.hpp"
#include "live/text.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "messages/diag_log.hpp"
#include "messages/history_file.hpp"
#include "messages/path_segment.hpp"
#include "messages/roles.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::conversations {
namespace {

using json = nlohmann::json;
namespace mc = melvok_crypto;

// Texts that are no UUID are dropped silently, so two texts of which one is malformed give one id.
// The result can be empty; add_attempt then refuses it.
std::vector<std::string> uuid_texts(std::span<const std::string> users) {
  std::vector<std::string> out;
  for (const std::string& user : users) {
    if (live::uuid_check(user)) out.push_back(user);
  }
  return out;
}

// The distinct user ids of the group's MLS members; none when the group cannot be read.
std::optional<std::set<std::string>> member_users(const mc::CryptoHandle& crypto, std::string_view chat) {
  auto members = mc::group_members(crypto, chat);
  if (!members) return std::nullopt;
  // A user can be in the MLS group with several devices, each a member of its own. The set folds
  // them together: three members belonging to two users give a size of 2, so the size counts
  // people.
  std::set<std::string> users;
  for (const mc::MemberIdentity& m : *members) users.insert(m.user_id);
  return users;
}

std::unexpected<std::string> not_in_chat(const DataLayout& layout, std::string_view conversation) {
  return chat::send_refusal(conversation, [&layout](std::string_view event, const chat::DiagFields& fields) {
    messages::diag_log_write(layout, event, fields);
  });
}

// Posts a members notice (its outcome given) and, when `file_on_fail` or the post went
// through, files it into the History as this device's own.
bool notice_post(const messages::ApiCtx& ctx, const mc::CryptoHandle& crypto, const service::Session& session,
                 chat::History& history, std::string_view conversation, std::string_view op,
                 std::span<const std::string> users, bool file_on_fail) {
  // The clock is read once, so the posted notice and the filed one carry the same time.
  const std::int64_t now = now_ms();
  const json notice = members_notice_body(op, users, now);
  const bool posted = static_cast<bool>(messages::message_post(ctx, crypto, conversation, notice, "members"));
  // Changes only the History in memory; the caller has to save it. The "perms" notice is filed
  // only when its post went through, the "add" notice in either case.
  if (posted || file_on_fail) own_notice_file(history, conversation, session, notice, now);
  return posted;
}

// The first attempt: the service's add, the "perms" notice when it is due, the MLS repair and
// the "add" notice. Sets `owed` when the repair left somebody out (the "add" notice is then
// posted after the attempts, for those who got in).
Status add_attempt(GroupCtx& g, const std::string& conversation, const std::vector<std::string>& picked, bool& owed) {
  // Checked before the lock and the request: 768 ids pass, 769 do not, and repeated ids count each
  // time.
  if (picked.empty() || picked.size() > kAddPickMost) return fail("pick_people");
  // A malformed id reaches neither a lock nor a request; no crypto state can know it.
  if (!live::uuid_check(conversation)) return not_in_chat(g.layout, conversation);
  // Held until the function returns, so the request, the repair and the save happen under one
  // lock. crypto_open takes the lock object as an argument, so it has to come first.
  auto held = messages::messenger_lock(g.messenger);
  auto opened = messages::crypto_open(held, g.layout, g.keys);
  if (!opened) return fail(opened.error());
  const mc::CryptoHandle crypto = opened->crypto;
  // A reference into `opened`, which must therefore stay alive to the end of the attempt.
  const service::Session& session = opened->session;
  if (!mc::conversation_known(crypto, conversation)) return not_in_chat(g.layout, conversation);

  auto loaded = messages::history_load(g.layout, g.keys, g.messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  // The History can refuse the chat too; this comes before the request, so a refused chat leaves
  // the service's list unchanged.
  if (auto refused = chat::chat_refusal(history, conversation)) return fail(*refused);

  // Counted before the add, since the repair below changes the group. A group that cannot be read
  // counts as 0 people, which passes the size test in perms_switched.
  const std::size_t before = member_users(crypto, conversation).value_or(std::set<std::string>{}).size();
  messages::RolesCache& roles = g.messenger.memories->roles;
  const std::optional<messages::RolesEntry> cached = messages::group_roles_cached(roles, conversation);
  // Without a cached entry, or with one that was never answered, this is false: the old rule is
  // then taken as "everybody writes", and the switch can still be announced.
  const bool admins_only_before = cached && cached->roles.answered && cached->roles.admins_only;

  auto segment = messages::path_segment(conversation);
  if (!segment) return fail(segment.error());
  const messages::ApiCtx ctx{g.layout.root(), g.keys};
  const json body{{"memberIds", picked}};
  auto answer = service::api_call(ctx.data_dir, g.keys, "POST", "/conversations/" + *segment + "/members", &body);
  if (!answer) return fail(answer.error());
  if (answer->status >= 300) return fail(group_refusal_word(answer->body, "not_done"));
  // From here on the service has accepted the people. A failure further down leaves them on its
  // list, which is why the later attempts repair and do not add again.
  messages::recent_touch(roles, conversation);

  // Saved at once because a repair that ends in "left_out" returns before the save at the end, and
  // the filed notice would be lost. A failed save here does not stop the add.
  if (perms_switched(answer->body, before, admins_only_before)) {
    if (notice_post(ctx, crypto, session, history, conversation, "perms", {}, false)) {
      (void)messages::history_save(g.layout, g.keys, history, g.messenger.history);
    }
  }

  const Status repaired = messages::mls_send(ctx, crypto, session, history, conversation, picked);
  // Only "left_out" puts the "add" notice off, as it is not yet known who gets in. After a success
  // or another error it is posted right here, and `owed` stays false, so it is not posted a second
  // time.
  if (!repaired && repaired.error() == "left_out") {
    owed = true;
    return repaired;
  }
  (void)notice_post(ctx, crypto, session, history, conversation, "add", picked, true);
  // A failed save is reported in place of the repair's own result.
  if (auto saved = messages::history_save(g.layout, g.keys, history, g.messenger.history); !saved) return saved;
  return repaired;
}

// A later attempt: the MLS repair alone.
Status repair_again(GroupCtx& g, const std::string& conversation, const std::vector<std::string>& picked) {
  // The lock was released after the previous attempt, so the crypto state and the History are read
  // afresh and include what a sync round brought in.
  auto held = messages::messenger_lock(g.messenger);
  auto opened = messages::crypto_open(held, g.layout, g.keys);
  if (!opened) return fail(opened.error());
  auto loaded = messages::history_load(g.layout, g.keys, g.messenger.history);
  if (!loaded) return fail(loaded.error());
  const messages::ApiCtx ctx{g.layout.root(), g.keys};
  return messages::mls_send(ctx, opened->crypto, opened->session, *loaded, conversation, picked);
}

// The "add" notice for the picked people who are in the MLS group now, after the attempts.
Status owed_notice(GroupCtx& g, const std::string& conversation, const std::vector<std::string>& picked) {
  auto held = messages::messenger_lock(g.messenger);
  auto opened = messages::crypto_open(held, g.layout, g.keys);
  if (!opened) return fail(opened.error());
  // A group that cannot be read gives an empty set: nobody counts as in, and no notice goes out.
  const std::set<std::string> members = member_users(opened->crypto, conversation).value_or(std::set<std::string>{});
  std::vector<std::string> in;
  // With A, B and C picked and A and C in the group, the notice names A and C.
  for (const std::string& user : picked) {
    if (members.count(user) != 0) in.push_back(user);
  }
  if (in.empty()) return {};
  auto loaded = messages::history_load(g.layout, g.keys, g.messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  const messages::ApiCtx ctx{g.layout.root(), g.keys};
  (void)notice_post(ctx, opened->crypto, opened->session, history, conversation, "add", in, true);
  return messages::history_save(g.layout, g.keys, history, g.messenger.history);
}

// Takes the picked people who stayed outside the MLS group off the conversation, each as a
// removal does it; nobody when the crypto store cannot be opened.
void outsiders_remove(GroupCtx& g, const std::string& conversation, const std::vector<std::string>& picked) {
  // Filled inside the scope below, which ends the lock before the removals begin, so it is not
  // held across them.
  std::optional<std::set<std::string>> members;
  {
    auto held = messages::messenger_lock(g.messenger);
    auto opened = messages::crypto_open(held, g.layout, g.keys);
    if (!opened) return;
    members = member_users(opened->crypto, conversation);
  }
  for (const std::string& user : picked) {
    // An id found in the group is kept. When the store opened but the group could not be read,
    // `members` holds nothing and every picked person is treated as outside.
    if (members && members->count(user) != 0) continue;
    (void)member_remove(g, conversation, user);
  }
}

}  // namespace

bool perms_switched(const json& answer, std::size_t before, bool admins_only_before) {
  // If only admins could write before, the add switched nothing and there is no news to tell.
  if (admins_only_before || !answer.is_object()) return false;
  const json& big = chat::object_get(answer, "big");
  if (!big.is_object()) return false;
  const std::optional<std::int64_t> given = chat::int_at(big, "over");
  const std::int64_t over = given && *given >= 0 ? *given : kBigGroupOver;
  // The line itself still counts as small: with `over` at 256, a group that had 256 people goes on
  // to the next test, and one that had 257 was past the line already. The cast keeps the
  // comparison signed on both sides.
  if (static_cast<std::int64_t>(before) > over) return false;
  const json& permissions = chat::object_get(answer, "permissions");
  const std::string* send = permissions.is_object() ? chat::text_at(permissions, "send") : nullptr;
  return send != nullptr && *send == "admins";
}

Status group_add(GroupCtx& g, std::string_view conversation_view, std::span<const std::string> users) {
  if (g.layout.empty()) return fail(std::string(messages::kNoDataFolder));
  const std::string conversation(conversation_view);
  const std::vector<std::string> picked = uuid_texts(users);
  bool owed = false;
  // `owed` is captured by reference, so the first attempt's mark survives the later ones.
  // sync_round may be an empty function when there is no round to run.
  const Status result = with_sync_retry(
      g.sync_round, [&] { return add_attempt(g, conversation, picked, owed); },
      [&] { return repair_again(g, conversation, picked); });

  const bool left_out = !result && result.error() == "left_out";
  Status noticed;
  // Tested apart from `left_out`, because a later attempt may have succeeded after the first one
  // left somebody out. If A got in and B did not, the notice names A, then B is removed and the
  // answer is "left_out".
  if (owed) noticed = owed_notice(g, conversation, picked);
  if (left_out) {
    outsiders_remove(g, conversation, picked);
    return result;
  }
  // The add's own error comes first; a problem with the late notice is reported only when the add
  // went through. Without an owed notice, `noticed` is a plain success.
  if (!result) return result;
  return noticed;
}

}  // namespace melvok_desktop::conversations
