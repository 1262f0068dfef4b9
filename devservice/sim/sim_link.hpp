#pragma once
// Linking with the simulated devices, both ways, under "/_test/sim/" (loopback only):
//
//   POST /_test/sim/{device}/scan {qr, fault?}
//        the device acts as the phone that scans the QR of a computer waiting to be linked:
//        it reads the QR text, fetches the request as its account (the request becomes
//        "scanned"), checks SHA-256 of the request's public key against the QR's commitment,
//        approves it (a new device of its account), seals the link payload (the new device's
//        session, its identity export, the account's vault key when the service was given
//        one, its History, its own name and platform) to the request's key with the QR's
//        secret and answers it.
//        -> 200 {digits, requestId}: the six digits the phone shows
//        -> 400 {code: "not_a_link"} for a text that is no link QR; 404 {code: "link_gone"}
//           for an unknown or cancelled request; 409 {code: "link_gone"} for one that is no
//           longer waiting; 409 {code: "not_a_link"} for a hand-over request; 409 {code:
//           "link_refused"} when the public key does not match the commitment; the link
//           refusals of approve and answer with their own status and code.
//        `fault` plays a phone or a service that goes wrong:
//          "wrong_secret"   sealed with another random secret (the digits are the ones that
//                           secret gives);
//          "tamper"         one byte of the stored sealed payload changed after answering;
//          "other_identity" the identity export of another, freshly made account;
//          "late"           the service's clock moved past the request's life before the
//                           answer (answers 410 {code: "link_expired"}).
//   POST /_test/sim/{device}/handover {name?, platform?}
//        the device acts as a newly linked device that waits for the chats: fresh link keys,
//        a "handover" request of its own (the service sends the "link" frame to the account's
//        other devices); an earlier hand-over request of the device is cancelled.
//        -> 200 {qr, requestId}; 400 "bad_request" for a name or platform the service refuses
//   GET  /_test/sim/{device}/handover
//        -> {state}: the request's state while nothing was answered ("waiting", "scanned",
//           "expired", "cancelled"); once answered, what opening it gave: {state: "opened",
//           history, digits} when the payload opened with the device's key and secret and is
//           a hand-over of the device's own account, else {state: "refused", why}
//        -> 404 {code: "not_found"} for a device without a hand-over request
// An unknown device answers 404 {code: "not_found"}, a malformed body 400 "bad_request".
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../http.hpp"
#include "../link.hpp"
#include "../vault.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "sim.hpp"

namespace melvok_devservice::sim {

class SimLinks {
 public:
  SimLinks(SimWorld& world, LinkBook& links, VaultBook& vaults) : world_(world), links_(links), vaults_(vaults) {}
  SimLinks(const SimLinks&) = delete;
  SimLinks& operator=(const SimLinks&) = delete;

  void add_routes(Router& router);

 private:
  // A hand-over request a simulated device waits on, with its link keys.
  struct Waiting {
    std::string request_id;
    melvok_crypto::primitives::SecretBytes private_key;
    melvok_crypto::primitives::Bytes public_key;
    melvok_crypto::primitives::SecretBytes secret;
    std::optional<nlohmann::json> outcome;  // what opening the answer gave, once answered
  };

  Response scan(const std::string& device_id, const std::string& qr, const std::string& fault);
  Response handover_make(const std::string& device_id, const std::optional<std::string>& name,
                         const std::optional<std::string>& platform);
  Response handover_look(const std::string& device_id);

  SimWorld& world_;
  LinkBook& links_;
  VaultBook& vaults_;
  std::mutex mutex_;
  std::map<std::string, Waiting> waiting_;  // device id -> its hand-over request
};

}  // namespace melvok_devservice::sim
