#pragma once
// What the envelope processing asks the service while it files a batch: the waiting
// envelopes, the current identity keys of people whose key this device holds back, and the
// names of senders the history does not know. The last two are paced by memories that the
// program keeps for its life (never saved), so a busy sync does not ask about the same person
// again and again; each memory is locked only for its check and update, never across a
// request.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/data_layout.hpp"
#include "chat/history.hpp"
#include "melvok-crypto/lib/groups/device_cert.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/posting.hpp"
#include "service/http_client.hpp"

namespace melvok_desktop::messages {

// A person's identity key is asked for at most once in this many wall-clock ms.
inline constexpr std::int64_t kIdentityAskMs = 60'000;
// A person's name is asked for at most once in this many steady ms, and at most this many
// people within that time.
inline constexpr std::int64_t kNameAskMs = 600'000;
inline constexpr std::size_t kNameAsksMax = 500;

// The identity asks: (user id, wall-clock ms of the ask).
class IdentityAsks {
 public:
  // Drops the asks that are kIdentityAskMs old or older; then false when `user_id` was asked
  // since, else notes the ask at `now_ms` and gives true.
  bool claim(const std::string& user_id, std::int64_t now_ms);
  void clear();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::int64_t>> asks_;
};

// The name asks: user id -> steady ms of the ask.
class NameAsks {
 public:
  // Drops the asks that are kNameAskMs old or older; then false when `user_id` was asked
  // since or kNameAsksMax people were, else notes the ask at `now_ms` and gives true.
  bool claim(const std::string& user_id, std::int64_t now_ms);
  void clear();

 private:
  std::mutex mutex_;
  std::map<std::string, std::int64_t, std::less<>> asks_;
};

struct LookupMemory {
  IdentityAsks identities;
  NameAsks names;
  void clear() {
    identities.clear();
    names.clear();
  }
};

// GET /envelopes with the user agent and the bearer `access_token`, for `api_send`.
service::HttpRequest envelopes_request(const std::string& access_token);

// For each person whose pin holds a key other than the accepted one (in the crypto state's
// order), at most once a kIdentityAskMs: GET /users/{id}/identity, and when its `uikPub` is
// standard Base64 of exactly 32 bytes, hands it to the crypto state as the key the service
// publishes (the state decides what becomes of it). Failed requests and unreadable answers
// are passed over; a failed ask still counts.
void identities_refresh(const ApiCtx& ctx, const melvok_crypto::CryptoHandle& crypto, IdentityAsks& asks);

// Whether the identity key the message's sender carries (its credential's fingerprint) is the
// one the crypto state holds for that user (the own key for the own account, else the pin),
// comparing once more after one `identities_refresh` when it is not. A user the state holds no
// key for is never confirmed: what the service publishes reaches this check only through the
// crypto state.
bool sender_key_confirmed(const ApiCtx& ctx, const melvok_crypto::CryptoHandle& crypto, IdentityAsks& asks,
                          const melvok_crypto::MemberIdentity& sender);

// Fills the person's `users` entry with the names the service gives (GET /users/{id}) when the
// history has no name for them: true when it did, which the caller takes for a change of the
// history. False without asking for an id that is not a UUID text, a person with a name, or
// one the name asks hold back; false too when the service does not answer 200 with an object.
bool user_fetch_unknown(const ApiCtx& ctx, NameAsks& asks, chat::History& history, std::string_view user_id);

// GET /users/{id} for the ids in order while fewer than `limit` have been taken; every id
// taken counts, whatever its request gives. A 200 answer that is a JSON object gives
// (id, record); an id that is no UUID text, a failed request or another status gives nothing.
std::vector<std::pair<std::string, nlohmann::json>> user_fetch(const DataLayout& layout, const service::KeyStore& keys,
                                                                 const std::vector<std::string>& ids, std::size_t limit);

}  // namespace melvok_desktop::messages
