/*
 * Carries out the sending that is left over between the person's own messages. The loop waits for
 * a wake or the timer, takes the ended calls from SyncTasks and runs outgoing_pass on a blocking
 * thread. The pass holds the Messenger lock throughout and works on one loaded history:
 * calls_record, scheduled_upkeep and outbox_retry change it in turn, and a dirty flag decides
 * whether it is saved at the end. Calls that couldn't be recorded return to the queue, while
 * failed posts live on in the history's outbox.
 */
#include "messages/tasks/outgoing_task.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "chat/clearing.hpp"
#include "chat/readers.hpp"
#include "chat/records.hpp"
#include "chat/scheduled.hpp"
#include "live/news.hpp"
#include "live/task.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "messages/diag_log.hpp"
#include "messages/messenger.hpp"
#include "messages/path_segment.hpp"
#include "messages/posting.hpp"
#include "messages/sync/franking.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {
namespace {

namespace asio = boost::asio;
namespace mc = melvok_crypto;
using nlohmann::json;

// The longest people list a call text carries (the receivers' bound).
constexpr std::size_t kCallPeopleMax = 2368;
// The most seconds a call text carries (six digits).
constexpr std::uint64_t kCallSecondsMax = 999'999;

std::string base64(mc::ByteView bytes) {
  // The length macro counts the terminating zero that sodium writes: 3 bytes need 4 characters and
  // a zero, so 5 are reserved and one is dropped below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

json call_sync_body(const calls::EndedCall& call, const CallRecordParts& parts, std::int64_t t) {
  json item{{"op", "call"},
            {"id", parts.id},
            {"t", t},
            {"call", {{"cid", call.chat}, {"status", parts.status}, {"text", parts.text}, {"out", call.outgoing}}}};
  return json{{"sync", std::move(item)}, {"type", "sync"}, {"v", 1}};
}

// Steps 1: records the ended calls, saves, then tells the own devices.
Status calls_record(const TaskParts& parts, const ApiCtx& ctx, const CryptoOpened& opened, chat::History& history,
                    const std::vector<calls::EndedCall>& ended, OutgoingOutcome& out, bool& dirty) {
  if (ended.empty()) return {};
  std::vector<json> bodies;
  for (const calls::EndedCall& call : ended) {
    const CallRecordParts p = call_record_parts(call);
    const std::int64_t t = now_ms();
    // A record another own device sent first stays as it is.
    if (!chat::message_exists(history, p.id)) {
      chat::messages_array(history).push_back(
          chat::call_event_record(p.id, call.chat, opened.session.user_id, p.status, p.text, t, call.outgoing));
      chat::chat_call_summary(history, call.chat, p.status, t);
      ++out.calls_recorded;
      out.changed = true;
    }
    // The item is queued for sending even when the record was already there.
    bodies.push_back(call_sync_body(call, p, t));
  }
  // The records are saved before the first post, so a failed save ends the step with nobody told,
  // and the next pass can repeat it whole.
  if (out.calls_recorded > 0) {
    if (auto saved = history_save(parts.layout, parts.keys, history, parts.messenger->history); !saved) return saved;
  }
  auto self = chat::self_chat_find(history);
  // Without a self chat the records stand, but no item is posted or queued.
  if (!self) return {};
  for (const json& body : bodies) {
    if (message_post(ctx, opened.crypto, *self, body, "sync")) continue;
    // The caller must save after this, since the save above came before the entry was added; dirty
    // tells it so.
    outbox_add(history, *self, "sync", body, now_ms());
    dirty = true;
  }
  return {};
}

// Step 3: the outbox's posts that are due.
void outbox_retry(const TaskParts& parts, const ApiCtx& ctx, const CryptoOpened& opened, chat::History& history,
                  OutgoingOutcome& out, bool& dirty) {
  if (!history.is_object()) return;
  auto found = history.find("outbox");
  if (found == history.end() || !found->is_array() || found->empty()) return;
  json& box = *found;
  const std::int64_t now = now_ms();
  // Entries that stay are moved into a new array in their old order, which then replaces the
  // outbox.
  json kept = json::array();
  for (json& entry : box) {
    const std::string* chat = entry.is_object() ? chat::text_at(entry, "conversationId") : nullptr;
    const std::string* kind = entry.is_object() ? chat::text_at(entry, "kind") : nullptr;
    if (chat == nullptr || kind == nullptr || !entry.contains("body") || !entry["body"].is_object()) {
      dirty = true;  // an entry of no use is let go
      continue;
    }
    if (chat::int_or(entry, "nextAt") > now) {
      kept.push_back(std::move(entry));
      continue;
    }
    dirty = true;
    if (message_post(ctx, opened.crypto, *chat, entry["body"], *kind)) {
      ++out.outbox_sent;
      out.changed = true;
      continue;
    }
    // A negative stored count is treated as 0. An entry at 0 that fails goes to 1 and waits 60 s;
    // one at 7 reaches 8 and is dropped.
    const std::int64_t tries = std::max<std::int64_t>(chat::int_or(entry, "tries"), 0) + 1;
    if (tries >= kOutboxTriesMax) {
      diag_log_write(parts.layout, "outbox_dropped", {{"chat", diag_short_id(*chat)}});
      ++out.outbox_dropped;
      out.changed = true;
      continue;
    }
    entry["tries"] = tries;
    entry["nextAt"] = now + outbox_delay_ms(tries);
    kept.push_back(std::move(entry));
  }
  box = std::move(kept);
}

// The parts are taken by value so that they live in the coroutine's frame across every wait. The
// runtime is a bare pointer and must outlive the task.
asio::awaitable<void> outgoing_loop(Runtime* rt, TaskParts parts, std::shared_ptr<live::TaskControl> control) {
  SyncTasks& tasks = *parts.messenger->tasks;
  while (!control->stopping()) {
    co_await tasks.outgoing.wait(clock().scale(std::chrono::milliseconds(kOutgoingEveryMs)));
    if (control->stopping()) break;
    // The references into the frame stay valid because the loop awaits the pass before going on.
    // The calls are taken inside the pass, so a stop during the wait leaves them in the queue.
    auto pass = [&parts, &tasks] {
      try {
        auto done = outgoing_pass(parts, ended_calls_take(tasks));
        if (done && done->changed) news_changed(parts);
      } catch (...) {
        // The next pass tries again.
      }
    };
    co_await rt->run_blocking(std::move(pass));
  }
}

}  // namespace

CallRecordParts call_record_parts(const calls::EndedCall& call) {
  CallRecordParts p;
  // The id rests on the room name alone, so a repeated pass arrives at the same id and finds the
  // record already made.
  p.id = "call:" + call.room_name;
  if (call.outgoing) {
    p.status = "call_out";
  } else {
    // An incoming call of 0 seconds counts as missed; an outgoing one stays "call_out" whatever
    // its length.
    p.status = call.seconds > 0 ? "call_in" : "call_missed";
  }
  // A call of 75 seconds with people a and b gives "audio:75:a,b"; without people it is just
  // "audio:75".
  p.text = "audio:" + std::to_string(std::min(call.seconds, kCallSecondsMax));
  std::string people;
  for (const std::string& person : call.people) {
    // The comma counts towards the bound. At 2360 characters a name of 7 still fits, reaching
    // 2368, while one of 8 ends the list, so no name is cut in the middle and none after it is
    // tried.
    const std::size_t more = person.size() + (people.empty() ? 0 : 1);
    if (people.size() + more > kCallPeopleMax) break;
    if (!people.empty()) people += ",";
    people += person;
  }
  if (!people.empty()) p.text += ":" + people;
  return p;
}

std::int64_t outbox_delay_ms(std::int64_t tries) {
  if (tries < 0) tries = 0;
  // At 6 tries the delay is 1,920 s; at 7 it would be 3,840 s, above the cap of 3,600 s. Returning
  // here also keeps a large count from shifting too far.
  if (tries >= 7) return kOutboxRetryMaxMs;  // 30 s × 2^7 is past the hour already
  return std::min(kOutboxFirstRetryMs << tries, kOutboxRetryMaxMs);
}

void outbox_add(chat::History& history, std::string_view chat, std::string_view kind, const json& body,
                std::int64_t now) {
  auto id = chat::random_id();
  json& box = chat::history_array(history, "outbox");
  // If no random id could be made, the entry is queued with an empty one; outbox_retry doesn't
  // read it.
  box.push_back(json{{"id", id ? *id : std::string()},
                     {"conversationId", std::string(chat)},
                     {"kind", std::string(kind)},
                     {"body", body},
                     {"tries", 0},
                     {"nextAt", now + outbox_delay_ms(0)}});
  auto& list = box.get_ref<json::array_t&>();
  // New entries go to the end, so the oldest stand at the front: with 501 entries the first is
  // removed.
  if (list.size() > kOutboxMax) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kOutboxMax));
}

ScheduledUpkeep scheduled_upkeep(const TaskParts& parts, const mc::CryptoHandle& crypto, chat::History& history) {
  ScheduledUpkeep done;
  const std::vector<chat::ScheduledEntry> pending = chat::scheduled_messages(history);
  if (pending.empty()) return done;
  const ApiCtx ctx{parts.layout.root(), parts.keys};
  // Grouping by chat means one queue request per chat, however many messages wait there. The map
  // points into pending, which must stay unchanged while the map is in use.
  std::map<std::string, std::vector<const chat::ScheduledEntry*>> by_chat;
  for (const auto& e : pending) by_chat[e.chat_id].push_back(&e);

  for (const auto& [chat, entries] : by_chat) {
    auto segment = path_segment(chat);
    if (!segment) continue;
    auto queue = service::api_call(ctx.data_dir, ctx.keys, "GET", "/conversations/" + *segment + "/mls/scheduled");
    // A chat whose queue can't be read is skipped, and its entries stay as they are for a later
    // pass.
    if (!queue || queue->status != 200 || !queue->body.is_object()) continue;
    std::map<std::string, std::string> states;  // sid -> state word
    if (auto list = queue->body.find("entries"); list != queue->body.end() && list->is_array()) {
      for (const json& s : *list) {
        if (!s.is_object()) continue;
        const std::string* id = chat::text_at(s, "id");
        const std::string* state = chat::text_at(s, "state");
        if (id != nullptr && state != nullptr) states.emplace(*id, *state);
      }
    }
    for (const chat::ScheduledEntry* e : entries) {
      auto state = states.find(e->sid);
      if (state == states.end()) continue;  // the service does not list it: left as it is
      if (state->second == "sent") {
        if (chat::scheduled_settle(history, e->message_id, false, 0, std::string("sent"))) ++done.settled;
        continue;
      }
      // Any state word other than "sent" and "pending" is settled as failed.
      if (state->second != "pending") {
        if (chat::scheduled_settle(history, e->message_id, false, 0, std::string("failed"))) ++done.settled;
        continue;
      }
      auto epoch = mc::group_epoch(crypto, chat);
      // An entry sealed at epoch 4 needs work once the group is at 5. If the epoch can't be read
      // or the plain body wasn't kept, there is nothing to seal again.
      if (!epoch || *epoch == e->epoch || !e->plain.is_object()) continue;
      json body = e->plain;
      auto franked = body_frank(body, "msg");
      if (!franked) continue;
      const mc::Bytes content(franked->json.begin(), franked->json.end());
      auto sealed = mc::message_encrypt(crypto, chat, content);
      // A failure anywhere before the service's answer leaves the entry with its old epoch, so the
      // next pass finds the same mismatch and tries again.
      if (!sealed) continue;
      auto sid = path_segment(e->sid);
      if (!sid) continue;
      json put{{"kind", "msg"},
               {"payload", base64(*sealed)},
               {"frank", franked->tag ? json(*franked->tag) : json(nullptr)},
               {"epoch", *epoch}};
      auto answer = service::api_call(ctx.data_dir, ctx.keys, "PUT",
                                      "/conversations/" + *segment + "/mls/scheduled/" + *sid, &put);
      if (!answer) continue;
      // The history takes the new epoch only once the service has accepted the seal. Answers other
      // than success and 409 change nothing.
      if (answer->status >= 200 && answer->status < 300) {
        if (chat::scheduled_settle(history, e->message_id, true, *epoch, std::nullopt)) ++done.resealed;
      } else if (answer->status == 409) {
        // It went out before the new seal reached the service.
        if (chat::scheduled_settle(history, e->message_id, false, 0, std::string("sent"))) ++done.settled;
      }
    }
  }
  return done;
}

Result<OutgoingOutcome> outgoing_pass(const TaskParts& parts, std::vector<calls::EndedCall> ended) {
  SyncTasks& tasks = *parts.messenger->tasks;
  // Puts the calls back ahead of those that ended meanwhile, which keeps them in order; past the
  // limit, the oldest are lost. It empties ended, so it is of use only once in a pass.
  auto give_back = [&] {
    // A pass that cannot record the calls leaves them to the next one.
    std::vector<calls::EndedCall> back = std::move(ended);
    std::lock_guard lock(tasks.ended_mutex);
    back.insert(back.end(), std::make_move_iterator(tasks.ended.begin()), std::make_move_iterator(tasks.ended.end()));
    tasks.ended = std::move(back);
    if (tasks.ended.size() > kEndedCallsKept) {
      tasks.ended.erase(tasks.ended.begin(),
                        tasks.ended.begin() + static_cast<std::ptrdiff_t>(tasks.ended.size() - kEndedCallsKept));
    }
  };
  auto held = messenger_lock(*parts.messenger);
  auto opened = crypto_open(held, parts.layout, parts.keys);
  if (!opened) {
    // When the device isn't linked the calls are let go instead of being returned to the queue.
    if (opened.error() != "not linked") give_back();
    return fail(opened.error());
  }
  auto loaded = history_load(parts.layout, parts.keys, parts.messenger->history);
  if (!loaded) {
    give_back();
    return fail(loaded.error());
  }
  chat::History history = std::move(*loaded);
  const ApiCtx ctx{parts.layout.root(), parts.keys};
  OutgoingOutcome out;
  bool dirty = false;
  if (auto recorded = calls_record(parts, ctx, *opened, history, ended, out, dirty); !recorded) {
    give_back();
    return fail(recorded.error());
  }
  const ScheduledUpkeep upkeep = scheduled_upkeep(parts, opened->crypto, history);
  out.settled = upkeep.settled;
  out.resealed = upkeep.resealed;
  if (upkeep.settled > 0) out.changed = true;
  if (upkeep.settled > 0 || upkeep.resealed > 0) dirty = true;
  // This comes after the calls' step, but an entry just queued there is first due 30 s later, so
  // it isn't normally tried twice in one pass.
  outbox_retry(parts, ctx, *opened, history, out, dirty);
  // One save covers the new outbox entries, the retries and the scheduled messages; a pass that
  // altered none of them writes nothing here.
  if (dirty) {
    if (auto saved = history_save(parts.layout, parts.keys, history, parts.messenger->history); !saved) {
      return fail(saved.error());
    }
  }
  return out;
}

void news_changed(const TaskParts& parts) {
  if (!parts.news) return;
  {
    // The flag is set under the mutex and the waiters are woken after its release, so they don't
    // wake only to block on it.
    std::lock_guard lock(parts.news->mutex);
    parts.news->changed = true;
  }
  parts.news->notifier.notify_all();
}

std::shared_ptr<live::TaskHandle> outgoing_task_start(Runtime& rt, TaskParts parts) {
  Runtime* runtime = &rt;
  return live::task_start(rt, [runtime, parts = std::move(parts)](std::shared_ptr<live::TaskControl> control) {
    return outgoing_loop(runtime, parts, std::move(control));
  });
}

}  // namespace melvok_desktop::messages
