/*
 * Makes the sync round's lookups at the service and limits how often two of them repeat.
 * identities_refresh and user_fetch_unknown claim a person in their ask memory before sending, and
 * a refused claim means no request. sender_key_confirmed builds on the refresh, while user_fetch
 * uses no memory and is bounded by its `limit` alone. Requests run one after another on the
 * calling thread.
 */
#include "messages/sync/lookups.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>

#include "base/clock.hpp"
#include "chat/names.hpp"
#include "chat/people.hpp"
#include "chat/records.hpp"
#include "live/text.hpp"
#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "messages/base64.hpp"
#include "messages/path_segment.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;
namespace mc = melvok_crypto;

namespace {


bool held_key_matches(const mc::CryptoHandle& crypto, const mc::MemberIdentity& sender) {
  const auto key = mc::identity_key_of(crypto, sender.user_id);
  // No held key gives false, the same as a key with another fingerprint.
  return key && mc::fingerprint(*key) == sender.fingerprint;
}

}  // namespace

// An ask noted at 0 still blocks at 59,999 ms and is dropped at 60,000. A refused claim does not
// renew the old time, so repeated calls cannot push the next ask further away.
bool IdentityAsks::claim(const std::string& user_id, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  std::erase_if(asks_, [&](const auto& ask) { return now_ms - ask.second >= kIdentityAskMs; });
  if (std::any_of(asks_.begin(), asks_.end(), [&](const auto& ask) { return ask.first == user_id; })) return false;
  asks_.emplace_back(user_id, now_ms);
  return true;
}

void IdentityAsks::clear() {
  std::lock_guard lock(mutex_);
  asks_.clear();
}

bool NameAsks::claim(const std::string& user_id, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  std::erase_if(asks_, [&](const auto& ask) { return now_ms - ask.second >= kNameAskMs; });
  // The old asks are gone by now, so the size counts only people asked within the window; once 500
  // are held, a new person waits until one expires.
  if (asks_.count(user_id) != 0 || asks_.size() >= kNameAsksMax) return false;
  asks_.emplace(user_id, now_ms);
  return true;
}

void NameAsks::clear() {
  std::lock_guard lock(mutex_);
  asks_.clear();
}

service::HttpRequest envelopes_request(const std::string& access_token) {
  return service::api_request("GET", "/envelopes", access_token, nullptr);
}

void identities_refresh(const ApiCtx& ctx, const mc::CryptoHandle& crypto, IdentityAsks& asks) {
  for (const std::string& user : mc::pins_held_ids(crypto)) {
    // The claim comes before the request, and the lock is released again when it returns, so a
    // slow answer does not block other users of the memory.
    if (!asks.claim(user, clock().wall_ms())) continue;
    auto segment = path_segment(user);
    if (!segment) continue;
    auto answer = service::api_call(ctx.data_dir, ctx.keys, "GET", "/users/" + *segment + "/identity");
    if (!answer || answer->status != 200) continue;
    const std::string* published = chat::text_at(answer->body, "uikPub");
    if (published == nullptr) continue;
    auto key = base64_strict(*published);
    // A key of the wrong length is dropped here and never reaches the crypto state.
    if (!key || key->size() != mc::kIdentityKeySize) continue;
    (void)mc::identity_key_published(crypto, user, *key);
  }
}

bool sender_key_confirmed(const ApiCtx& ctx, const mc::CryptoHandle& crypto, IdentityAsks& asks,
                          const mc::MemberIdentity& sender) {
  if (held_key_matches(crypto, sender)) return true;
  // This asks about every person with a held-back key, not just the sender. If all were asked
  // within the last minute, nothing is sent and the second comparison reads the state as it
  // stands.
  identities_refresh(ctx, crypto, asks);
  return held_key_matches(crypto, sender);
}

bool user_fetch_unknown(const ApiCtx& ctx, NameAsks& asks, chat::History& history, std::string_view user_id) {
  if (!live::uuid_check(user_id)) return false;
  if (!chat::user_name_by_id(history, user_id).empty()) return false;
  const std::string id(user_id);
  // The claim follows the two local checks, so bad ids and people already named do not use up any
  // of the limited places.
  if (!asks.claim(id, clock().steady_ms())) return false;
  auto segment = path_segment(id);
  if (!segment) return false;
  auto answer = service::api_call(ctx.data_dir, ctx.keys, "GET", "/users/" + *segment);
  if (!answer || answer->status != 200 || !answer->body.is_object()) return false;
  const chat::UserNames names = chat::user_names_from(answer->body);
  chat::user_entry_fill(history, id, names.shown, names.username);
  // True follows any 200 answer with an object, even if the names read from it are empty.
  return true;
}

std::vector<std::pair<std::string, nlohmann::json>> user_fetch(const DataLayout& layout, const service::KeyStore& keys,
                                                                 const std::vector<std::string>& ids, std::size_t limit) {
  std::vector<std::pair<std::string, nlohmann::json>> fetched;
  std::size_t taken = 0;
  for (const std::string& id : ids) {
    if (taken >= limit) break;
    // Counting comes before the checks: with a limit of 2 and the ids (bad, A, B), only A is
    // requested and B is not reached. An id listed twice is asked for twice.
    ++taken;
    if (!live::uuid_check(id)) continue;
    auto segment = path_segment(id);
    if (!segment) continue;
    auto answer = service::api_call(layout.root(), keys, "GET", "/users/" + *segment);
    if (!answer || answer->status != 200 || !answer->body.is_object()) continue;
    fetched.emplace_back(id, std::move(answer->body));
  }
  return fetched;
}

}  // namespace melvok_desktop::messages
