#pragma once
// The key store as the service connection reaches it: the context (the key store's service
// name) together with its operations, handed in by the caller so that this code never names the
// backend. Tests hand in an in-memory store. The byte pair is for entries that hold raw bytes
// (zero bytes, no UTF-8); a store without it leaves those entries unreadable.
#include <functional>
#include <optional>
#include <string>

#include "base/secrets.hpp"

namespace melvok_desktop::service {

// (context, entry) -> the raw bytes, none for a missing entry, or the key store's error text.
using SecretGetBytes =
    std::function<Result<std::optional<std::string>>(const std::string& context, const std::string& entry)>;
// (context, entry, bytes) -> nothing or error text; replaces an existing value.
using SecretSetBytes =
    std::function<Status(const std::string& context, const std::string& entry, const std::string& bytes)>;

struct KeyStore {
  std::string context;
  SecretGet get;
  SecretSet set;
  SecretDelete del;
  SecretGetBytes get_bytes;
  SecretSetBytes set_bytes;
};

}  // namespace melvok_desktop::service
