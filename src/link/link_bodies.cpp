/*
 * Carries out the commands that link this device, hand its chats to another one and look after the
 * chats backup. Blocking work runs as a job through on_worker. Linking goes start, poll, confirm:
 * start stores a LinkRequest in LinkState, poll moves its phase on until the payload is open, and
 * confirm uses the plaintext. Sending is one HandOverRun on its own thread, which reports through
 * SendState. The mutexes of these two states are released around network calls, so code coming
 * back from one must check that its id or serial is still current.
 */
#include "link/link_bodies.hpp"

#include <unistd.h>

#include <climits>
#include <future>
#include <mutex>
#include <set>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/threads.hpp"
#include "chat/chat_list.hpp"
#include "chat/own_sync/vault_key.hpp"
#include "commands/command.hpp"
#include "desktop/notices.hpp"
#include "link/link_flow.hpp"
#include "people/qr/qr.hpp"
#include "live/live.hpp"
#include "live/ports.hpp"
#include "live/text.hpp"
#include "lock/lock.hpp"
#include "melvok-crypto/lib/crypto.hpp"
#include "messages/messenger.hpp"
#include "messages/tasks/reconcile.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::link::bodies {
namespace {

using commands::Json;
using nlohmann::json;

// Runs a blocking job on the runtime's blocking pool and answers what it gives.
template <class F>
Task on_worker(Ctx& cx, F job) {
  // job is a by-value parameter and so lives in this coroutine's frame until the await ends;
  // callers may hand over a local lambda and return at once.
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) return "Linux";
  // A name cut to fit may come without a terminator, so the last byte is set by hand.
  name[HOST_NAME_MAX] = '\0';
  return live::name_tidy(name).empty() ? std::string("Linux") : live::name_tidy(name);
}

// The stages in which a hand-over is under way: cmd_link_send refuses a second one during them,
// and cmd_link_send_cancel acts only on them.
bool stage_running(const std::string& stage) { return stage == "proving" || stage == "packing" || stage == "sending"; }

// Called with link.mutex held, as r is the shared request. The keys are the same in each phase and
// null where they do not apply: "waiting" fills only state, "ready" adds code, name and platform,
// "failed" adds why.
Answer poll_answer(const LinkRequest& r) {
  Json out = Json::object();
  out["state"] = r.phase;
  const bool ready = r.phase == "ready";
  out["code"] = ready ? Json(r.code) : Json(nullptr);
  out["name"] = ready ? Json(r.phone_name) : Json(nullptr);
  out["platform"] = ready ? Json(r.phone_platform) : Json(nullptr);
  out["why"] = r.phase == "failed" ? Json(r.why) : Json(nullptr);
  return out;
}

// Has the same keys as poll_answer, for an end that is not stored as a phase. The pending request
// is left as it is, until a start or cancel takes it out.
Answer state_only(std::string_view state) {
  Json out = Json::object();
  out["state"] = state;
  out["code"] = nullptr;
  out["name"] = nullptr;
  out["platform"] = nullptr;
  out["why"] = nullptr;
  return out;
}

// Marks the pending request (when it is still the one polled) failed with `why`.
Answer poll_failed(LinkState& link, const std::string& id, std::string why) {
  std::lock_guard guard(link.mutex);
  // A start or cancel may have run during the network call; the id test keeps a late failure from
  // marking the newer request.
  if (!link.pending || link.pending->id != id) return fail("no_link");
  link.pending->phase = "failed";
  link.pending->why = std::move(why);
  link.pending->plaintext.clear();
  return poll_answer(*link.pending);
}

// The answered payload fetched, opened, inflated and read; the request becomes "ready".
Answer poll_answered(LinkState& link, const std::string& id, const std::string& token) {
  // A lost connection or an unexpected status returns without touching the phase, so the next poll
  // tries again. Faults of the payload itself go through poll_failed and end the request.
  LinkCall call;
  call.path = "/link/requests/" + id + "/payload";
  call.bearer = token;
  call.body_limit = kSealedMax;
  auto answer = link_call(call);
  if (!answer) return fail(no_connection_text(answer.error()));
  if (answer->body_over_limit) return poll_failed(link, id, std::string(kLinkTooLarge));
  if (answer->status != 200) return fail(not_answered_text(answer->status));
  Bytes sealed(answer->body.begin(), answer->body.end());

  SecretBytes private_key, secret;
  Bytes public_key;
  {
    // The keys are copied out so that the mutex is free during the decryption below.
    std::lock_guard guard(link.mutex);
    if (!link.pending || link.pending->id != id) return fail("no_link");
    private_key = link.pending->private_key;
    public_key = link.pending->public_key;
    secret = link.pending->secret;
  }
  auto opened = melvok_crypto::link_payload_open(private_key, link_context_link(id), public_key, secret, sealed);
  if (!opened) return poll_failed(link, id, melvok_crypto::crypto_error_text(opened.error()));
  auto plain = payload_inflate(*opened);
  if (!plain) return poll_failed(link, id, plain.error());
  auto payload = link_payload_read(*plain);
  if (!payload) return poll_failed(link, id, payload.error());
  // The digits depend on the sealed bytes too, so they can be worked out only after the fetch, and
  // before sealed is moved into the request.
  auto code = link_digits(secret, public_key, sealed);
  if (!code) return poll_failed(link, id, code.error());

  std::lock_guard guard(link.mutex);
  // Checked a second time, since the request may have been replaced or cancelled while the payload
  // was being opened.
  if (!link.pending || link.pending->id != id) return fail("no_link");
  auto& r = *link.pending;
  r.phase = "ready";
  r.sealed = std::move(sealed);
  r.code = std::move(*code);
  r.plaintext = std::move(*plain);
  r.phone_name = live::name_tidy(payload->phone_name);
  r.phone_platform = live::platform_word(payload->phone_platform);
  return poll_answer(r);
}

// The hand-over after the person's proof, on its own thread.
struct HandOverRun {
  // Shared pointers and copies only: the detached thread may outlive the command that started it.
  std::shared_ptr<SendState> send;
  std::shared_ptr<messages::Messenger> messenger;
  // Belongs to this run alone. A later send makes a new flag, so raising that one does not touch
  // this run.
  std::shared_ptr<std::atomic<bool>> cancel;
  // The value of send->serial when this run began; once the two differ, a newer hand-over owns the
  // state.
  std::uint64_t serial = 0;
  DataLayout layout;
  service::KeyStore keys;
  std::string uri;

  bool stopped() const { return cancel->load(); }

  // Writes the stage unless the hand-over was cancelled or replaced.
  void stage(std::string word, std::string why = {}) const {
    std::lock_guard guard(send->mutex);
    // cmd_link_send_cancel raises the flag and writes "cancelled" under this same mutex, so a late
    // "packing" or "done" cannot overwrite that word.
    if (send->serial != serial || stopped()) return;
    send->stage = std::move(word);
    send->why = std::move(why);
  }

  // Describes the request behind the URI, loads the chats, packs, seals and uploads them. A cancel
  // is noticed between the long steps and through the upload's progress calls; the run then
  // returns without writing a stage, as the canceller has already written one.
  void run() const {
    SecretBytes secret;
    auto described = link_describe_run(layout.root(), keys, uri, &secret);
    if (!described) return stage("failed", described.error());
    if (stopped()) return;
    stage("packing");

    std::optional<chat::History> history;
    std::string own_user;
    {
      // Session and history are read under one hold of the messenger, so they belong to the same
      // moment. The block ends before the slow packing, which needs only the copies.
      auto held = messages::messenger_lock(*messenger);
      auto session = service::session_load(keys);
      // Two cases in one test: a session that could not be read gives its own error, an absent one
      // gives "not linked".
      if (!session || !*session) return stage("failed", session ? std::string("not linked") : session.error());
      own_user = (*session)->user_id;
      auto loaded = messages::history_load(layout, keys, messenger->history);
      if (!loaded) return stage("failed", loaded.error());
      history = std::move(*loaded);
    }
    if (stopped()) return;
    SecretBytes text = handover_payload_text(own_user, *history);
    // Each form is dropped once the next exists, so that history, text, packed and sealed bytes
    // are not all in memory together.
    history.reset();
    auto packed = payload_deflate(text);
    text.clear();
    if (!packed) return stage("failed", packed.error());
    auto sealed = melvok_crypto::link_payload_seal(described->public_key, link_context_handover(described->id), secret,
                                                   *packed);
    packed->clear();
    if (!sealed) return stage("failed", melvok_crypto::crypto_error_text(sealed.error()));
    // Tested before uploading. poll_answered fetches with this same limit, so a larger payload
    // could not be taken by a receiver that works as it does.
    if (sealed->size() > kSealedMax) return stage("failed", std::string(kLinkTooLarge));
    auto code = link_digits(secret, described->public_key, *sealed);
    if (!code) return stage("failed", code.error());
    if (stopped()) return;
    {
      // Stage, code and counters change under one lock, so a status never shows "sending" without
      // its code or with old counters.
      std::lock_guard guard(send->mutex);
      if (send->serial != serial || stopped()) return;
      send->stage = "sending";
      send->code = *code;
      send->done = 0;
      send->total = sealed->size();
    }

    // Answers false once the run is cancelled. An outdated run still answers true but leaves the
    // counters to the newer one.
    auto progress = [this](std::uint64_t sent, std::uint64_t total) {
      if (stopped()) return false;
      std::lock_guard guard(send->mutex);
      if (send->serial == serial) {
        send->done = sent;
        // A total of 0 is passed over, which keeps the sealed size set above.
        if (total > 0) send->total = total;
      }
      return true;
    };
    const std::string body(sealed->begin(), sealed->end());
    const std::string path = "/link/requests/" + described->id + "/answer";
    // Path and body are copied into each LinkCall and not moved, so the lambda builds the same
    // request however often it is called with a token.
    auto answer = service::api_send(layout.root(), keys, [&](const std::string& token) {
      LinkCall call;
      call.method = "POST";
      call.path = path;
      call.bearer = token;
      call.body = body;
      call.content_type = "application/octet-stream";
      call.time_limit = std::chrono::minutes(10);
      call.upload_progress = progress;
      return link_call(call);
    });
    if (stopped()) return;
    if (!answer) return stage("failed", no_connection_text(answer.error()));
    // HTTP 413 means the body was too large, so it gets the same word as the local size test.
    if (answer->status == 413) return stage("failed", std::string(kLinkTooLarge));
    if (answer->status == 409) return stage("failed", "link_gone");
    if (answer->status >= 300) {
      return stage("failed", "the server did not take it (" + std::to_string(answer->status) + ")");
    }
    {
      std::lock_guard guard(send->mutex);
      // Makes the count complete whatever the last progress report said.
      if (send->serial == serial && !stopped()) send->done = send->total;
    }
    stage("done");
  }
};

Result<std::optional<chat::ServiceVault>> vault_of(const json& body) {
  if (!body.is_object()) return fail("unreadable vault");
  // Looked at before the ids, so a vault that was left counts as no vault even when its ids are
  // missing. The three outcomes are an error, an empty optional and a vault.
  if (auto left = body.find("leftAt"); left != body.end() && !left->is_null()) return std::optional<chat::ServiceVault>{};
  auto id = body.find("id");
  auto key_id = body.find("keyId");
  if (id == body.end() || !id->is_string() || key_id == body.end() || !key_id->is_string()) {
    return fail("unreadable vault");
  }
  return std::optional<chat::ServiceVault>(chat::ServiceVault{id->get<std::string>(), key_id->get<std::string>()});
}

// Guards notices_given, the steps already handled by this process. The set lives in memory only
// and starts empty with each run.
std::mutex notices_mutex;
std::set<int> notices_given;

}  // namespace

// An empty result stands for "no notice for this step"; cmd_backup_keep_shown relies on it for 0
// and for unknown steps.
std::string backup_notice_english(int step) {
  switch (step) {
    case 30:
      return "Your chats backup will be erased in 30 days unless it is updated. Open Melvok to keep it.";
    case 7:
      return "Your chats backup will be erased in 7 days unless it is updated. Open Melvok to keep it.";
    case 1:
      return "Your chats backup will be erased tomorrow unless it is updated. Open Melvok to keep it.";
    default:
      return {};
  }
}

// Only one request can be pending, so an earlier one is taken out and dropped before the new one
// is made. The new one is stored only when all its parts exist. Until then nothing but this job
// knows its id, which is why the failures after link_request_make drop it themselves.
Task cmd_link_start(Ctx& cx, Sp<LinkState> link) {
  const service::KeyStore keys = cx.sv.keys;
  auto job = [link, keys]() -> Answer {
    auto session = service::session_load(keys);
    if (!session) return fail(session.error());
    if (*session) return fail("already_linked");
    std::optional<LinkRequest> old;
    {
      std::lock_guard guard(link->mutex);
      // The swap empties pending under the lock; the call that drops the old request then runs
      // without it.
      old.swap(link->pending);
    }
    if (old) link_request_drop(old->id, old->poll_token);
    old.reset();

    auto made_keys = melvok_crypto::link_keys_make();
    if (!made_keys) return fail(melvok_crypto::crypto_error_text(made_keys.error()));
    auto made = link_request_make(base64_text(made_keys->public_key), host_name());
    if (!made) return fail(made.error());
    auto commitment = melvok_crypto::link_hash(made_keys->public_key);
    if (!commitment) {
      link_request_drop(made->id, made->poll_token);
      return fail(melvok_crypto::crypto_error_text(commitment.error()));
    }
    auto rows = people::qr_rows(link_uri_make(made->id, made_keys->secret, *commitment));
    if (!rows) {
      link_request_drop(made->id, made->poll_token);
      return fail(rows.error());
    }
    LinkRequest r;
    r.id = made->id;
    r.poll_token = std::move(made->poll_token);
    r.private_key = std::move(made_keys->private_key);
    r.public_key = std::move(made_keys->public_key);
    r.secret = std::move(made_keys->secret);
    r.expires_at = made->expires_at;
    {
      std::lock_guard guard(link->mutex);
      link->pending = std::move(r);
    }
    Json out = Json::object();
    out["rows"] = *rows;
    out["expires_at"] = made->expires_at;
    return out;
  };
  co_return co_await on_worker(cx, std::move(job));
}

Task cmd_link_poll(Ctx& cx, Sp<LinkState> link) {
  auto job = [link]() -> Answer {
    std::string id, token;
    {
      std::lock_guard guard(link->mutex);
      if (!link->pending) return fail("no_link");
      const auto& r = *link->pending;
      // Nothing more is to be fetched in these phases, so repeated polls get the stored answer
      // without a network call.
      if (r.phase == "ready" || r.phase == "failed") return poll_answer(r);
      // Judged by the local clock, and strictly: at exactly expires_at the service is still asked.
      if (now_ms() > r.expires_at) return state_only("expired");
      id = r.id;
      token = r.poll_token;
    }
    LinkCall call;
    call.path = "/link/requests/" + id;
    call.bearer = token;
    auto answer = link_call(call);
    if (!answer) return fail(no_connection_text(answer.error()));
    if (answer->status == 404) return state_only("expired");
    if (answer->status != 200) return fail(not_answered_text(answer->status));
    auto body = service::api_answer(*answer);
    // Stays null when the body is unreadable, is no object or has no text under "state"; these all
    // get the same answer. Otherwise it points into body, which lives until the job ends.
    const json* state = nullptr;
    if (body && body->is_object()) {
      auto it = body->find("state");
      if (it != body->end() && it->is_string()) state = &*it;
    }
    if (state == nullptr) return fail(not_answered_text(answer->status));
    const std::string word = state->get<std::string>();
    if (word == "answered") return poll_answered(*link, id, token);
    if (word == "waiting" || word == "scanned") {
      std::lock_guard guard(link->mutex);
      // The lock was free during the call, so the word just received may belong to a request that
      // is gone.
      if (!link->pending || link->pending->id != id) return fail("no_link");
      link->pending->phase = word;
      return poll_answer(*link->pending);
    }
    // "expired", "cancelled" or a word of a later service: this request is over.
    return state_only("expired");
  };
  return on_worker(cx, std::move(job));
}

// Works on a copy of the plaintext, so a cancel or new start cannot change it midway. The request
// is dropped only after the steps have succeeded; when they fail it stays "ready" and can be
// confirmed again.
Task cmd_link_confirm(Ctx& cx, Sp<messages::Messenger> messenger, Sp<LinkState> link) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto live = cx.sv.states->try_state<live::Live>();
  ConfirmParts parts{*layout, cx.sv.keys, &key_packages_upload};
  auto job = [link, messenger, live, parts]() -> Answer {
    std::string id, token;
    SecretBytes plain;
    {
      std::lock_guard guard(link->mutex);
      if (!link->pending || link->pending->phase != "ready") return fail("no_link");
      id = link->pending->id;
      token = link->pending->poll_token;
      plain = link->pending->plaintext;
    }
    auto payload = link_payload_read(plain);
    plain.clear();
    if (!payload) return fail(payload.error());
    Result<std::optional<std::string>> done;
    {
      // Held for the confirm steps alone; the block ends before reconcile_after_link is given the
      // messenger itself.
      auto held = messages::messenger_lock(*messenger);
      done = link_confirm_steps(held, parts, *payload);
    }
    if (!done) return fail(done.error());
    // live is null when no such state is registered; the link is then completed without clearing
    // the end word or waking the sync.
    if (live) live::end_word_clear(*live);
    live::stealth_rule_forget();
    messenger->own_lists_flag.raise();
    messenger->names_flag.raise();
    if (live) live->sync_wake.notify_one();
    // The handed-over chats whose groups this device is not in yet.
    messages::reconcile_after_link(parts.layout, parts.keys, messenger);
    link_request_drop(id, token);
    {
      std::lock_guard guard(link->mutex);
      // Removes the request only if it is still the confirmed one, so a newer start is left in
      // place.
      if (link->pending && link->pending->id == id) link->pending.reset();
    }
    Json out = Json::object();
    out["vault"] = *done ? Json(**done) : Json(nullptr);
    return out;
  };
  co_return co_await on_worker(cx, std::move(job));
}

// Cancelling with nothing pending succeeds as well, so it can be called twice.
Task cmd_link_cancel(Ctx& cx, Sp<LinkState> link) {
  auto job = [link]() -> Answer {
    std::optional<LinkRequest> old;
    {
      std::lock_guard guard(link->mutex);
      old.swap(link->pending);
    }
    if (old) link_request_drop(old->id, old->poll_token);
    return Json(nullptr);
  };
  return on_worker(cx, std::move(job));
}

// An unusable picture and one without a readable QR code both give "nothing". "other" means that a
// code was read but is no link URI; its text is not passed on.
Task cmd_link_ref_read(Ctx& cx, std::uint64_t width, std::uint64_t height, std::string luma) {
  auto job = [width, height, luma = std::move(luma)]() -> Answer {
    Json out = Json::object();
    auto picture = link_ref_picture(width, height, luma);
    std::optional<std::string> text;
    if (picture) text = people::qr_read_luma(width, height, *picture);
    if (!text) {
      out["found"] = "nothing";
    } else if (link_uri_read(*text)) {
      out["found"] = "link";
      out["uri"] = *text;
    } else {
      out["found"] = "other";
    }
    return out;
  };
  co_return co_await on_worker(cx, std::move(job));
}

Task cmd_link_describe(Ctx& cx, std::string uri) {
  // Refused before the layout is asked for or the service is called.
  if (chat::duress_active.load()) co_return fail("duress");
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [root = layout->root(), keys = cx.sv.keys, uri = std::move(uri)]() -> Answer {
    auto described = link_describe_run(root, keys, uri);
    if (!described) return fail(described.error());
    Json out = Json::object();
    out["name"] = described->name;
    out["platform"] = described->platform;
    out["expires_at"] = described->expires_at;
    return out;
  };
  co_return co_await on_worker(cx, std::move(job));
}

// Answers as soon as the proof is decided, not when the chats have gone; the rest is followed
// through cmd_link_send_status.
Task cmd_link_send(Ctx& cx, Sp<lock::Lock>, Sp<messages::Messenger> messenger, Sp<SendState> send, std::string uri,
                   std::string code) {
  if (chat::duress_active.load()) co_return fail("duress");
  // The program's proof when it gave one, else the first form over the registered lock.
  LockProve prove = cx.sv.ports ? cx.sv.ports->link.lock_prove : LockProve();
  if (!prove) {
    prove = lock_prove_first([states = cx.sv.states] { return states->try_state<lock::Lock>(); }, cx.sv.keys);
  }
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  // Parsed before SendState is touched, so a bad URI does not disturb the stage shown for an
  // earlier hand-over.
  auto parsed = link_uri_read(uri);
  if (!parsed) co_return fail(std::string(kNotALink));

  auto run = std::make_shared<HandOverRun>();
  run->send = send;
  run->messenger = messenger;
  run->layout = *layout;
  run->keys = cx.sv.keys;
  run->uri = std::move(uri);
  {
    std::lock_guard guard(send->mutex);
    // Test and claim happen under one lock; apart, two calls could both find the stage idle and
    // both start.
    if (stage_running(send->stage)) co_return fail("busy");
    // A cancelled run may still be winding down when the next one begins, because "cancelled" does
    // not count as running. The higher serial and the new flag keep that old run from writing
    // here.
    run->serial = ++send->serial;
    run->cancel = std::make_shared<std::atomic<bool>>(false);
    send->cancel = run->cancel;
    send->request_id = parsed->id;
    send->stage = "proving";
    send->done = send->total = 0;
    send->code.reset();
    send->why.clear();
  }
  // The promise is shared between this frame and the thread. The shared_future can be copied, and
  // so can the wait lambda that holds it.
  auto proved = std::make_shared<std::promise<Status>>();
  std::shared_future<Status> answer = proved->get_future().share();
  thread_detached([run, prove, proved, code = std::move(code)]() mutable {
    Status ok = prove(code);
    std::fill(code.begin(), code.end(), '\0');
    // The stage is "failed" before the answer leaves, so a status asked after it says so.
    if (!ok) {
      run->stage("failed", ok.error());
      proved->set_value(ok);
      return;
    }
    // Lets the command answer now; packing and sending go on in this thread.
    proved->set_value(ok);
    if (run->stopped()) return;
    run->run();
  }, kBigThreadStack);
  auto wait = [answer]() -> Answer {
    const Status& ok = answer.get();
    if (!ok) return fail(ok.error());
    return Json(nullptr);
  };
  co_return co_await on_worker(cx, std::move(wait));
}

Task cmd_link_send_status(Ctx&, Sp<SendState> send) {
  Json out = Json::object();
  {
    // One hold for all the fields, so the counters belong to the stage they are shown with.
    std::lock_guard guard(send->mutex);
    out["stage"] = send->stage;
    out["done"] = send->done;
    out["total"] = send->total;
    out["code"] = send->code ? Json(*send->code) : Json(nullptr);
    out["why"] = send->why.empty() ? Json(nullptr) : Json(send->why);
  }
  co_return out;
}

Task cmd_link_send_cancel(Ctx&, Sp<messages::Messenger>, Sp<SendState> send) {
  {
    // Only a hand-over still under way is stopped: one that is done has left (or failed), and
    // saying "cancelled" then would tell the person the chats never went.
    std::lock_guard guard(send->mutex);
    if (stage_running(send->stage)) {
      // cancel is set here, as cmd_link_send stores a new flag in the same locked step that makes
      // the stage a running one.
      send->cancel->store(true);
      send->stage = "cancelled";
    }
  }
  co_return Json(nullptr);
}

Task cmd_storage_state(Ctx& cx) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [root = layout->root(), keys = cx.sv.keys]() -> Answer {
    auto answer = service::api_call(root, keys, "GET", "/vault");
    if (!answer) return fail(answer.error());
    std::optional<chat::ServiceVault> vault;
    json keep;
    // 200 carries a vault, which may still turn out to be one that was left. 404 is no error but
    // means no vault, and the answer goes on with empty values.
    if (answer->status == 200) {
      auto read = vault_of(answer->body);
      if (!read) return fail(read.error());
      vault = *read;
      if (auto k = answer->body.find("keep"); k != answer->body.end() && k->is_object()) keep = *k;
    } else if (answer->status != 404) {
      return fail(not_answered_text(answer->status));
    }
    auto stored = chat::vault_key_read(keys);
    Json out = Json::object();
    out["vault"] = vault.has_value();
    out["key"] = !stored ? "none" : chat::vault_key_matches(*stored, vault) ? "match" : "other";
    std::int64_t step = 0;
    if (auto s = keep.is_object() ? keep.find("step") : keep.end(); keep.is_object() && s != keep.end() &&
                                                                   s->is_number_integer()) {
      const auto v = s->get<std::int64_t>();
      // Only the steps that have a notice text are passed on; a 14 becomes 0.
      if (v == 1 || v == 7 || v == 30) step = v;
    }
    // A vault that was left counts as none although the status was 200, so its keep data is held
    // back: a step of 7 with leftAt set gives keep_step 0 and a null erase_at.
    out["keep_step"] = vault ? step : 0;
    std::optional<std::int64_t> erase_at;
    if (keep.is_object()) {
      if (auto e = keep.find("eraseAt"); e != keep.end() && e->is_string()) erase_at = live::iso_time_ms(e->get<std::string>());
    }
    out["erase_at"] = vault && erase_at ? Json(*erase_at) : Json(nullptr);
    return out;
  };
  co_return co_await on_worker(cx, std::move(job));
}

Task cmd_backup_keep(Ctx& cx) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [root = layout->root(), keys = cx.sv.keys]() -> Answer {
    auto answer = service::api_call(root, keys, "POST", "/vault/keep");
    if (!answer) return fail(answer.error());
    // No vault gets a word of its own, apart from the general refusal below.
    if (answer->status == 404) return fail("no_vault");
    if (answer->status >= 300) return fail("the server did not take it (" + std::to_string(answer->status) + ")");
    return Json(nullptr);
  };
  co_return co_await on_worker(cx, std::move(job));
}

Task cmd_backup_keep_seen(Ctx& cx, nlohmann::json step) {
  std::int64_t value = 0;
  if (step.is_object()) {
    // Anything but an object with an integer step leaves value at 0, which the next test refuses;
    // {"step": "7"} therefore ends in "bad_step".
    if (auto s = step.find("step"); s != step.end() && s->is_number_integer()) value = s->get<std::int64_t>();
  }
  if (value != 1 && value != 7 && value != 30) co_return fail("bad_step");
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [root = layout->root(), keys = cx.sv.keys, value]() -> Answer {
    const json body{{"step", value}};
    auto answer = service::api_call(root, keys, "POST", "/vault/keep/seen", &body);
    if (!answer) return fail(answer.error());
    if (answer->status >= 300) return fail(not_answered_text(answer->status));
    return Json(nullptr);
  };
  co_return co_await on_worker(cx, std::move(job));
}

Task cmd_backup_keep_shown(Ctx& cx, std::optional<std::uint8_t> notice) {
  // A missing notice becomes 0, which has no text, and so ends quietly below.
  const int step = notice ? *notice : 0;
  const std::string english = backup_notice_english(step);
  // Tested before the set is touched, so a call made under duress does not use up the step.
  if (english.empty() || chat::duress_active.load()) co_return Json(nullptr);
  {
    std::lock_guard guard(notices_mutex);
    // insert answers false for a step already in the set. Test and mark are one action under the
    // lock, so two calls for step 7 cannot both go on.
    if (!notices_given.insert(step).second) co_return Json(nullptr);
  }
  // The conditional gives a temporary whose life the reference extends to the end of the function.
  // Without ports it is an empty function, and the English text is used as it stands.
  const auto& text = cx.sv.ports ? cx.sv.ports->link.native_text : std::function<std::string(std::string_view)>();
  desktop::html_escape("Melvok", text ? text(english) : english);
  co_return Json(nullptr);
}

}  // namespace melvok_desktop::link::bodies
