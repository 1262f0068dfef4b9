#pragma once
// The accounts' server-side backups as far as the clients ask about them: per account one
// vault (its id, the id of the key that opens it, and when it was left), or none.
//   GET  /vault                  -> {id, keyId, leftAt}; 404 "not_found" without a vault
//   POST /_test/vault {userId, id, keyId, leftAt?} sets the account's vault;
//                     {userId, none: true} removes it                        -> {}
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "http.hpp"
#include "store.hpp"

namespace melvok_devservice {

class VaultBook {
 public:
  void add_routes(Router& router, Store& store);

 private:
  std::mutex mutex_;
  std::map<std::string, nlohmann::json> vaults_;  // user id -> {id, keyId, leftAt}
};

}  // namespace melvok_devservice
