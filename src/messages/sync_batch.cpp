// The round's work under the history lock: one page of envelopes fetched, opened, routed and
// filed, the history saved before the crypto store writes what the batch consumed, then the
// acknowledgement; after that the steps that may seal again and those outside the lock.
#include "messages/sync_batch.hpp"

#include <chrono>
#include <cstdio>
#include <set>
#include <variant>

#include "base/clock.hpp"
#include "calls/call_signals.hpp"
#include "calls/calls_port.hpp"
#include "chat/apply.hpp"
#include "chat/expiry.hpp"
#include "chat/gone_groups.hpp"
#include "chat/names.hpp"
#include "chat/own_sync/profile_keys.hpp"
#include "chat/own_sync/sync_items.hpp"
#include "chat/own_sync/sync_join.hpp"
#include "chat/own_sync/vault_key.hpp"
#include "chat/preview.hpp"
#include "chat/reactions.hpp"
#include "chat/records.hpp"
#include "chat/security_notices.hpp"
#include "chat/standing.hpp"
#include "live/live.hpp"
#include "lock/lock_update.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/call_signals_handle.hpp"
#include "messages/diag_log.hpp"
#include "messages/group_rights.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/posting.hpp"
#include "messages/round_upkeep.hpp"
#include "messages/snapshot.hpp"
#include "messages/sending/seen.hpp"
#include "messages/sync/envelopes.hpp"
#include "messages/sync/lookups.hpp"
#include "messages/sync/rejoin.hpp"
#include "messages/sync_hold.hpp"
#include "messages/tasks/outgoing_task.hpp"
#include "messages/tasks/task_state.hpp"
#include "chat/names_sync/names_sync.hpp"
#include "chat/own_lists/own_lists.hpp"
#include "chat/readers.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"

namespace melvok_desktop::messages {
namespace {

using nlohmann::json;
namespace mc = melvok_crypto;

// The limit handed to text_cut for an arrival's preview; the notice made beside it also carries
// the uncut summary.
constexpr std::size_t kArrivedTextMax = 120;

// Adds the time from its making to its end to a field of the round's times, when asked for.
class Span {
 public:
  // The field comes as a pointer to member, so one class can time any of the fields. With null
  // `times` the clock is still read, but nothing is written.
  Span(RoundTimes* times, double RoundTimes::*field) : times_(times), field_(field), start_(std::chrono::steady_clock::now()) {}
  // Adds rather than sets, because `take` makes a new Span per envelope: three envelopes of 2 ms
  // each leave 6 ms in the field. Being a destructor, it also counts the steps that end in an
  // early return.
  ~Span() {
    if (times_) times_->*field_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  }
  // A copy would add the same stretch of time a second time when it ended.
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  RoundTimes* times_;
  double RoundTimes::*field_;
  std::chrono::steady_clock::time_point start_;
};
// Counts the items looked at, whatever their op, not the key requests found: a "keyreq" item
// standing after 2,000 others is not read.
constexpr std::size_t kKeyreqItemsMax = 2000;

using chat::chat_is_group;
using chat::text_or;

// What the notices and the page show of the chat an arrival came in.
ArrivedAbout arrived_about(const chat::History& history, std::string_view chat, std::string_view sender) {
  ArrivedAbout about;
  about.sender = chat::user_name_by_id(history, sender);
  if (const auto found = chat::conversation_find(history, chat)) {
    const json& entry = found->record;
    // A chat missing from the history keeps the default fields, and its title then falls through
    // to the sender's name below.
    about.group = found->kind == "group";
    about.title = text_or(entry, "title");
    // Only a chat of two borrows the other person's name. `peerUserId` is read first, with `peer`
    // as the fallback for an entry that lacks it.
    if (about.title.empty() && !about.group) {
      about.title = chat::user_name_by_id(history, text_or(entry, "peerUserId", text_or(entry, "peer")));
    }
    if (auto muted = chat::int_at(entry, "mutedUntil")) about.muted_until = *muted;
  }
  // The last resort, also for a group without a title; it must stay after the lookups above or it
  // would hide the better name.
  if (about.title.empty()) about.title = about.sender;
  const json& asked = chat::object_get(history, "requestAsked");
  if (asked.is_array()) {
    for (const json& id : asked) {
      if (id.is_string() && id.get_ref<const std::string&>() == chat) about.request = true;
    }
  }
  return about;
}

// The items of a "sync" body: the snapshot's list, or the one item.
json sync_item_list(const json& body) {
  const json& item = chat::object_get(body, "sync");
  // A body without a usable `sync` object gives an empty array, so callers can loop over the
  // result without checking it.
  if (!item.is_object()) return json::array();
  if (text_or(item, "op") == "snapshot") {
    const json& items = chat::object_get(item, "items");
    return items.is_array() ? items : json::array();
  }
  return json::array({item});
}

// The op is read from the `members` object when there is one, else from the body itself, so both
// shapes are recognised. Other ops give false and leave the roles memory untouched.
bool members_touch_op(const json& body) {
  const json& members = chat::object_get(body, "members");
  const std::string op = text_or(members.is_object() ? members : body, "op");
  return op == "admin" || op == "unadmin" || op == "perms";
}

// What the batch leaves for the steps after it.
struct BatchLeft {
  // Only gathered while envelopes are filed; they are acted on after the lock is released.
  std::vector<calls::CallSignal> signals;
  // Answered after the crypto store's hold has ended, because sharing the keys seals new messages.
  // A user asked for in two items stands here twice.
  std::vector<std::string> keyreq_users;
  std::map<std::string, std::vector<std::string>> delivered;  // chat → ids of new messages of others
  // Above zero makes the round look at the scheduled messages again.
  std::size_t commits = 0;
  std::vector<ArrivedNotice> notices;  // the arrivals with what their notices are made of
  // Set by a message that asks this device to forget itself; the page's loop stops at that
  // envelope and nothing of the batch is saved or acknowledged.
  bool wiped = false;
};

// Files the envelopes of one page in order. It works on the caller's history and results through
// references, so those must outlive it, and it neither saves nor acknowledges: `round_run` does
// both once the loop has ended.
class Batch {
 public:
  Batch(const RoundParts& parts, MessengerLock& held, const mc::CryptoHandle& crypto, const service::Session& session,
        chat::History& history, live::RoundOutcome& out, BatchLeft& left)
      : parts_(parts), held_(held), crypto_(crypto), session_(session), history_(history), out_(out), left_(left),
        ctx_{parts.layout.root(), parts.keys}, apply_{chat::sync_apply_bound(), &index_} {}

  // Files one envelope. False when the round must end here (a store failure): the envelope
  // and the rest of the page are not acknowledged.
  bool take(const ReceivedEnvelope& e, std::string& failure) {
    // A Welcome goes another way than the rest because this device has no group yet that could
    // open it.
    if (e.kind == "welcome") {
      Span span(parts_.times, &RoundTimes::decrypt);
      return welcome(e, failure);
    }
    // Kept outside the inner block so that the result outlives the Span: opening counts as decrypt
    // time, and what follows as apply time.
    std::optional<mc::CryptoResult<mc::ProcessResult>> opened;
    {
      Span span(parts_.times, &RoundTimes::decrypt);
      opened.emplace(mc::message_process(crypto_, e.payload));
    }
    auto& processed = *opened;
    Span span(parts_.times, &RoundTimes::apply);
    if (!processed) {
      // A storage error says nothing about the envelope, so it must stay unacknowledged and come
      // again. With other errors the envelope itself is refused, logged and acknowledged, or it
      // would come back with each page.
      if (processed.error().kind == mc::CryptoErrorKind::Storage) {
        failure = mc::crypto_error_text(processed.error());
        return false;
      }
      refused(e, mc::crypto_error_text(processed.error()));
      return true;
    }
    // A result that is neither an application message nor a Commit needs no filing here and is
    // simply acknowledged.
    if (auto* app = std::get_if<mc::ProcessedApplication>(&*processed)) {
      application(e, *app);
    } else if (auto* commit = std::get_if<mc::ProcessedCommit>(&*processed)) {
      commit_taken(*commit);
    }
    return true;
  }

  // Only writes the diagnostic event; the envelope still counts as taken, since the callers go on
  // to return true.
  void refused(const ReceivedEnvelope& e, std::string_view why) {
    diag_log_write(parts_.layout, "envelope_refused",
                   {{"id", diag_short_id(e.id)}, {"chat", diag_short_id(e.conversation_id)}, {"why", std::string(why)}});
  }

 private:
  bool welcome(const ReceivedEnvelope& e, std::string& failure) {
    auto joined = mc::group_join(crypto_, e.payload);
    if (!joined) {
      const auto& error = joined.error();
      if (error.kind == mc::CryptoErrorKind::Storage) {
        failure = mc::crypto_error_text(error);
        return false;
      }
      const std::string text = mc::crypto_error_text(error);
      // A Welcome delivered a second time, for instance after a failed acknowledgement, is taken
      // quietly. The check rests on the error's wording: were that text changed, the repeat would
      // be logged as refused and a rejoin asked for.
      if (text.find("this Welcome was used already") != std::string::npos) return true;
      refused(e, text);
      // The Welcome cannot be taken: ask the chat's members to add this device again.
      if (retry_due(parts_.messenger->rejoin_retries, e.conversation_id)) {
        // The try is counted before the request, so a failed request uses one up too, and a second
        // bad Welcome for this chat in the same page does not ask again. By the waits in
        // rejoin.hpp the second try comes 600 seconds after the first, the third 1,800 after that,
        // and there are five at most.
        auto& mark = parts_.messenger->rejoin_retries[e.conversation_id];
        ++mark.tries;
        mark.last_try = clock().steady_ms();
        auto asked = rejoin_request(ctx_, e.conversation_id, session_.user_id, session_.device_id, kRejoinWelcomeNotTaken);
        if (!asked) diag_log_write(parts_.layout, "rejoin_failed", {{"chat", diag_short_id(e.conversation_id)}});
      }
      return true;
    }
    const std::string chat = *joined;
    // The join stands even when the service gives no answer about the chat; then only the chat's
    // entry and its request mark are left unwritten here.
    if (auto probe = conversation_probe(ctx_, chat, session_.user_id)) {
      chat::joined_add(history_, chat, probe->kind, probe->peer);
      chat::request_asked_set(history_, chat, probe->request);
    }
    waiting_chat_forget(parts_.messenger->memories->waiting, chat);
    todo_forget(chat);
    // Dropping the mark gives the chat a full set of tries should it lose its group again.
    parts_.messenger->rejoin_retries.erase(chat);
    out_.joined.push_back(chat);
    history_["kpFull"] = 0;
    out_.changed = true;
    return true;
  }

  // Removes each occurrence of the chat, duplicates included. The index stays put after an erase
  // because the next item moves into that place: ["a","b","a"] without "a" becomes ["b","a"], then
  // ["b"].
  void todo_forget(const std::string& chat) {
    auto it = history_.find("reconcileTodo");
    if (it == history_.end() || !it->is_array()) return;
    json& todo = *it;
    for (std::size_t i = 0; i < todo.size();) {
      if (todo[i].is_string() && todo[i].get_ref<const std::string&>() == chat) {
        todo.erase(i);
      } else {
        ++i;
      }
    }
  }

  void commit_taken(const mc::ProcessedCommit& commit) {
    ++left_.commits;
    // Done at once, not after the page, because later envelopes of the same page have their
    // sender's key checked against these identities.
    identities_refresh(ctx_, crypto_, parts_.messenger->lookups.identities);
    // A new device of this account in the self chat is owed the account's state.
    snapshot_owed_mark(history_, commit, session_.user_id, session_.device_id, now_ms());
    out_.changed = true;
  }

  void application(const ReceivedEnvelope& e, const mc::ProcessedApplication& app) {
    const std::string& chat = app.conversation_id;
    const std::string& sender = app.sender.user_id;
    const bool from_own = sender == session_.user_id;
    // The `false` turns off exceptions: broken JSON gives a discarded value, which is no object
    // and so is refused on the next line.
    json body = json::parse(app.content.begin(), app.content.end(), nullptr, false);
    if (!body.is_object()) return refused(e, "not_an_object");
    // A body without a type counts as plain text.
    const std::string type = text_or(body, "type", "text");

    // An edit, a deletion or a group's end changes what others wrote: only with a confirmed key.
    if ((type == "edit" || type == "delete" || type == "gone") &&
        !sender_key_confirmed(ctx_, crypto_, parts_.messenger->lookups.identities, app.sender)) {
      return refused(e, "sender_unconfirmed");
    }
    // Comes before anything is changed, so a refused group message leaves neither history nor
    // roles memory altered. The account's own messages are not put to this check.
    if (!from_own && chat_is_group(history_, chat) &&
        !group_sender_allowed(ctx_, parts_.messenger->memories->roles, chat, sender)) {
      return refused(e, "sender_not_allowed");
    }
    if (type == "members" && members_touch_op(body)) recent_touch(parts_.messenger->memories->roles, chat);
    if (type == "gone") {
      if (chat::group_gone_apply(history_, chat, sender, from_own, e.created_at)) out_.changed = true;
      // A group's end is fully handled here and must not go on to be filed as a message.
      return;
    }
    if (type == "call") {
      // There is no return here: the call message goes on to message_apply like the others, while
      // the signal waits for the end of the lock.
      if (auto signal = calls::call_signal_read(chat, body, from_own)) left_.signals.push_back(std::move(*signal));
    }
    // Both conditions count: the sender must be this account and the chat must be its self chat.
    // Elsewhere a "sync" body does not reach the key store or the verification marks by this path.
    if (type == "sync" && from_own && chat::self_chat_find(history_) == std::optional<std::string>(chat)) {
      own_items(body);
    }
    // Asked before the message is filed, so that a name the lookup adds to the history is there
    // when `arrived_about` reads it. A failed lookup does not hold up the message.
    if (!from_own) (void)user_fetch_unknown(ctx_, parts_.messenger->lookups.names, history_, sender);

    const chat::AppliedMessage message{chat, sender, app.sender.device_id, session_.user_id, session_.device_id,
                                       body, e.created_at};
    const chat::ApplyOutcome outcome = chat::message_apply(history_, message, now_ms(), apply_);
    switch (outcome.kind) {
      case chat::ApplyOutcome::Kind::wipe:
        left_.wiped = true;
        break;
      case chat::ApplyOutcome::Kind::new_message: {
        Arrived arrived;
        arrived.conversation = chat;
        arrived.text = chat::text_cut(chat::message_preview(outcome.summary), kArrivedTextMax);
        arrived.mine = from_own;
        arrived.about = arrived_about(history_, chat, sender);
        // The notice takes its copy of `arrived` first; the next line moves the object away, so
        // the two must keep this order.
        left_.notices.push_back(ArrivedNotice{arrived, outcome.summary, body_not_plain(body)});
        out_.arrived.push_back(std::move(arrived));
        out_.changed = true;
        if (!from_own) {
          left_.delivered[chat].push_back(message_key_received(app.sender.device_id, e.created_at, body));
        }
        break;
      }
      case chat::ApplyOutcome::Kind::changed:
        out_.changed = true;
        // Once true it stays true for the round, whatever later items hold.
        if (type == "sync") out_.lists = out_.lists || lists_item(body);
        break;
      case chat::ApplyOutcome::Kind::unchanged:
        break;
    }
  }

  static bool lists_item(const json& body) {
    for (const json& item : sync_item_list(body)) {
      const std::string op = text_or(item, "op");
      if (op == "folders" || op == "quick") return true;
    }
    return false;
  }

  // The own-device items that need the crypto state, the key store or a later post.
  void own_items(const json& body) {
    // Held in a local because the loops below walk pointers to its items.
    const json items = sync_item_list(body);
    std::size_t n = 0;
    for (const json& item : items) {
      if (n++ >= kKeyreqItemsMax) break;
      if (text_or(item, "op") != "keyreq") continue;
      for (auto& id : chat::keyreq_users_read(item)) left_.keyreq_users.push_back(std::move(id));
    }
    for (const json* item : chat::verify_items(items)) {
      if (chat::verify_apply(crypto_, history_, *item)) out_.changed = true;
    }
    for (const json* item : chat::vault_items(items)) chat::vault_key_take(parts_.layout.root(), parts_.keys, *item);
  }

  const RoundParts& parts_;
  MessengerLock& held_;
  const mc::CryptoHandle& crypto_;
  const service::Session& session_;
  chat::History& history_;
  live::RoundOutcome& out_;
  BatchLeft& left_;
  ApiCtx ctx_;
  // Must be declared before `apply_`, which is given its address. One index serves the whole page.
  chat::MessageIndex index_;
  chat::ApplyContext apply_;
};

// The account was erased at the service, or another own device asked this one to forget
// itself: the local data goes and the page learns that this computer is no longer linked.
void forget_this_device(const RoundParts& parts, MessengerLock& held) {
  // Needs the messenger lock, which the caller hands over still held. The reset comes before the
  // wipe, and a failed wipe is only reported, so the call still ends and the page is still told.
  if (parts.live) erase_reset(held, *parts.live, parts.keys);
  else messenger_reset(held);
  if (auto wiped = service::local_data_wipe(parts.layout.root(), parts.keys.context, parts.keys.del); !wiped) {
    std::fprintf(stderr, "sync: the local data could not be wiped: %s\n", wiped.error().c_str());
  }
  if (parts.calls) parts.calls->call_end_any();
  if (parts.live) {
    // The word is stored before the wake, so whoever wakes finds it there.
    live::end_word_store(*parts.live, "unlinked");
    parts.live->sync_wake.notify_one();
  }
}

// Sends the ids in parts of 500: 1,200 ids make requests of 500, 500 and 200. It stops at the
// first failure, with earlier parts already acknowledged. An empty list succeeds without a
// request.
Status acks_send(const ApiCtx& ctx, const std::vector<std::string>& ids) {
  for (std::size_t at = 0; at < ids.size(); at += 500) {
    const std::size_t end = std::min(ids.size(), at + 500);
    json body{{"ids", json(std::vector<std::string>(ids.begin() + at, ids.begin() + end))}};
    auto answer = service::api_call(ctx.data_dir, ctx.keys, "POST", "/envelopes/ack", &body);
    if (!answer) return fail(answer.error());
    if (answer->status >= 300) return fail("the server did not answer (" + std::to_string(answer->status) + ")");
  }
  return {};
}

void delivered_post(const ApiCtx& ctx, const mc::CryptoHandle& crypto, const BatchLeft& left) {
  for (const auto& [chat, ids] : left.delivered) receipts_post(ctx, crypto, chat, ids, "delivered");
}

// Chats the person opened that this device has no group for: ask their members to add it
// again, each chat paced by its own retry time, a few a round.
void opened_rejoins(const RoundParts& parts, const ApiCtx& ctx, const mc::CryptoHandle& crypto,
                    const service::Session& session) {
  constexpr std::size_t kOpenedPerRound = 4;
  std::size_t asked = 0;
  for (const std::string& chat : parts.messenger->memories->waiting.list()) {
    if (asked >= kOpenedPerRound) break;
    if (mc::conversation_known(crypto, chat)) {
      waiting_chat_forget(parts.messenger->memories->waiting, chat);
      continue;
    }
    // A chat that is not due does not count towards the cap, so it cannot keep later ones from
    // their turn. The marks are shared with the Welcomes that failed, so a chat asked for moments
    // ago in this batch is passed over here.
    if (!retry_due(parts.messenger->rejoin_retries, chat)) continue;
    auto& mark = parts.messenger->rejoin_retries[chat];
    ++mark.tries;
    mark.last_try = clock().steady_ms();
    ++asked;
    auto outcome = rejoin_request(ctx, chat, session.user_id, session.device_id, kRejoinOpened);
    if (!outcome) diag_log_write(parts.layout, "rejoin_failed", {{"chat", diag_short_id(chat)}});
  }
}

}  // namespace

// One round, mostly under the messenger lock. The order carries the guarantee: history saved,
// crypto store written, then acknowledgement, so a stop in between leads to a second delivery
// instead of a lost message. The error "erased" means that the local data was given up.
Result<live::RoundOutcome> round_run(const RoundParts& parts) {
  live::RoundOutcome out;
  BatchLeft left;
  Messenger& messenger = *parts.messenger;
  const ApiCtx ctx{parts.layout.root(), parts.keys};
  auto held = messenger_lock(messenger);
  auto opened = crypto_open(held, parts.layout, parts.keys);
  if (!opened) return fail(std::move(opened.error()));
  const mc::CryptoHandle crypto = opened->crypto;
  const service::Session session = opened->session;

  if (auto lock = parts.lock ? parts.lock() : nullptr) {
    if (auto reset = lock::lock_reset_if_code_gone(*lock, parts.keys, parts.layout.root()); !reset) {
      std::fprintf(stderr, "sync: the lock code could not be checked: %s\n", reset.error().c_str());
    }
  }
  auto loaded = history_load(parts.layout, parts.keys, messenger.history);
  if (!loaded) return fail(std::move(loaded.error()));
  chat::History& history = *loaded;
  // A change made here sets `changed`, so it is saved below even when the page is empty.
  if (parts.key_upkeep && parts.key_upkeep(crypto, history)) out.changed = true;

  std::optional<Result<service::ApiAnswer>> fetched;
  {
    Span span(parts.times, &RoundTimes::fetch);
    fetched.emplace(service::api_call(ctx.data_dir, ctx.keys, "GET", "/envelopes"));
  }
  auto& answer = *fetched;
  if (!answer) return fail(std::move(answer.error()));
  // Both the status and the code must match before local data is erased; a 410 with another code
  // is an ordinary failure.
  if (answer->status == 410 && text_or(answer->body, "code") == "account_erased") {
    forget_this_device(parts, held);
    return fail("erased");
  }
  if (answer->status != 200) return fail("the server did not answer (" + std::to_string(answer->status) + ")");
  auto page = envelopes_read(answer->body);
  if (!page) return fail(std::move(page.error()));
  out.again = page->more;
  if (!page->envelopes.empty() && parts.round_memory && parts.round_memory->own_missing_at(session.user_id)) {
    parts.round_memory->own_missing_forget(session.user_id);
    if (parts.live) parts.live->sync_wake.notify_one();
  }

  std::vector<std::string> acks;
  for (const auto& bad : page->refused) {
    diag_log_write(parts.layout, "envelope_refused", {{"id", diag_short_id(bad.id)}, {"why", bad.why}});
    // Unreadable envelopes are acknowledged as well, or they would be delivered again with each
    // fetch.
    acks.push_back(bad.id);
  }

  std::string failure;
  std::optional<mc::SavesHeld> saves;
  if (!page->envelopes.empty()) {
    // From the first decrypt until the history is saved, the crypto store keeps what it
    // consumes in memory: a crash meanwhile makes the service deliver the batch again.
    auto hold = mc::saves_hold(crypto);
    if (!hold) return fail(mc::crypto_error_text(hold.error()));
    saves.emplace(std::move(*hold));
  }
  Batch batch(parts, held, crypto, session, history, out, left);
  for (const ReceivedEnvelope& e : page->envelopes) {
    // The id joins `acks` only after the envelope was taken. If the third of five fails, the first
    // two are still saved and acknowledged, and the other three come again.
    if (!batch.take(e, failure)) break;
    acks.push_back(e.id);
    if (left.wiped) break;
  }
  if (left.wiped) {
    // The hold on the crypto store is let go before the local data under it is wiped.
    saves.reset();
    forget_this_device(parts, held);
    return fail("erased");
  }

  // Runs after the whole page, so that it sees the Commits and verifications the page brought.
  if (chat::security_notices_write(crypto, history, session.user_id, now_ms())) out.changed = true;
  const std::size_t expired = chat::messages_expire(history, now_ms(), chat::reactions_prune);
  // Envelopes to acknowledge are reason enough to save, even if nothing seems changed: after the
  // acknowledgement the service will not bring them again.
  if (out.changed || expired > 0 || !acks.empty()) {
    std::optional<Status> written;
    {
      Span span(parts.times, &RoundTimes::history_save);
      written.emplace(history_save(parts.layout, parts.keys, history, messenger.history));
    }
    if (auto& saved = *written; !saved) {
      // Nothing of the batch is kept: the crypto store goes back to before it, nothing is
      // acknowledged, and the next round takes the same envelopes.
      return fail(std::move(saved.error()));
    }
    // Only after the save, so that a file is not dropped while the history on disk still refers to
    // it.
    chat::files_sweep(parts.layout, chat::files_in_use(history));
    timer_due_note(*messenger.tasks, history_due_earliest(history));
  }
  if (saves) {
    Span span(parts.times, &RoundTimes::crypto_save);
    // On failure the round ends before the acknowledgement, though the history is already saved;
    // the same envelopes are then delivered again.
    if (auto released = saves->release(); !released) return fail(mc::crypto_error_text(released.error()));
    saves.reset();
  }
  if (!acks.empty()) {
    Span span(parts.times, &RoundTimes::ack);
    // Not a failure of the round, since the work is already saved. `out.acked` stays empty, even
    // if some parts went through.
    if (auto acked = acks_send(ctx, acks); !acked) {
      std::fprintf(stderr, "sync: the envelopes could not be acknowledged: %s\n", acked.error().c_str());
    } else {
      out.acked = std::move(acks);
    }
  }
  // Reported only now, so that the envelopes taken before the store failure are saved and
  // acknowledged first.
  if (!failure.empty()) return fail(std::move(failure));

  // Sealing is allowed again: the profile keys other own devices asked for, and receipts.
  if (!left.keyreq_users.empty()) {
    chat::ProfileKeysShareCtx share;
    share.crypto = &crypto;
    share.own_user_id = session.user_id;
    share.memory = [&messenger, &session](const std::function<void(chat::SharedKeys&)>& fn) {
      messenger.memories->sync.with(session.user_id, fn);
    };
    share.post = [&ctx, &crypto](std::string_view chat, const json& body) {
      return static_cast<bool>(message_post(ctx, crypto, chat, body, "sync"));
    };
    chat::profile_keys_share(share, history, left.keyreq_users);
  }
  delivered_post(ctx, crypto, left);
  opened_rejoins(parts, ctx, crypto, session);
  if (left.commits > 0) {
    // A Commit moves its group's epoch: scheduled messages sealed under the old one are
    // sealed again.
    const TaskParts task_parts{parts.layout, parts.keys, parts.messenger, parts.live, nullptr, parts.calls};
    if (auto upkeep = scheduled_upkeep(task_parts, crypto, history); upkeep.settled + upkeep.resealed > 0) {
      // A second save is needed because the first one came before these marks were made.
      if (auto saved = history_save(parts.layout, parts.keys, history, messenger.history); !saved) {
        std::fprintf(stderr, "sync: the scheduled messages' marks could not be saved: %s\n", saved.error().c_str());
      }
      out.changed = true;
    }
  }
  // The steps below are given the messenger itself and no longer the held lock, and may talk to
  // the calls side without keeping the history locked.
  held.unlock();

  if (parts.calls) {
    // The running call's and channel's media keys follow the groups' epochs, which any batch
    // may move (a Commit carries no call signal).
    if (!left.signals.empty()) {
      call_signals_handle(*parts.calls, left.signals, messenger, parts.layout, parts.keys);
    } else {
      call_media_keys_refresh(*parts.calls);
    }
  }
  // The page gets each signal as its action and chat id with one space between.
  for (const auto& signal : left.signals) out.signals.push_back(signal.action + " " + signal.chat);
  if (parts.notices && !left.notices.empty()) {
    round_notices_give(*parts.notices, parts.layout.root(), left.notices);
  }
  (void)chat::own_lists::own_lists_sync(messenger.own_lists_flag, sync_hold(messenger, parts.layout, parts.keys));
  (void)chat::names_sync(messenger.names_flag, sync_hold(messenger, parts.layout, parts.keys));
  if (parts.calls) blocked_chat_guard(*parts.calls, messenger, parts.layout, parts.keys);
  // Comes last, when the lock is free and the round's own posts are done.
  outgoing_wake(*messenger.tasks);
  return out;
}

}  // namespace melvok_desktop::messages
