/*
 * Carries out changes to a group: making or unmaking admins, removing a person and renaming. Role
 * changes and removals run as attempts under with_sync_retry; each attempt takes the Messenger
 * lock, opens the crypto store and loads the History anew, and lets the lock go before a sync
 * round runs. Renaming is a single pass that asks the service for the group's record before it
 * takes the lock. Once the service has taken a role change or a removal, a notice goes to the
 * members and into the loaded History, which has to be saved after that.
 */
#include "conversations/group_roles.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "chat/apply.hpp"
#include "chat/names.hpp"
#include "chat/readers.hpp"
#include "chat/readers_values.hpp"
#include "chat/records.hpp"
#include "chat/standing.hpp"
#include "conversations/group_start.hpp"
#include "live/text.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "messages/base64.hpp"
#include "messages/diag_log.hpp"
#include "messages/history_file.hpp"
#include "messages/path_segment.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::conversations {
namespace {

using json = nlohmann::json;
namespace mc = melvok_crypto;

constexpr std::size_t kTitleMax = 64;

// The errors after which with_sync_retry syncs and tries again; another one, such as "last_admin",
// ends the command at once.
bool retry_word(const Status& result) {
  return !result && (result.error() == "try_again" || result.error() == "left_out");
}

// The service's refusal word: its `code` when it is a text, else `fallback`.
std::string refusal_code(const service::ApiAnswer& answer, std::string_view fallback) {
  if (answer.body.is_object()) {
    if (const std::string* code = chat::text_at(answer.body, "code")) return *code;
  }
  return std::string(fallback);
}

// The answer for a group whose MLS state is not held here. As a std::unexpected it can be returned
// directly from a function that gives a Status.
std::unexpected<std::string> not_in_chat(const DataLayout& layout, std::string_view conversation) {
  return chat::send_refusal(conversation, [&layout](std::string_view event, const chat::DiagFields& fields) {
    messages::diag_log_write(layout, event, fields);
  });
}

// Posts a members notice to the group (its outcome is not looked at) and files it here.
void notice_send(const messages::ApiCtx& ctx, const mc::CryptoHandle& crypto, const service::Session& session,
                 chat::History& history, std::string_view conversation, std::string_view op,
                 const std::string& user) {
  const std::vector<std::string> users{user};
  const json notice = members_notice_body(op, users, now_ms());
  (void)messages::message_post(ctx, crypto, conversation, notice, "members");
  // Filed even when the post failed, because the service has already taken the change. This
  // touches only the loaded History; the caller saves it.
  own_notice_file(history, conversation, session, notice, now_ms());
}

// One attempt of `group_admin`, under the Messenger lock.
Status admin_attempt(GroupCtx& g, const std::string& conversation, const std::string& user, bool admin) {
  if (!live::uuid_check(user)) return fail("no_such_person");
  auto held = messages::messenger_lock(g.messenger);
  auto opened = messages::crypto_open(held, g.layout, g.keys);
  if (!opened) return fail(opened.error());
  const mc::CryptoHandle crypto = opened->crypto;
  const service::Session& session = opened->session;
  if (!mc::conversation_known(crypto, conversation)) return not_in_chat(g.layout, conversation);

  auto loaded = messages::history_load(g.layout, g.keys, g.messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  if (auto refused = chat::chat_refusal(history, conversation)) return fail(*refused);

  auto segment = messages::path_segment(conversation);
  if (!segment) return fail(segment.error());
  auto user_segment = messages::path_segment(user);
  if (!user_segment) return fail("no_such_person");
  const messages::ApiCtx ctx{g.layout.root(), g.keys};

  (void)mc::group_discard_pending(crypto, conversation);
  // The pending commit is discarded first, so a leftover of an earlier attempt does not stand in
  // the way of a new one.
  auto rules = mc::group_rules_get(crypto, conversation);
  if (!rules) return fail(mc::crypto_error_text(rules.error()));

  // A group without rules skips the MLS step and changes only the role the service keeps.
  if (*rules) {
    std::vector<std::string> admins;
    // The person is taken out and then added back if wanted, so they are not listed twice. With
    // admins A and B, unmaking B leaves A; where A is the only admin, unmaking A leaves nobody and
    // is refused.
    for (const std::string& a : (*rules)->admins) {
      if (a != user) admins.push_back(a);
    }
    if (admin) admins.push_back(user);
    if (admins.empty()) return fail("last_admin");
    std::vector<std::string> old_sorted = (*rules)->admins;
    std::vector<std::string> new_sorted = admins;
    std::sort(old_sorted.begin(), old_sorted.end());
    std::sort(new_sorted.begin(), new_sorted.end());
    // Order does not count: making A an admin where A, B are listed gives B, A, which sorts to the
    // same list, so no commit is made and only the role request follows.
    if (old_sorted != new_sorted) {
      mc::GroupState next = **rules;
      next.admins = admins;
      auto made = mc::group_rules_set(crypto, conversation, next);
      if (!made) {
        // A group that does not support the change of rules goes on to the role request; other
        // errors end the attempt.
        if (made.error().kind != mc::CryptoErrorKind::UnsupportedByGroup) return fail("not_allowed");
      } else {
        const json post{{"epoch", made->epoch},
                        {"commit", messages::base64_text(made->commit)},
                        {"welcome", nullptr},
                        {"addedDeviceIds", nullptr}};
        auto answer = service::api_call(ctx.data_dir, g.keys, "POST", "/conversations/" + *segment + "/mls/commit", &post);
        // The commit stays pending until the service has taken it. Merging sooner would put this
        // device in an epoch the other members never reach if the service refused, so every other
        // outcome discards it.
        if (answer && answer->status == 200) {
          if (!mc::group_merge_pending(crypto, conversation)) {
            (void)mc::group_discard_pending(crypto, conversation);
            return fail("chat_not_opened");
          }
        } else {
          (void)mc::group_discard_pending(crypto, conversation);
          if (!answer) return fail(answer.error());
          // A 409 becomes "try_again", which leads to a sync round and a new attempt, unless its
          // code is "off_line", which ends the command.
          if (answer->status == 409) {
            return fail(refusal_code(*answer, "") == "off_line" ? "off_line" : "try_again");
          }
          return fail("the server did not take the change (" + std::to_string(answer->status) + ")");
        }
      }
    }
  }

  const json role{{"role", admin ? "admin" : "member"}};
  auto answer = service::api_call(ctx.data_dir, g.keys, "PUT",
                                  "/conversations/" + *segment + "/members/" + *user_segment + "/role", &role);
  if (!answer) return fail(answer.error());
  if (answer->status >= 300) return fail(refusal_code(*answer, "not_done"));

  notice_send(ctx, crypto, session, history, conversation, admin ? "admin" : "unadmin", user);
  return messages::history_save(g.layout, g.keys, history, g.messenger.history);
}

// The later attempt of `group_remove`: the MLS step alone.
Status removal_again(GroupCtx& g, const std::string& conversation, const std::string& user) {
  // Sends neither the DELETE nor the notice again, as member_remove has done both by the time its
  // keys step asks for a retry. The History is loaded for mls_send and not saved.
  auto held = messages::messenger_lock(g.messenger);
  auto opened = messages::crypto_open(held, g.layout, g.keys);
  if (!opened) return fail(opened.error());
  auto loaded = messages::history_load(g.layout, g.keys, g.messenger.history);
  if (!loaded) return fail(loaded.error());
  const messages::ApiCtx ctx{g.layout.root(), g.keys};
  return removal_keys_step(ctx, opened->crypto, opened->session, *loaded, conversation, {}, user);
}

}  // namespace

// Repeats while the result is a retry word and attempts remain. Were kGroupAttempts 3 and each
// result "try_again", the calls would run first, sync, later, sync, later, sync. The last round
// does not change the result returned.
Status with_sync_retry(const std::function<void()>& sync_round, const GroupAttempt& first, const GroupAttempt& later) {
  Status result = first();
  for (int attempt = 1; attempt < kGroupAttempts && retry_word(result); ++attempt) {
    if (sync_round) sync_round();
    result = later();
  }
  if (retry_word(result) && sync_round) sync_round();
  return result;
}

// A negative clock reading becomes 0: -5 gives 0, while 12 stays 12.
std::int64_t wall_clock_ms() { return std::max<std::int64_t>(0, clock().wall_ms()); }

void own_notice_file(chat::History& history, std::string_view conversation, const service::Session& session,
                     const json& notice, std::int64_t sent_at) {
  // The account's own user and device fill both identity pairs, since the notice comes from this
  // device. Saving is left to the caller.
  const chat::AppliedMessage message{std::string(conversation), session.user_id,   session.device_id,
                                     session.user_id,           session.device_id, notice,
                                     sent_at};
  (void)chat::message_apply(history, message, wall_clock_ms());
}

Status removal_keys_step(const messages::ApiCtx& ctx, const mc::CryptoHandle& crypto, const service::Session& session,
                         const chat::History& history, std::string_view conversation,
                         std::span<const std::string> people, const std::optional<std::string>& removed) {
  if (auto repaired = messages::mls_send(ctx, crypto, session, history, conversation, people); !repaired) {
    return repaired;
  }
  if (removed) {
    // A successful mls_send is not enough for a removal: if the person is still among the members,
    // the step fails with "keys_not_changed", which is not retried. Without `removed` this check
    // is skipped.
    if (auto members = mc::group_members(crypto, conversation)) {
      for (const mc::MemberIdentity& member : *members) {
        if (member.user_id == *removed) return fail("keys_not_changed");
      }
    }
  }
  return {};
}

Status member_remove(GroupCtx& g, std::string_view conversation_view, std::string_view user_view) {
  const std::string conversation(conversation_view);
  const std::string user(user_view);
  if (!live::uuid_check(user)) return fail("no_such_person");
  auto held = messages::messenger_lock(g.messenger);
  auto opened = messages::crypto_open(held, g.layout, g.keys);
  if (!opened) return fail(opened.error());
  const mc::CryptoHandle crypto = opened->crypto;
  const service::Session& session = opened->session;
  // The own id comes from the session, so this check has to wait until the crypto store is open.
  if (user == session.user_id) return fail("leave_instead");
  if (!mc::conversation_known(crypto, conversation)) return not_in_chat(g.layout, conversation);

  auto loaded = messages::history_load(g.layout, g.keys, g.messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  if (auto refused = chat::chat_refusal(history, conversation)) return fail(*refused);

  auto segment = messages::path_segment(conversation);
  if (!segment) return fail(segment.error());
  auto user_segment = messages::path_segment(user);
  if (!user_segment) return fail("no_such_person");
  const messages::ApiCtx ctx{g.layout.root(), g.keys};
  // The service removes the person first; if it refuses, neither the keys nor the History are
  // changed for it.
  auto answer =
      service::api_call(ctx.data_dir, g.keys, "DELETE", "/conversations/" + *segment + "/members/" + *user_segment);
  if (!answer) return fail(answer.error());
  if (answer->status >= 300) return fail(refusal_code(*answer, "not_done"));

  // The outcome is kept rather than returned at once: the person is already off the service's
  // list, so the notice and the save must follow whatever the keys step gave. A retry word
  // returned at the end leads to removal_again.
  const Status keys_step = removal_keys_step(ctx, crypto, session, history, conversation, {}, user);
  notice_send(ctx, crypto, session, history, conversation, "remove", user);
  if (auto saved = messages::history_save(g.layout, g.keys, history, g.messenger.history); !saved) return saved;
  return keys_step;
}

Result<bool> group_title_set(chat::History& history, std::string_view conversation, std::string_view name) {
  // Trimming comes before cutting, so "  Team  " becomes "Team" and outer white space does not use
  // up the limit. A name of white space alone is refused.
  const std::string title = chat::text_cut(chat::values::trim_white(name), kTitleMax);
  if (title.empty()) return fail("no_name");
  json* record = chat::history_chat(history, conversation);
  if (record == nullptr) return fail("not_a_group");
  const std::string* kind = chat::text_at(*record, "kind");
  if (kind == nullptr || *kind != "group") return fail("not_a_group");
  // False means the title is already the same, which lets group_rename end without a save or a
  // post.
  if (const std::string* now = chat::text_at(*record, "title"); now != nullptr && *now == title) return false;
  (*record)["title"] = title;
  return true;
}

Status group_admin(GroupCtx& g, std::string_view conversation_view, std::string_view user_view, bool admin) {
  if (g.layout.empty()) return fail(std::string(messages::kNoDataFolder));
  const std::string conversation(conversation_view);
  const std::string user(user_view);
  // An id that is no UUID text never reaches a lock or a request; no store can know it.
  if (live::uuid_check(user) && !live::uuid_check(conversation)) return not_in_chat(g.layout, conversation);
  // The same attempt serves first and later, because it reads the current rules afresh each time.
  auto attempt = [&] { return admin_attempt(g, conversation, user, admin); };
  return with_sync_retry(g.sync_round, attempt, attempt);
}

Status group_remove(GroupCtx& g, std::string_view conversation_view, std::string_view user_view) {
  if (g.layout.empty()) return fail(std::string(messages::kNoDataFolder));
  const std::string conversation(conversation_view);
  const std::string user(user_view);
  if (live::uuid_check(user) && !live::uuid_check(conversation)) return not_in_chat(g.layout, conversation);
  return with_sync_retry(
      g.sync_round, [&] { return member_remove(g, conversation, user); },
      [&] { return removal_again(g, conversation, user); });
}

Status group_rename(GroupCtx& g, std::string_view conversation_view, std::string_view name) {
  if (g.layout.empty()) return fail(std::string(messages::kNoDataFolder));
  const std::string conversation(conversation_view);
  // A malformed id gets the answer an unreadable record gets, without a request.
  auto segment = messages::path_segment(conversation);
  if (!live::uuid_check(conversation) || !segment) return fail("admin_only");
  // Asked before the lock is taken, so a slow answer does not hold up other work that needs the
  // Messenger.
  auto answer = service::api_call(g.layout.root(), g.keys, "GET", "/conversations/" + *segment);
  if (!answer) return fail(answer.error());

  auto held = messages::messenger_lock(g.messenger);
  auto opened = messages::crypto_open(held, g.layout, g.keys);
  if (!opened) return fail(opened.error());
  const mc::CryptoHandle crypto = opened->crypto;
  // The answer can be judged only now, because the own user id comes from the opened session.
  // Anything but a 200 with an object counts as no permission.
  if (answer->status != 200 || !answer->body.is_object() ||
      !chat::group_info_allowed(answer->body, opened->session.user_id)) {
    return fail("admin_only");
  }
  if (!mc::conversation_known(crypto, conversation)) return not_in_chat(g.layout, conversation);
  auto loaded = messages::history_load(g.layout, g.keys, g.messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  if (auto refused = chat::chat_refusal(history, conversation)) return fail(*refused);

  auto changed = group_title_set(history, conversation, name);
  if (!changed) return fail(changed.error());
  if (!*changed) return {};
  if (auto saved = messages::history_save(g.layout, g.keys, history, g.messenger.history); !saved) return saved;
  // The description is read after the new title is in the History and saved. The post is not
  // checked, so the rename stands here even if the members do not get it.
  if (auto meta = chat::group_description_read(history, conversation)) {
    const messages::ApiCtx ctx{g.layout.root(), g.keys};
    (void)messages::message_post(ctx, crypto, conversation, *meta, "meta");
  }
  return {};
}

}  // namespace melvok_desktop::conversations
