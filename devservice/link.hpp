#pragma once
// Link requests: a device that waits for a session (purpose "link", a computer that is no
// device yet) or for the history (purpose "handover", a new device of an account) posts its
// public key; another device of the account scans the request, approves it (a "link" gets a
// new device of the scanner's account) and answers it with the sealed payload, which the
// waiting side fetches. Requests live in memory for kLinkLifetimeMs on the service's clock.
// Poll tokens are kept only as SHA-256 digests and compared in constant time.
//
//   POST   /link/requests {publicKey (Base64 of kLinkPublicKeySize bytes), name, platform,
//                          purpose: "link" (no bearer) | "handover" (bearer)}
//          -> 201 {id, pollToken ("link" only), expiresAt}; 400 "bad_request"; 401 for a
//             "handover" without a good bearer; 503 "busy" when kLinkRequestsMax are live.
//             A "handover" sends the live frame {type: "link", id, name, platform} to the
//             account's other devices.
//   GET    /link/requests/{id}
//          with the poll token (or the bearer of the device that made a "handover"):
//          -> {state: "waiting" | "scanned" | "answered" | "expired" | "cancelled"}
//          with another account bearer (the scanning device): -> {id, publicKey, name,
//             platform, purpose, state, expiresAt}; a waiting request becomes "scanned";
//             404 for a cancelled request and for a "handover" of another account
//   GET    /link/requests/{id}/payload (poll token or maker's bearer)
//          -> 200 the raw sealed bytes (application/octet-stream); 404 unless answered
//   DELETE /link/requests/{id} (poll token or a bearer of the maker's account) -> 204
//   POST   /link/requests/{id}/approve (account bearer; "link" only)
//          -> 200 {userId, deviceId, accessToken, refreshToken} of a new device of the
//             approver's account with the request's name and platform; 409
//             "already_approved" the second time; 410 "link_expired"
//   POST   /link/requests/{id}/answer (account bearer) raw body of 1 to kLinkPayloadMax bytes
//          -> 204; 409 "already_answered"; 409 "not_approved" (a "link" before its
//             approval); 410 "link_expired"; 413 "too_large"; 400 "bad_request" when empty
// A bearer or poll token that is neither answers 401; an unknown id 404 "not_found".
//
// Test control: POST /_test/link/tamper {id} flips one byte of the answered payload -> {}
// (404 unless answered), to play a service that changes what it relays.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http.hpp"
#include "live.hpp"
#include "store.hpp"

namespace melvok_devservice {

inline constexpr std::int64_t kLinkLifetimeMs = 600'000;
inline constexpr std::size_t kLinkPublicKeySize = 1216;
inline constexpr std::size_t kLinkPayloadMax = 64ull * 1024 * 1024;
inline constexpr std::size_t kLinkRequestsMax = 10'000;
inline constexpr std::size_t kLinkNameMax = 256;      // bytes
inline constexpr std::size_t kLinkPlatformMax = 64;   // bytes

enum class LinkState { waiting, scanned, answered, expired, cancelled };
std::string_view link_state_word(LinkState state);

// Why a link call was refused; `link_refusal_answer` gives its HTTP answer.
enum class LinkRefusal { bad_request, not_found, expired, already_approved, not_approved, already_answered, too_large, busy };
Response link_refusal_answer(LinkRefusal refusal);

template <class T>
using LinkResult = std::variant<T, LinkRefusal>;

// What a new request holds; `public_key` is the standard Base64 text as posted.
struct LinkAsk {
  std::string public_key;
  std::string name;
  std::string platform;
  std::string purpose;  // "link" or "handover"
};

struct LinkCreated {
  std::string id;
  std::string poll_token;  // empty for a "handover"
  std::int64_t expires_at = 0;
};

// The new device that an approval registered, with its first tokens.
struct LinkApproved {
  Device device;
  Tokens tokens;
};

// A request as the scanning device sees it.
struct LinkView {
  std::string id;
  std::string public_key;
  std::string name;
  std::string platform;
  std::string purpose;
  LinkState state = LinkState::waiting;
  std::int64_t expires_at = 0;
};

struct LinkRequest {
  LinkAsk ask;
  std::string poll_digest;      // SHA-256 hex of the poll token; empty for a "handover"
  std::string owner_user_id;    // the maker's account ("handover" only)
  std::string owner_device_id;  // the maker's device ("handover" only)
  std::string approver_user_id;  // the account that approved a "link"
  LinkState state = LinkState::waiting;  // as stored; `expired` is worked out from the clock
  std::int64_t expires_at = 0;
  std::string payload;  // the raw sealed bytes once answered
};

class LinkBook {
 public:
  LinkBook(Store& store, LiveHub& hub) : store_(store), hub_(hub) {}
  LinkBook(const LinkBook&) = delete;
  LinkBook& operator=(const LinkBook&) = delete;

  void add_routes(Router& router);

 private:
  friend LinkResult<LinkCreated> link_request_create(LinkBook&, const LinkAsk&, const std::optional<Device>&);
  friend std::optional<LinkState> link_request_state(LinkBook&, const std::string&);
  friend LinkResult<LinkView> link_request_get(LinkBook&, const std::string&, const Device&);
  friend LinkResult<LinkApproved> link_request_approve(LinkBook&, const std::string&, const Device&);
  friend std::optional<LinkRefusal> link_request_answer(LinkBook&, const std::string&, const Device&, std::string);
  friend LinkResult<std::string> link_request_payload(LinkBook&, const std::string&);
  friend bool link_request_cancel(LinkBook&, const std::string&);
  friend bool link_request_tamper(LinkBook&, const std::string&);

  // Under `mutex_`: the request, with its state as of now; none when unknown.
  LinkRequest* find_locked(const std::string& id);
  void purge_locked(std::int64_t now);

  Store& store_;
  LiveHub& hub_;
  std::mutex mutex_;
  std::map<std::string, LinkRequest> requests_;
};

// ---- the calls behind the routes, for the service's own simulated devices too ----

// A new request; `owner` is the maker's device for a "handover" (required then, ignored for a
// "link"). Checks the ask as POST /link/requests does. A "handover" sends the "link" frame.
LinkResult<LinkCreated> link_request_create(LinkBook& book, const LinkAsk& ask, const std::optional<Device>& owner);
// The state as the waiting side polls it; none for an unknown id.
std::optional<LinkState> link_request_state(LinkBook& book, const std::string& id);
// The scan by `scanner`: the request's view; a waiting request becomes "scanned". not_found
// for a cancelled request and for a "handover" of another account.
LinkResult<LinkView> link_request_get(LinkBook& book, const std::string& id, const Device& scanner);
// Approves a "link" as `approver`: a new device of the approver's account with the request's
// name and platform.
LinkResult<LinkApproved> link_request_approve(LinkBook& book, const std::string& id, const Device& approver);
// Answers with the raw sealed payload; none when taken.
std::optional<LinkRefusal> link_request_answer(LinkBook& book, const std::string& id, const Device& by, std::string payload);
// The answered payload; not_found until answered, after expiry and once cancelled.
LinkResult<std::string> link_request_payload(LinkBook& book, const std::string& id);
// Cancels (drops any payload); false for an unknown id.
bool link_request_cancel(LinkBook& book, const std::string& id);
// Flips one byte of the answered payload; false unless answered.
bool link_request_tamper(LinkBook& book, const std::string& id);

}  // namespace melvok_devservice
