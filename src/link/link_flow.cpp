/*
 * Talks to the server about link requests and turns a received payload into a linked computer.
 * link_call carries the requests for making and dropping a link request and for uploading key
 * packages, and leaves the HTTP status to its callers. link_confirm_steps writes the storage key,
 * crypto store, history, vault key and session in a fixed order; Written remembers what was
 * written so that a fatal failure can take it back. On the side that gives the history away,
 * link_describe_run checks a scanned link against the server's record, and lock_prove_first builds
 * the check of the lock code.
 */
#include "link/link_flow.hpp"

#include <sodium.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "chat/chat_list.hpp"
#include "chat/own_sync/vault_key.hpp"
#include "live/text.hpp"
#include "lock/lock_attempt.hpp"
#include "melvok-crypto/lib/crypto.hpp"
#include "messages/sealed_store.hpp"
#include "service/rest.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::link {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The history keys that belong to the sync of the device that kept the history.
constexpr std::string_view kSyncKeys[] = {"reconcileTodo", "snapshotOwed",   "snapshotTries", "snapshotNextAt",
                                          "snapshotWaits", "snapshotSince", "kpFull",        "outbox"};

// What the steps wrote, removed again when a later step fails.
struct Written {
  // Both references must outlive this object; it lives only inside link_confirm_steps.
  const ConfirmParts& parts;
  messages::MessengerLock& held;
  bool key = false;
  bool core = false;
  bool history = false;
  bool vault = false;

  // Drops the state in memory first, then removes only what the flags mark. Failures here are
  // ignored, so the caller still reports the error that started the undo. The session needs no
  // flag: it is the last thing stored, and nothing after it can fail.
  void undo() {
    held.crypto().reset();
    held.messenger().history.forget();
    std::error_code ec;
    if (history) fs::remove(parts.layout.history(), ec);
    if (core) fs::remove_all(parts.layout.core(), ec);
    if (vault) (void)parts.keys.del(parts.keys.context, kEntryVaultKey);
    if (key) (void)parts.keys.del(parts.keys.context, kEntryStorageKey);
  }
};

}  // namespace

std::string no_connection_text(std::string_view why) { return "no connection to the server: " + std::string(why); }
std::string not_answered_text(std::uint16_t status) {
  return "the server did not answer (" + std::to_string(status) + ")";
}

// An error means that the request got no answer; an answer with a status such as 404 or 500 still
// counts as a result, and each caller judges it.
Result<service::HttpAnswer> link_call(const LinkCall& call) {
  service::HttpRequest request;
  request.method = call.method;
  request.url = service::api_base() + call.path;
  request.headers.push_back({"user-agent", service::user_agent()});
  // Making a request sends no token, dropping one sends its poll token, and the key package upload
  // sends the session's access token.
  if (call.bearer) request.headers.push_back({"authorization", "Bearer " + *call.bearer});
  if (call.body) {
    request.headers.push_back({"content-type", call.content_type});
    request.body = call.body;
  }
  request.body_limit = call.body_limit;
  request.time_limit = call.time_limit;
  request.upload_progress = call.upload_progress;
  return service::api_agent()->send(request);
}

Result<RequestMade> link_request_make(std::string_view public_key_base64, std::string_view name) {
  LinkCall call;
  call.method = "POST";
  call.path = "/link/requests";
  call.body = service::api_json_text(
      json{{"publicKey", public_key_base64}, {"name", name}, {"platform", "linux"}, {"purpose", "link"}});
  auto answer = link_call(call);
  if (!answer) return fail(no_connection_text(answer.error()));
  // An answer that arrives but cannot be used gets the same text as a bad status, so a malformed
  // body with status 200 reads "the server did not answer (200)".
  if (answer->status != 201 && answer->status != 200) return fail(not_answered_text(answer->status));
  auto body = service::api_answer(*answer);
  if (!body || !body->is_object()) return fail(not_answered_text(answer->status));
  auto id = body->find("id");
  auto token = body->find("pollToken");
  auto expires = body->find("expiresAt");
  // The id later becomes part of a URL path and the token part of a header, hence the UUID and
  // header checks. The order matters: each end() test must come before the iterator is used.
  if (id == body->end() || !id->is_string() || !live::uuid_check(id->get<std::string>()) || token == body->end() ||
      !token->is_string() || token->get<std::string>().empty() || !live::header_value_ok(token->get<std::string>()) ||
      expires == body->end() || !expires->is_string()) {
    return fail(not_answered_text(answer->status));
  }
  auto at = live::iso_time_ms(expires->get<std::string>());
  if (!at) return fail(not_answered_text(answer->status));
  return RequestMade{id->get<std::string>(), token->get<std::string>(), *at};
}

// Best effort: the outcome is dropped, so a caller cannot tell whether the server removed the
// request.
void link_request_drop(const std::string& id, const std::string& poll_token) {
  LinkCall call;
  call.method = "DELETE";
  call.path = "/link/requests/" + id;
  call.bearer = poll_token;
  (void)link_call(call);
}

// The last package in the list is sent as the last resort and the others as ordinary ones: six
// packages give five in keyPackages and the sixth in lastResort. A single package gives an empty
// list and a last resort; no packages means success without a call.
Status key_packages_upload(const service::Session& session, const std::vector<Bytes>& packages) {
  if (packages.empty()) return {};
  json list = json::array();
  for (std::size_t i = 0; i + 1 < packages.size(); ++i) list.push_back(base64_text(packages[i]));
  LinkCall call;
  call.method = "POST";
  call.path = "/mls/key-packages";
  call.bearer = session.access_token;
  call.body = service::api_json_text(json{{"keyPackages", std::move(list)}, {"lastResort", base64_text(packages.back())}});
  auto answer = link_call(call);
  if (!answer) return fail(no_connection_text(answer.error()));
  if (answer->status >= 300) return fail(not_answered_text(answer->status));
  return {};
}

// Makes a history from another device fit for this one: drops that device's sync state and queues
// each known conversation for reconciling. Conversations a and b with joined keys b and c give the
// list a, b, c. Anything that is not an object becomes an empty one first, since erasing by key
// needs an object.
void handover_history_tidy(chat::History& history) {
  if (!history.is_object()) history = json::object();
  for (auto key : kSyncKeys) history.erase(std::string(key));
  json todo = json::array();
  std::set<std::string> seen;
  auto add = [&](const std::string& id) {
    if (!id.empty() && seen.insert(id).second) todo.push_back(id);
  };
  if (auto it = history.find("conversations"); it != history.end() && it->is_array()) {
    for (const auto& record : *it) {
      if (!record.is_object()) continue;
      if (auto id = record.find("id"); id != record.end() && id->is_string()) add(id->get<std::string>());
    }
  }
  // Here the ids are the keys of the object; the entries themselves are not looked at.
  if (auto it = history.find("joined"); it != history.end() && it->is_object()) {
    for (const auto& [id, entry] : it->items()) add(id);
  }
  history["reconcileTodo"] = std::move(todo);
}

// An error means the computer was not linked. Success with a text means it is linked but the vault
// key was not kept, and the text says why; success without one means that all went in or no vault
// key came. The messenger must stay locked by the caller throughout.
Result<std::optional<std::string>> link_confirm_steps(messages::MessengerLock& held, const ConfirmParts& parts,
                                                      const LinkPayload& payload) {
  const auto& keys = parts.keys;
  auto stored = service::session_load(keys);
  if (!stored) return fail(stored.error());
  // Checked before anything is changed, so an existing link stays untouched.
  if (*stored) return fail("already_linked");

  // The identity must be the account's whose session came with it.
  auto inspected = melvok_crypto::identity_inspect(payload.identity);
  if (!inspected) return fail(melvok_crypto::crypto_error_text(inspected.error()));
  // Still ahead of the reset below, so a refused payload leaves both memory and disk as they were.
  if (inspected->user_id != payload.session.user_id) return fail("link_refused");

  // Whatever an earlier link left in memory goes first.
  messages::messenger_reset(held);

  // From here on, each fatal failure has to leave through undo_with; a plain fail would leave the
  // written parts behind.
  Written written{parts, held};
  auto undo_with = [&](std::string text) -> Result<std::optional<std::string>> {
    written.undo();
    return fail(std::move(text));
  };

  auto step = [&](int n) {
    if (parts.at_step) parts.at_step(n);
  };

  // A storage key of this computer's own; it never comes from the phone.
  step(2);
  messages::StorageKey key(messages::kStorageKeyBytes);
  randombytes_buf(key.data(), key.size());
  std::string key_text = messages::storage_key_text(key);
  auto set_key = keys.set(keys.context, kEntryStorageKey, key_text);
  // Wiped before the result is looked at, so the text form of the key is cleared on failure too.
  melvok_crypto::primitives::secure_zero(key_text.data(), key_text.size());
  if (!set_key) return undo_with(set_key.error());
  // Set only after the write succeeded, unlike the core and history flags, which are set before
  // theirs.
  written.key = true;

  step(3);
  std::error_code ec;
  // Data of an earlier link belongs to another storage key and cannot be carried on with the fresh
  // one. A path that does not exist is no error for either removal, so a first link passes.
  fs::remove_all(parts.layout.core(), ec);
  if (ec) return undo_with("the old crypto store could not be removed: " + ec.message());
  fs::remove(parts.layout.history(), ec);
  if (ec) return undo_with("the old history could not be removed: " + ec.message());

  step(4);
  melvok_crypto::StoreOpenOptions options;
  options.user_id = payload.session.user_id;
  options.device_id = payload.session.device_id;
  // Set before opening, because a failed open may already have created part of the directory.
  written.core = true;
  auto opened = melvok_crypto::crypto_store_open(parts.layout.core(), key, std::move(options));
  if (!opened) return undo_with(melvok_crypto::crypto_error_text(opened.error()));
  melvok_crypto::CryptoHandle crypto = *opened;

  step(5);
  if (auto imported = melvok_crypto::identity_import(crypto, payload.identity); !imported) {
    return undo_with(melvok_crypto::crypto_error_text(imported.error()));
  }
  // Confirms that the store now holds the very identity inspected at the start, whose user id was
  // compared with the session's.
  if (melvok_crypto::identity_fingerprint(crypto) != inspected->fingerprint) return undo_with("link_refused");

  // Key packages: the first round tops the stock up when these do not get there.
  step(6);
  // Neither a failure to make the packages nor one to upload them stops the linking. The session
  // is passed along from the payload because it is not stored yet.
  if (auto packages = melvok_crypto::key_packages_make(crypto, 5, true); packages && parts.upload) {
    (void)parts.upload(payload.session, *packages);
  }

  step(7);
  // A copy, since the payload is const and the tidying edits in place.
  chat::History history = payload.history;
  handover_history_tidy(history);
  written.history = true;
  if (auto saved = messages::history_save(parts.layout, keys, history, held.messenger().history); !saved) {
    return undo_with(saved.error());
  }

  step(8);
  // A vault key that cannot be read or stored does not undo the link; its error travels back as
  // the successful result's text.
  std::optional<std::string> vault_error;
  if (payload.vault) {
    auto vault = chat::vault_key_parse(*payload.vault);
    if (!vault) {
      vault_error = "not a vault key";
    } else {
      // Must be read before the store below replaces the entry: undo deletes the vault key only if
      // there was none before this run.
      auto had = chat::vault_key_read(keys);
      if (auto put = chat::vault_key_store(keys, *vault); !put) {
        vault_error = put.error();
      } else {
        written.vault = !had;
      }
      melvok_crypto::primitives::secure_zero(vault->key.data(), vault->key.size());
    }
  }

  // The session goes last because its presence is what makes the first check answer
  // already_linked. Stored earlier, it could mark a half-written computer as linked after a crash.
  step(9);
  std::string session_text = service::session_to_json(payload.session);
  auto put_session = keys.set(keys.context, kEntrySession, session_text);
  melvok_crypto::primitives::secure_zero(session_text.data(), session_text.size());
  if (!put_session) return undo_with(put_session.error());

  step(10);
  // The messenger gets the handle only once everything is stored, so it does not work with a store
  // that might still be undone.
  held.crypto() = crypto;
  return vault_error;
}

// Reads the link, fetches its request and answers what to show about the other device. The secret
// is optional and is written only on success; on any failure the caller's buffer stays as it was.
Result<Described> link_describe_run(const fs::path& data_dir, const service::KeyStore& keys, std::string_view uri,
                                    SecretBytes* secret) {
  auto read = link_uri_read(uri);
  if (!read) return fail(std::string(kNotALink));
  auto answer = service::api_call(data_dir, keys, "GET", "/link/requests/" + read->id);
  if (!answer) return fail(answer.error());
  if (answer->status == 404) return fail("link_gone");
  if (answer->status != 200 || !answer->body.is_object()) return fail(not_answered_text(answer->status));
  const json& body = answer->body;
  auto text_of = [&](std::string_view k) -> std::optional<std::string> {
    auto it = body.find(k);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto key_text = text_of("publicKey");
  auto key = key_text ? base64_read(*key_text) : std::nullopt;
  if (!key) return fail("link_refused");
  auto digest = melvok_crypto::link_hash(*key);
  // The key comes from the server, the commitment from the link itself. Requiring the key's hash
  // to match means that a key exchanged on the way is refused.
  if (!digest || !melvok_crypto::primitives::ct_equal(*digest, read->commitment)) return fail("link_refused");
  // Only requests for a handover are accepted; one made by link_request_make carries the purpose
  // "link" and is answered as not a link.
  if (text_of("purpose") != std::optional<std::string>("handover")) return fail(std::string(kNotALink));
  auto state = text_of("state");
  if (state != std::optional<std::string>("waiting") && state != std::optional<std::string>("scanned")) {
    return fail("link_gone");
  }
  Described out;
  out.id = read->id;
  out.public_key = Bytes(key->begin(), key->end());
  out.name = live::name_tidy(text_of("name").value_or(""));
  out.platform = live::platform_word(text_of("platform").value_or(""));
  // An expiry that cannot be parsed becomes 0, and a missing one keeps the default of Described;
  // neither refuses the link, unlike in link_request_make.
  if (auto at = text_of("expiresAt")) out.expires_at = live::iso_time_ms(*at).value_or(0);
  if (secret) *secret = std::move(read->secret);
  return out;
}

LockProve lock_prove_first(std::function<std::shared_ptr<lock::Lock>()> lock_of, service::KeyStore keys,
                           std::function<std::string(std::string_view)> native_text) {
  // The lock is looked up at each proof and not when the function is built, so the state current
  // at that moment counts.
  return [lock_of = std::move(lock_of), keys = std::move(keys),
          native_text = std::move(native_text)](const std::string& code) -> Status {
    // Comes before the code is looked at, so under duress even the right code does not release the
    // history.
    if (chat::duress_active.load()) return fail("duress");
    auto lock = lock_of ? lock_of() : nullptr;
    // Without a lock state there is no lock: the history leaves only with the lock's code.
    if (!lock) return fail("lock_needed");
    const std::string english = "unlock Melvok";
    return lock::lock_prove(*lock, keys, code, native_text ? native_text(english) : english);
  };
}

}  // namespace melvok_desktop::link
