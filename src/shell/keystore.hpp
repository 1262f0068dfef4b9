#pragma once
// The desktop key store: entries of the freedesktop Secret Service, one per name, kept under
// the service name of the key-store context.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/secrets.hpp"

namespace melvok_desktop {

std::string key_store_context();

Result<std::optional<std::string>> secret_get(const std::string& context, const std::string& entry);
Status secret_set(const std::string& context, const std::string& entry, const std::string& text);
Status secret_delete(const std::string& context, const std::string& entry);

// The same entries as raw bytes: any byte value, zero bytes included, and no UTF-8 asked for.
// An entry written as text reads back here as its bytes.
Result<std::optional<std::string>> secret_get_bytes(const std::string& context, const std::string& entry);
Status secret_set_bytes(const std::string& context, const std::string& entry, const std::string& bytes);

// Makes sure a default collection exists and is unlocked, asking the desktop where it must.
// Gives none when ready, else "keystore_missing", "keystore_none", "keystore_locked" or
// "the system's key store: " and a text. Blocking; one check at a time.
std::optional<std::string> keystore_ready();

namespace service {
struct KeyStore;
}
// The system key store under this program's context, as the service code reaches it.
service::KeyStore system_key_store();
// The same under another context (a service name of its own, so its entries stay apart).
service::KeyStore system_key_store(std::string context);

}  // namespace melvok_desktop
