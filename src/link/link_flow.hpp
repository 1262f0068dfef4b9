#pragma once
// The work behind the linking commands: the link requests on the service, the completion of
// linking (`link_confirm_steps`), the hand-over of the history to a new own device and the
// first form of the person's proof before the history leaves.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "link/link_text.hpp"
#include "messages/messenger.hpp"
#include "service/http_client.hpp"
#include "service/key_store.hpp"
#include "service/session.hpp"

namespace melvok_desktop::lock {
struct Lock;
}

namespace melvok_desktop::link {

// The texts of the service's failures.
std::string no_connection_text(std::string_view why);          // "no connection to the server: ..."
std::string not_answered_text(std::uint16_t status);           // "the server did not answer (n)"

// One request to the service under the API base, outside any session: `bearer` (a poll
// token or an access token) goes into the authorization header when given, `body` is sent
// with `content_type`. The error is the transport's text.
struct LinkCall {
  std::string method = "GET";
  std::string path;
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  std::string content_type = "application/json";
  std::size_t body_limit = service::kAnswerLimit;
  std::optional<std::chrono::milliseconds> time_limit;
  std::function<bool(std::uint64_t sent, std::uint64_t total)> upload_progress;
};
Result<service::HttpAnswer> link_call(const LinkCall& call);

// The service's answer to POST /link/requests.
struct RequestMade {
  std::string id;
  std::string poll_token;
  std::int64_t expires_at = 0;
};
Result<RequestMade> link_request_make(std::string_view public_key_base64, std::string_view name);
// DELETE of a request with its poll token; best effort.
void link_request_drop(const std::string& id, const std::string& poll_token);

// Uploads this device's key packages (the last one the last-resort package) with the
// session's access token; the error is a transport text or the status.
Status key_packages_upload(const service::Session& session, const std::vector<Bytes>& packages);

// What `link_confirm_steps` writes with, and where the key packages go.
struct ConfirmParts {
  DataLayout layout;
  service::KeyStore keys;
  std::function<Status(const service::Session& session, const std::vector<Bytes>& packages)> upload;
  // Told the number of each writing step before it starts (2 the storage key, 3 the leftovers'
  // removal, 4 the crypto store, 5 the identity, 6 the key packages, 7 the history, 8 the
  // vault key, 9 the session) and 10 once all are written; none in the program. The crash
  // tests stop a linking process there.
  std::function<void(int step)> at_step;
};

// Completes linking with an opened payload, under the history lock held by the caller: the
// identity checked, a new storage key, a fresh crypto store with the payload's identity, key
// packages (their upload may fail), the handed-over history, the vault key, and the session
// last. A failure removes what these steps wrote and is answered; on success the crypto
// handle is kept in the Messenger and the answer is the vault key's error text, if any.
Result<std::optional<std::string>> link_confirm_steps(messages::MessengerLock& held, const ConfirmParts& parts,
                                                      const LinkPayload& payload);

// The history keys of the sync's own bookkeeping that a handed-over history loses, and the
// chat ids it is then reconciled for.
void handover_history_tidy(chat::History& history);

// What a scanning device learns of a request (`link_describe`).
struct Described {
  std::string id;
  Bytes public_key;
  std::string name;      // tidied
  std::string platform;  // the platform word
  std::int64_t expires_at = 0;
};
// Reads a QR text, fetches its request with the account's bearer and checks it: the public
// key against the QR's commitment ("link_refused"), a "handover" request ("not_a_link"), still
// waiting or scanned ("link_gone"). `secret` receives the QR's secret.
Result<Described> link_describe_run(const std::filesystem::path& data_dir, const service::KeyStore& keys,
                                    std::string_view uri, SecretBytes* secret = nullptr);

// The person's proof before the history leaves: success or a refusal word.
using LockProve = std::function<Status(const std::string& code)>;
// The proof as this desktop gives it, over the lock state `lock` gives (`lock::lock_prove`):
// "duress" while the duress view is on, "lock" while the program is locked, "lock_needed"
// while the app lock is off or there is no lock state, "lock_refused" without a code or with a
// wrong one, the wait text while wrong codes are throttled; a right lock code proves.
// `native_text` translates the system authentication's prompt.
LockProve lock_prove_first(std::function<std::shared_ptr<lock::Lock>()> lock, service::KeyStore keys = {},
                           std::function<std::string(std::string_view)> native_text = {});

}  // namespace melvok_desktop::link
