/*
 * Asks the service to let this device back into a chat's group, and holds the rules for when to
 * try. rejoin_request probes the chat, checks blocks for a direct chat, reads the group state and
 * only then posts, with rejoin_verdict judging the answer. Its result has three levels: an error
 * when a later request fails outright, an empty optional when nothing was settled, and an outcome
 * when there is a verdict. retry_due and due_id_next are separate helpers that pace the attempts
 * and pick the next id.
 */
#include "messages/sync/rejoin.hpp"

#include <array>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "chat/records.hpp"
#include "messages/diag_log.hpp"
#include "messages/path_segment.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;

namespace {

// How long after a key's last try it is due again, by the tries so far.
constexpr std::array<std::int64_t, 5> kRetryAfterSec = {0, 600, 1'800, 7'200, 21'600};

// Each skip leaves a diagnostic entry under a short code, with the chat id shortened; `detail`
// carries a status or an epoch where one helps.
void skip_event(const ApiCtx& ctx, std::string_view chat, std::string_view why, std::string detail = {}) {
  diag_log_write(DataLayout(ctx.data_dir), "rejoin_skip",
                 {{"chat", diag_short_id(chat)}, {"why", std::string(why)}, {"detail", std::move(detail)}});
}

// Status 0 marks a verdict reached on this device, without a rejoin request.
RejoinOutcome refused_without_asking(std::string code) { return {0, RejoinVerdict::refused, std::move(code)}; }

// The JSON text of the state's `epoch`, "null" when absent.
std::string epoch_text(const json& state) {
  const json& epoch = chat::object_get(state, "epoch");
  // The replace handler keeps a broken string in the answer from throwing while a log entry is
  // being written.
  return epoch.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool epoch_started(const json& state) {
  const json& epoch = chat::object_get(state, "epoch");
  // The unsigned case goes first because the integer test is true for unsigned numbers as well,
  // and a value above the signed range would turn negative there. Zero, negative, fractional and
  // missing epochs all count as not started.
  if (epoch.is_number_unsigned()) return epoch.get<std::uint64_t>() > 0;
  if (epoch.is_number_integer()) return epoch.get<std::int64_t>() > 0;
  return false;
}

bool device_listed(const json& state, std::string_view device) {
  const json& devices = chat::object_get(state, "devices");
  if (!devices.is_array()) return false;
  for (const json& d : devices) {
    const std::string* id = chat::text_at(d, "deviceId");
    if (id != nullptr && *id == device) return true;
  }
  return false;
}

}  // namespace

// A 403 is split by its code: "rate_limited" counts as asked, anything else as refused. For the
// rest, 204 gives asked, 404 and 409 give refused, and 302, 408, 429 and 503 give retry.
RejoinVerdict rejoin_verdict(std::uint16_t status, std::string_view code) {
  if (status >= 200 && status <= 299) return RejoinVerdict::asked;
  if (status == 403) return code == "rate_limited" ? RejoinVerdict::asked : RejoinVerdict::refused;
  if (status < 400 || status >= 500 || status == 408 || status == 429) return RejoinVerdict::retry;
  return RejoinVerdict::refused;
}

// A failed request, a status other than 200 and an answer without `kind` all give none, so the
// caller cannot tell them apart. `peer` is filled for direct chats only, with the first member who
// is not the own user.
std::optional<ChatProbe> conversation_probe(const ApiCtx& ctx, std::string_view chat, std::string_view own_user_id) {
  auto segment = path_segment(chat);
  if (!segment) return std::nullopt;
  auto answer = service::api_call(ctx.data_dir, ctx.keys, "GET", "/conversations/" + *segment);
  if (!answer || answer->status != 200) return std::nullopt;
  const std::string* kind = chat::text_at(answer->body, "kind");
  if (kind == nullptr) return std::nullopt;
  ChatProbe probe;
  probe.kind = *kind;
  probe.request = chat::flag_set(answer->body, "request");
  if (probe.kind == "direct") {
    const json& members = chat::object_get(answer->body, "members");
    if (members.is_array()) {
      for (const json& m : members) {
        const std::string* user = chat::text_at(m, "userId");
        if (user != nullptr && *user != own_user_id) {
          probe.peer = *user;
          break;
        }
      }
    }
  }
  return probe;
}

Result<std::optional<RejoinOutcome>> rejoin_request(const ApiCtx& ctx, std::string_view chat,
                                                    std::string_view own_user_id, std::string_view own_device_id,
                                                    std::string_view trigger) {
  using Outcome = std::optional<RejoinOutcome>;
  const auto probe = conversation_probe(ctx, chat, own_user_id);
  if (!probe) {
    skip_event(ctx, chat, "chat_unknown");
    return Outcome{};
  }
  if (probe->request) {
    skip_event(ctx, chat, "request");
    // A chat that is still a request gets a firm refusal, unlike the unknown chat above, which
    // stays open.
    return Outcome{refused_without_asking("request")};
  }
  // The probe read the chat, so its id is a path segment.
  const std::string segment = *path_segment(chat);

  if (probe->kind == "direct") {
    if (!probe->peer) return Outcome{};
    auto blocks = service::api_call(ctx.data_dir, ctx.keys, "GET", "/blocks");
    if (!blocks) return fail(blocks.error());
    // An unreadable block list ends the attempt instead of passing for an empty one, because a
    // block could otherwise be overlooked.
    if (blocks->status != 200 || !blocks->body.is_array()) {
      skip_event(ctx, chat, "blocks_unreadable", std::to_string(blocks->status));
      return Outcome{};
    }
    for (const json& b : blocks->body) {
      const std::string* user = chat::text_at(b, "userId");
      if (user != nullptr && *user == *probe->peer) {
        skip_event(ctx, chat, "blocked");
        return Outcome{refused_without_asking("blocked")};
      }
    }
  }

  auto state = service::api_call(ctx.data_dir, ctx.keys, "GET", "/conversations/" + segment + "/mls/state");
  if (!state) return fail(state.error());
  // These two statuses are a definite answer about membership and give a refusal; any other
  // failure status leaves the matter open.
  if (state->status == 403 || state->status == 404) {
    skip_event(ctx, chat, "not_a_member", std::to_string(state->status));
    return Outcome{RejoinOutcome{state->status, RejoinVerdict::refused, "not_a_member"}};
  }
  if (state->status != 200) {
    skip_event(ctx, chat, "state_unreadable", std::to_string(state->status));
    return Outcome{};
  }
  // A group that has not started, or one that does not list this device, gives an empty result and
  // no post, so a later call can find the state changed.
  if (!epoch_started(state->body)) {
    skip_event(ctx, chat, "NotStarted", epoch_text(state->body));
    return Outcome{};
  }
  if (!device_listed(state->body, own_device_id)) {
    skip_event(ctx, chat, "NotListed", epoch_text(state->body));
    return Outcome{};
  }

  // The only request here that changes anything at the service; everything before it merely reads.
  auto asked = service::api_call(ctx.data_dir, ctx.keys, "POST", "/conversations/" + segment + "/mls/rejoin");
  if (!asked) return fail(asked.error());
  const std::string code = chat::text_or(asked->body, "code");
  diag_log_write(DataLayout(ctx.data_dir), "rejoin_ask",
                 {{"chat", diag_short_id(chat)},
                  {"why", std::string(trigger)},
                  {"epoch", epoch_text(state->body)},
                  {"status", std::to_string(asked->status)},
                  {"code", code}});
  return Outcome{RejoinOutcome{asked->status, rejoin_verdict(asked->status, code), code}};
}

// An unknown key is due at once. After 2 tries the wait is 1,800 s: 1,799,999 ms rounds down to
// 1,799 s and is not yet due. After 5 tries the key is not due again while its mark stays in the
// table.
bool retry_due(const RetryTable& table, std::string_view key) {
  auto it = table.find(key);
  if (it == table.end()) return true;
  const RetryMark& mark = it->second;
  // This check also guards the index below, since the table has five entries, 0 to 4.
  if (mark.tries >= kRetryAfterSec.size()) return false;
  const std::int64_t now = clock().steady_ms();
  // A last try at or after the current time counts as 0 s passed, so no negative span arises.
  const std::int64_t passed_sec = now > mark.last_try ? (now - mark.last_try) / 1000 : 0;
  return passed_sec >= kRetryAfterSec[mark.tries];
}

// The cursor belongs to the caller and moves past every id examined, including those skipped as
// done, unstamped or too young. Repeated calls thus walk the list once; to look again at an id
// that was too young, the caller must set the cursor back.
std::optional<std::string> due_id_next(std::span<const std::string> ids, std::size_t& cursor,
                                       const std::set<std::string, std::less<>>& done,
                                       const std::map<std::string, std::int64_t, std::less<>>& stamps,
                                       std::int64_t min_age_ms, std::int64_t now_ms) {
  while (cursor < ids.size()) {
    const std::string& id = ids[cursor++];
    if (done.count(id) != 0) continue;
    auto stamp = stamps.find(id);
    if (stamp == stamps.end()) continue;
    // A stamp after now has age 0; the age is taken unsigned so that no difference overflows.
    if (min_age_ms <= 0) return id;
    if (stamp->second >= now_ms) continue;
    // `now_ms` is the larger value here, so the unsigned difference is the true age even across
    // zero: a stamp of -5 and a time of 10 give 15.
    const std::uint64_t age = static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(stamp->second);
    if (age >= static_cast<std::uint64_t>(min_age_ms)) return id;
  }
  return std::nullopt;
}

}  // namespace melvok_desktop::messages
