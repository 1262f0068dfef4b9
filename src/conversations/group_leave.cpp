/*
 * Ends the account's part in a group, closes a group for everyone, and removes or reports the line
 * a closed group left. Leaving, closing and removing go through with_group_open, which checks the
 * id, takes the Messenger lock and hands over the crypto store and the loaded History; the report
 * takes the lock itself, for reading. Leaving and closing settle with the service first and then
 * meet in forget_here. A change to the History lasts once history_save has succeeded; the steps
 * after it are not checked.
 */
#include "conversations/group_leave.hpp"

#include <set>

#include "base/clock.hpp"
#include "chat/clearing.hpp"
#include "chat/expiry.hpp"
#include "chat/ids.hpp"
#include "chat/names.hpp"
#include "chat/readers.hpp"
#include "chat/readers_values.hpp"
#include "chat/records.hpp"
#include "chat/standing.hpp"
#include "conversations/group_roles.hpp"
#include "conversations/group_start.hpp"
#include "ground/ground.hpp"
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
using ojson = nlohmann::ordered_json;
namespace mc = melvok_crypto;

// The reasons group_gone_report accepts; another word ends there as "not_done" without a request.
// The transparent std::less<> lets contains take a string_view without building a string.
const std::set<std::string, std::less<>> kReportReasons = {"spam", "abuse", "other", "illegal", "impersonation"};

// The word for a refused request: a body of {"code":"x"} gives "x"; an array, or a `code` that is
// no text, gives the fallback.
std::string refusal_code(const service::ApiAnswer& answer, std::string_view fallback) {
  if (answer.body.is_object()) {
    if (const std::string* code = chat::text_at(answer.body, "code")) return *code;
  }
  return std::string(fallback);
}

bool is_group(const chat::History& history, std::string_view conversation) {
  const json* record = chat::chat_record(history, conversation);
  if (record == nullptr) return false;
  const std::string* kind = chat::text_at(*record, "kind");
  return kind != nullptr && *kind == "group";
}

// Whether an answer of GET /me/sole-admin-groups names the conversation.
bool sole_admin_listed(const service::ApiAnswer& answer, std::string_view conversation) {
  // An answer of another status or shape reads as not listed, so it does not hold up leaving.
  if (answer.status != 200 || !answer.body.is_array()) return false;
  for (const json& element : answer.body) {
    // Both element forms count: for the conversation "a", ["a"] and [{"id":"a"}] each match.
    if (element.is_string() && element.get_ref<const std::string&>() == conversation) return true;
    if (element.is_object()) {
      if (const std::string* id = chat::text_at(element, "id"); id != nullptr && *id == conversation) return true;
    }
  }
  return false;
}

// The self-removal from the group's MLS group, posted as the leave message; each failure on
// the way ends it quietly.
Status self_removal_post(const messages::ApiCtx& ctx, const mc::CryptoHandle& crypto, std::string_view conversation,
                         const std::string& segment) {
  // Without rules in the group no self-removal is made, and the caller goes on to the leave
  // request. Only a failed random id comes back as an error, which stops group_leave before that
  // request.
  auto rules = mc::group_rules_get(crypto, conversation);
  if (!rules || !*rules) return {};
  auto removal = mc::group_self_remove(crypto, conversation);
  if (!removal) return {};
  auto message_id = chat::random_id();
  if (!message_id) return fail(message_id.error());
  const json body{{"messageId", *message_id}, {"kind", "meta"}, {"payload", messages::base64_text(*removal)}};
  (void)service::api_call(ctx.data_dir, ctx.keys, "POST", "/conversations/" + segment + "/mls/message", &body);
  return {};
}

// Forgets the conversation in the History and saves, then drops its MLS group and the files no
// message names any more.
Status forget_here(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   const mc::CryptoHandle& crypto, chat::History& history, std::string_view conversation) {
  // The History is saved without the conversation before anything else is dropped. If the save
  // fails, the MLS group and the files are still there for the record that stays saved.
  chat::chat_forget(history, conversation);
  if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) return saved;
  (void)mc::group_forget(crypto, conversation);
  // The files in use are gathered after the conversation left the History, so a file that only its
  // messages named goes, while one another chat also names stays.
  chat::files_sweep(layout, chat::files_in_use(history));
  return {};
}

// A group conversation opened for a change: the crypto store, the History as saved, and the
// conversation's id as a path segment.
struct OpenedGroup {
  mc::CryptoHandle crypto;
  chat::History history;
  std::string segment;
};

// Runs `body` with the messenger held, the crypto store open and the History loaded, for a
// conversation whose id must be a UUID text (else the command fails with `refusal`).
template <class Body>
Status with_group_open(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                       const std::string& conversation, std::string_view refusal, Body&& body) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  auto segment = messages::path_segment(conversation);
  // No History holds a group under an id that is no UUID text.
  if (!live::uuid_check(conversation) || !segment) return fail(std::string(refusal));
  // `held` lives until the function returns, so the body, with its requests and its save, runs
  // under the lock.
  auto held = messages::messenger_lock(messenger);
  auto opened = messages::crypto_open(held, layout, keys);
  if (!opened) return fail(opened.error());
  auto loaded = messages::history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  // The body works on this loaded History; its changes last only if it saves them.
  OpenedGroup group{opened->crypto, std::move(*loaded), std::move(*segment)};
  return body(group);
}

}  // namespace

Status group_leave(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   std::string_view conversation_view) {
  const std::string conversation(conversation_view);
  auto left = with_group_open(messenger, layout, keys, conversation, "not_a_group", [&](OpenedGroup& group) -> Status {
    const mc::CryptoHandle& crypto = group.crypto;
    chat::History& history = group.history;
    if (!is_group(history, conversation)) return fail("not_a_group");

    const bool closed = chat::chat_refusal(history, conversation) == std::optional<std::string>("chat_closed");
    const messages::ApiCtx ctx{layout.root(), keys};
    auto sole = service::api_call(ctx.data_dir, keys, "GET", "/me/sole-admin-groups");
    // A closed group goes here whatever the service says, so "Delete chat" works offline.
    if (!sole && !closed) return fail(sole.error());
    if (sole && sole_admin_listed(*sole, conversation)) return fail("sole_admin");

    // The notice goes out before the self-removal, while the account is still in the MLS group.
    // Any refusal, closed included, skips both.
    if (mc::conversation_known(crypto, conversation) && !chat::chat_refusal(history, conversation)) {
      const json notice = members_notice_body("leave", {}, now_ms());
      (void)messages::message_post(ctx, crypto, conversation, notice, "members");
      if (auto posted = self_removal_post(ctx, crypto, conversation, group.segment); !posted) return posted;
    }

    auto answer = service::api_call(ctx.data_dir, keys, "POST", "/conversations/" + group.segment + "/leave");
    if (!closed) {
      if (!answer) return fail(answer.error());
      // 404 passes, so a group the service no longer finds can still be forgotten here. A 403
      // without a `code` gives "not_done" and keeps the local record.
      if (answer->status >= 300 && answer->status != 404) return fail(refusal_code(*answer, "not_done"));
    }
    return forget_here(messenger, layout, keys, crypto, history, conversation);
  });
  if (!left) return left;
  // Reached only after the group was forgotten, so a refused leave keeps its wallpaper.
  ground::ground_photo_remove(layout, conversation);
  return {};
}

Status group_close(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   std::string_view conversation_view) {
  const std::string conversation(conversation_view);
  return with_group_open(messenger, layout, keys, conversation, "not_a_group", [&](OpenedGroup& group) -> Status {
    const mc::CryptoHandle& crypto = group.crypto;
    if (!is_group(group.history, conversation)) return fail("not_a_group");
    if (chat::chat_refusal(group.history, conversation) == std::optional<std::string>("chat_closed")) {
      return fail("group_closed");
    }
    // The deletion is sealed with the group's keys, so a device that does not hold the MLS group
    // cannot close it.
    if (!mc::conversation_known(crypto, conversation)) {
      return chat::send_refusal(conversation, [&layout](std::string_view event, const chat::DiagFields& fields) {
        messages::diag_log_write(layout, event, fields);
      });
    }

    const std::string gone = json{{"v", 1}, {"type", "gone"}, {"sentAt", now_ms()}}.dump();
    // The view borrows the bytes of `gone`, which has to outlive this call.
    auto sealed = mc::message_encrypt(crypto, conversation,
                                      mc::ByteView(reinterpret_cast<const std::uint8_t*>(gone.data()), gone.size()));
    if (!sealed) return fail("not_done");
    auto message_id = chat::random_id();
    if (!message_id) return fail(message_id.error());
    const json body{{"messageId", *message_id}, {"payload", messages::base64_text(*sealed)}};
    auto answer = service::api_call(layout.root(), keys, "POST", "/conversations/" + group.segment + "/mls/close", &body);
    if (!answer) return fail(answer.error());
    if (answer->status >= 300) return fail(refusal_code(*answer, "not_done"));
    // Forgetting waits until the service has taken the close; after a refusal or a failed request
    // the group stays in the History.
    return forget_here(messenger, layout, keys, crypto, group.history, conversation);
  });
}

Status group_gone_remove(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                         std::string_view conversation_view) {
  const std::string conversation(conversation_view);
  auto removed = with_group_open(messenger, layout, keys, conversation, "gone", [&](OpenedGroup& group) -> Status {
    chat::History& history = group.history;
    const std::int64_t t = now_ms();
    if (!chat::chat_gone(history, conversation)) return fail("gone");

    chat::chat_forget(history, conversation);
    // The removal is remembered before the save, so one save covers both the missing line and the
    // note about it.
    chat::gone_removed_add(history, conversation);
    if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) return saved;

    // The other devices are told after the save, and only if the account's own conversation exists
    // and its MLS group is held. The removal here stands even if this post fails.
    if (auto self = chat::conversation_find(history); self && mc::conversation_known(group.crypto, *self)) {
      const json sync{{"v", 1}, {"type", "sync"}, {"sync", {{"op", "gonedel"}, {"id", conversation}, {"t", t}}}};
      const messages::ApiCtx ctx{layout.root(), keys};
      (void)messages::message_post(ctx, group.crypto, *self, sync, "sync");
    }
    return {};
  });
  if (!removed) return removed;
  ground::ground_photo_remove(layout, conversation);
  return {};
}

Status group_gone_report(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                         std::string_view conversation_view, std::string_view reason, std::string_view details) {
  const std::string conversation(conversation_view);
  if (!live::uuid_check(conversation) || !kReportReasons.contains(reason)) return fail("not_done");
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  // Copied out because the loaded History ends with the block, as does the lock, before the report
  // is sent.
  std::string gone_by;
  {
    auto held = messages::messenger_lock(messenger);
    auto loaded = messages::history_load(layout, keys, messenger.history);
    if (!loaded) return fail(loaded.error());
    const json* record = chat::chat_record(*loaded, conversation);
    if (record == nullptr || !record->contains("goneAt") || (*record)["goneAt"].is_null()) return fail("gone");
    const std::string* by = chat::text_at(*record, "goneBy");
    // The report names a person, so a line whose `goneBy` is missing or no UUID text cannot be
    // reported.
    if (by == nullptr || !live::uuid_check(*by)) return fail("gone");
    gone_by = *by;
  }
  ojson report{{"userId", gone_by}, {"conversationId", conversation}, {"reason", reason}};
  // Trimmed before cutting, so outer white space does not use up the limit; details of white space
  // alone leave the field out.
  const std::string told = chat::text_cut(chat::values::trim_white(details), kGoneReportDetailsMax);
  if (!told.empty()) report["details"] = told;
  const json body = json::parse(report.dump());
  auto answer = service::api_call(layout.root(), keys, "POST", "/reports", &body);
  if (!answer) return fail(answer.error());
  if (answer->status < 300) return {};
  // A `code` wins over the status: 429 with one returns that code, 429 without gives
  // "rate_limited", 500 without gives "not_done".
  if (answer->body.is_object()) {
    if (const std::string* code = chat::text_at(answer->body, "code")) return fail(*code);
  }
  return fail(answer->status == 429 ? "rate_limited" : "not_done");
}

}  // namespace melvok_desktop::conversations
