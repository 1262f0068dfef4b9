#pragma once
// The accounts' server-side backups as far as the clients ask about them: per account one
// vault (its id, the id of the key that opens it, and when it was left), or none, and the
// keep state of its erase warning. The service warns before it erases a vault that nobody
// keeps: `step` is how many days are left at the current warning (30, 7 or 1; 0 while no
// warning runs) and `eraseAt` when the vault goes (null while none is planned).
//   GET  /vault                  -> {id, keyId, leftAt, keep: {step, eraseAt}}; 404 "not_found"
//                                   without a vault
//   POST /vault/keep             the person keeps the vault: the warning ends (step 0,
//                                eraseAt null) -> 204; 404 "no_vault"
//   POST /vault/keep/seen {step: 1, 7 or 30}
//                                records that a device showed that step's warning; the
//                                warning itself runs on -> 204; 400 "bad_request" for another
//                                step; 404 "no_vault"
//   POST /_test/vault {userId, id, keyId, leftAt?, key?, keep? {step, eraseAt}} sets the
//                     account's vault (a new vault starts with no warning); `key`, standard
//                     Base64 of 32 bytes, is the vault key the account's phone holds, which a
//                     simulated phone hands over when it links a device (never shown here);
//                     {userId, keep} changes the keep state of the vault there is (404 without);
//                     {userId, none: true} removes it                        -> {}
//                     A given `keep` sends the live frame {type: "vault", keep: {step}} to
//                     every device of the account.
//   GET  /_test/vault?userId=U  -> {vault: {id, keyId, leftAt} | null, keep: {step, eraseAt, seen}}:
//                     `seen` is the last step recorded by POST /vault/keep/seen (0: none)
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http.hpp"
#include "live.hpp"
#include "store.hpp"

namespace melvok_devservice {

class VaultBook {
 public:
  void add_routes(Router& router, Store& store, LiveHub& hub);

  // The vault key {id, key} of the account's vault, when one was given with it.
  std::optional<nlohmann::json> vault_key_of(const std::string& user_id);

 private:
  struct Vault {
    nlohmann::json shown;  // {id, keyId, leftAt}
    std::string key;       // standard Base64 of the vault key; empty when none was given
    int step = 0;
    std::optional<std::string> erase_at;  // RFC 3339
    int seen = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Vault> vaults_;  // user id -> its vault
};

}  // namespace melvok_devservice
