/*
 * Takes a message from a body builder to the service and then into the own history, in a fixed
 * order: open the crypto store, check the group, load the history, build, frank, encrypt, post,
 * apply, save. A step that fails returns its error at once, so the own message is filed only after
 * the service has taken it. A scheduled message takes the same road but is filed at its future
 * time and marked as held. Receipts for incoming messages are posted from here too, also after a
 * send that clears the chat's request mark.
 */
#include "messages/sending/message_send.hpp"

#include "messages/sending/seen.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "base/clock.hpp"
#include "chat/apply.hpp"
#include "chat/classify.hpp"
#include "chat/ids.hpp"
#include "chat/readers.hpp"
#include "chat/records.hpp"
#include "chat/security_notices.hpp"
#include "chat/standing.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "messages/diag_log.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/path_segment.hpp"
#include "messages/sending/record_readers.hpp"
#include "messages/sync/franking.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;
namespace mc = melvok_crypto;

namespace {

constexpr std::int64_t kUpkeepEveryMs = 120'000;
constexpr std::size_t kReceiptsKept = 200;

// Stops at the end of the range where the plain difference would overflow. That happens upward
// only for a negative b, so the sign of b picks the end: the maximum minus -1 stays the maximum.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// The libsodium length counts the closing NUL, which is taken off again: 3 bytes need a buffer of
// 5 and give 4 characters.
std::string base64(const mc::Bytes& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// The MLS repair of a chat at most once every two minutes per chat, for the life of the
// process; its outcome does not matter to the send.
void group_upkeep_throttled(const ApiCtx& ctx, const mc::CryptoHandle& crypto, const service::Session& session,
                            const chat::History& history, const std::string& conversation) {
  static std::mutex mutex;
  static std::map<std::string, std::int64_t, std::less<>> last_run;
  const std::int64_t now = clock().steady_ms();
  {
    std::lock_guard guard(mutex);
    auto it = last_run.find(conversation);
    if (it != last_run.end() && now - it->second < kUpkeepEveryMs) return;
    // Noted before the repair runs, so a run that fails also counts and the next try waits its two
    // minutes.
    last_run[conversation] = now;
  }
  (void)mls_send(ctx, crypto, session, history, conversation);
}

// Adds the time since its last start to a field of the send's times, when asked for.
class SendStopwatch {
 public:
  explicit SendStopwatch(SendTimes* times) : times_(times), start_(std::chrono::steady_clock::now()) {}
  void start() {
    if (times_) start_ = std::chrono::steady_clock::now();
  }
  // Adds rather than sets, because one send can save the history twice. The start time stays as it
  // was, so `start` has to come before the next measured step, or that step would include the
  // earlier ones.
  void add(double SendTimes::*field) {
    if (times_) times_->*field += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  SendTimes* times_;
  std::chrono::steady_clock::time_point start_;
};

std::string encrypt_error_text(const mc::CryptoError& error) {
  if (error.kind == mc::CryptoErrorKind::IdentityNotVerified) return "identity_held";
  return mc::crypto_error_text(error);
}

struct SummarySnapshot {
  json last_text;
  json last_at;
};

std::optional<SummarySnapshot> chat_summary_snapshot(const chat::History& history, std::string_view conversation) {
  const json* chat = chat::chat_record(history, conversation);
  if (chat == nullptr) return std::nullopt;
  auto value = [&](const char* key) {
    auto it = chat->find(key);
    return it == chat->end() ? json(nullptr) : *it;
  };
  return SummarySnapshot{value("lastText"), value("lastAt")};
}

void own_message_apply(chat::History& history, const std::string& conversation, const service::Session& session,
                       const json& body, std::int64_t message_time, std::int64_t local_time) {
  chat::AppliedMessage message{conversation,     session.user_id, session.device_id, session.user_id,
                               session.device_id, body,            message_time};
  (void)chat::message_apply(history, message, message_time);

  // The rest applies only to a message with a timer, whose expiry counts from this device's time:
  // a `ttl` of 60 with a local time of 1000 gives `expiresAt` 61000.
  const auto ttl = chat::int_at(body, "ttl");
  if (!ttl || *ttl <= 0) return;
  std::int64_t sent = message_time;
  if (auto at = chat::int_at(body, "sentAt"); at && *at >= 0) sent = *at;
  // The key is made from the device, the sent time and the text, and has to come out as the
  // record's id; without a match the expiry is left alone.
  const std::string key = chat::message_key(session.device_id, sent, chat::text_or(body, "text"));
  std::span<json> run = chat::records_of(chat::messages_array(history));
  if (json* record = chat::find_by_id(run, key)) {
    std::int64_t span_ms = 0;
    if (__builtin_mul_overflow(*ttl, std::int64_t{1000}, &span_ms)) span_ms = std::numeric_limits<std::int64_t>::max();
    (*record)["expiresAt"] = sat_add(local_time, span_ms);
  }
}

// Turns the freshly filed record into a held one. `held` keeps the plain body, the epoch and the
// id posted to the service, so they are on hand while the message waits. Only the first record
// that matches both id and chat is marked.
void scheduled_mark(chat::History& history, std::string_view conversation, std::string_view key,
                    const std::string& sid, const json& body, std::uint64_t epoch, std::int64_t local_time) {
  for (json& record : chat::records_of(chat::messages_array(history))) {
    if (!chat::record_has_id(record, key)) continue;
    const std::string* chat = chat::text_at(record, "conversationId");
    if (chat == nullptr || *chat != conversation) continue;
    record["status"] = "scheduled";
    record["held"] = json{{"deviceAt", local_time}, {"epoch", epoch}, {"plain", body}, {"sid", sid}};
    return;
  }
}

}  // namespace

std::string iso_time_text(std::int64_t ms) {
  constexpr std::int64_t kMax = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z
  ms = std::clamp<std::int64_t>(ms, 0, kMax);
  const std::int64_t days = ms / 86'400'000;
  const std::int64_t in_day = ms % 86'400'000;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719'468;
  // Years here begin on 1 March, which puts the leap day last, and 400 of them make an era of
  // 146097 days. Day 19782 gives era 5, day 8765 of it, year 23 and day 365 of that year; month 11
  // counted from March is February, so the result is 2024-02-29.
  const std::int64_t era = z / 146'097;
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March year before, hence the added 1.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char out[96];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(in_day / 3'600'000),
                static_cast<long long>(in_day / 60'000 % 60), static_cast<long long>(in_day / 1000 % 60),
                static_cast<long long>(in_day % 1000));
  return out;
}

void receipt_apply(const ApiCtx& ctx, const mc::CryptoHandle& crypto, const chat::History& history,
                   std::string_view conversation, bool send_read) {
  if (chat::chat_refusal(history, conversation)) return;
  if (!mc::conversation_known(crypto, conversation)) return;
  const std::int64_t now = clock().wall_ms();
  const std::int64_t cleared = chat::chat_cleared_at(history, conversation);
  std::int64_t seen = 0;
  // `seen` stays 0 without a positive `deskSeenAt`, so no message with a positive time then counts
  // as read.
  if (const json* chat = chat::chat_record(history, conversation)) {
    if (auto s = chat::int_at(*chat, "deskSeenAt"); s && *s > 0) seen = *s;
  }

  std::vector<const json*> candidates;
  if (history.is_object()) {
    if (auto list = history.find("messages"); list != history.end()) {
      for (const json& record : chat::records_of(*list)) {
        const std::string* chat = chat::text_at(record, "conversationId");
        if (chat == nullptr || *chat != conversation || chat::flag_set(record, "outgoing")) continue;
        if (!message_shown(record, cleared, now)) continue;
        if (!chat::record_is_message(chat::text_or(record, "status"), chat::text_or(record, "id"))) continue;
        candidates.push_back(&record);
      }
    }
  }
  // Sorting newest first has to come before the cut, which then drops the oldest; a record without
  // an integer `createdAt` counts as 0.
  std::stable_sort(candidates.begin(), candidates.end(), [](const json* a, const json* b) {
    return chat::int_or(*a, "createdAt", 0) > chat::int_or(*b, "createdAt", 0);
  });
  if (candidates.size() > kReceiptsKept) candidates.resize(kReceiptsKept);

  std::vector<std::string> delivered;
  std::vector<std::string> read;
  for (const json* record : candidates) {
    const std::string* id = chat::text_at(*record, "id");
    if (id == nullptr) continue;
    delivered.push_back(*id);
    // The read ids are a part of the delivered ones: with `seen` 500, messages from 400 and 600
    // are both delivered and only the first is read.
    if (chat::int_or(*record, "createdAt", 0) <= seen) read.push_back(*id);
  }
  receipts_post(ctx, crypto, conversation, delivered, "delivered");
  if (send_read) receipts_post(ctx, crypto, conversation, read, "read");
}

Status message_send(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                    std::string_view conversation_view, std::string_view kind, const BodyBuilder& builder,
                    std::optional<std::int64_t> send_at, SendTimes* times) {
  const std::string conversation(conversation_view);
  auto held = messenger_lock(messenger);

  auto opened = crypto_open(held, layout, keys);
  if (!opened) return fail(opened.error());
  const mc::CryptoHandle crypto = opened->crypto;
  const service::Session& session = opened->session;
  const ApiCtx ctx{layout.root(), keys};

  // A chat whose group this device does not hold; an id that is no chat of the store (no
  // UUID, say) ends here too, before it could reach a request path.
  if (!mc::conversation_known(crypto, conversation)) {
    return chat::send_refusal(conversation, [&layout](std::string_view event, const chat::DiagFields& fields) {
      diag_log_write(layout, event, fields);
    });
  }

  SendStopwatch stopwatch(times);
  auto loaded = history_load(layout, keys, messenger.history);
  stopwatch.add(&SendTimes::history_load);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);

  if (auto refused = chat::chat_refusal(history, conversation)) return fail(*refused);

  const bool is_msg = kind == "msg";
  if (is_msg) {
    group_upkeep_throttled(ctx, crypto, session, history, conversation);
    // New notices are saved at once, so they stay even when the builder refuses or the post fails.
    if (chat::security_notices_write(crypto, history, session.user_id, now_ms())) {
      stopwatch.start();
      auto saved = history_save(layout, keys, history, messenger.history);
      stopwatch.add(&SendTimes::history_save);
      if (!saved) return fail(saved.error());
    }
  }

  const std::int64_t wall = clock().wall_ms();
  const std::int64_t message_time = send_at ? *send_at : now_ms();
  // A scheduled time is on the service's clock and is turned back to this device's: 10000 with an
  // offset of 300 is 9700 here.
  const std::int64_t local_time = send_at ? sat_sub(*send_at, service_clock_offset()) : wall;

  stopwatch.start();
  // What the builder changes in the history reaches the disk only with the save at the end, so a
  // later refusal leaves it unsaved.
  auto built = builder(history, wall, session.user_id);
  stopwatch.add(&SendTimes::builder);
  if (!built) return fail(built.error());
  json body = std::move(*built);
  if (!body.is_object()) return fail("the message body is not an object");

  // Set after the builder and before `body_frank`, so it replaces any value the builder gave and
  // is part of what is franked and encrypted.
  body["sentAt"] = message_time;
  if (const std::int64_t timer = chat::timer_sec(history, conversation); is_msg && timer != 0) body["ttl"] = timer;

  stopwatch.start();
  auto franked = body_frank(body, kind);
  if (!franked) return fail(franked.error());

  // The exact text that came out of the franking is encrypted, not a new dump of `body`; the tag
  // goes beside the payload in the post.
  const mc::Bytes content(franked->json.begin(), franked->json.end());
  auto sealed = mc::message_encrypt(crypto, conversation, content);
  stopwatch.add(&SendTimes::seal);
  if (!sealed) return fail(encrypt_error_text(sealed.error()));

  auto message_id = chat::random_id();
  if (!message_id) return fail(message_id.error());

  json post{{"kind", kind}, {"messageId", *message_id}, {"payload", base64(*sealed)}};
  if (franked->tag) post["frank"] = *franked->tag;
  if (send_at) post["sendAt"] = iso_time_text(*send_at);

  auto segment = path_segment(conversation);
  if (!segment) return fail(segment.error());
  stopwatch.start();
  auto answer = service::api_call(ctx.data_dir, keys, "POST", "/conversations/" + *segment + "/mls/message", &post);
  stopwatch.add(&SendTimes::post);
  if (!answer) return fail(answer.error());
  if (answer->status >= 300) {
    return fail("the server did not take the message (" + std::to_string(answer->status) + ")");
  }

  bool left_requests = false;
  stopwatch.start();
  if (send_at) {
    // Taken before the message is applied and put back after, so a message that is still to come
    // does not change the chat's last text and time.
    const auto snapshot = chat_summary_snapshot(history, conversation);
    own_message_apply(history, conversation, session, body, *send_at, local_time);
    const auto epoch = mc::group_epoch(crypto, conversation);
    // Built from the same device, time and text as in `own_message_apply`, since `body` carries
    // `send_at` as its `sentAt`; with other values the record would not be found.
    const std::string key = chat::message_key(session.device_id, *send_at, chat::text_or(body, "text"));
    scheduled_mark(history, conversation, key, *message_id, body, epoch ? *epoch : 0, local_time);
    if (snapshot) {
      if (json* chat = chat::history_chat(history, conversation)) {
        (*chat)["lastText"] = snapshot->last_text;
        (*chat)["lastAt"] = snapshot->last_at;
      }
    }
  } else {
    own_message_apply(history, conversation, session, body, message_time, local_time);
    if (is_msg) left_requests = chat::request_asked_set(history, conversation, false);
  }
  stopwatch.add(&SendTimes::apply);

  stopwatch.start();
  // By now the service has the message, so an error from this save does not mean that it was not
  // sent.
  auto saved = history_save(layout, keys, history, messenger.history);
  stopwatch.add(&SendTimes::history_save);
  if (!saved) return fail(saved.error());
  // Runs after the save and asks for delivered receipts only, since `send_read` is false.
  if (left_requests) receipt_apply(ctx, crypto, history, conversation, false);
  return {};
}

}  // namespace melvok_desktop::messages
