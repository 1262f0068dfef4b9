#pragma once
// The key store as the service connection reaches it: the context (the key store's service
// name) together with its three operations, handed in by the caller so that this code never
// names the backend. Tests hand in an in-memory store.
#include <string>

#include "base/secrets.hpp"

namespace melvok_desktop::service {

struct KeyStore {
  std::string context;
  SecretGet get;
  SecretSet set;
  SecretDelete del;
};

}  // namespace melvok_desktop::service
