#pragma once
// The desktop key store as callers see it: each caller is handed the context together with
// the one operation it needs, as a function value, so no caller names the backend.
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace melvok_desktop {

// Entry names of the key store.
inline constexpr const char* kEntryStorageKey = "storage-key";
inline constexpr const char* kEntrySession = "session";
inline constexpr const char* kEntryVaultKey = "vault-key";
inline constexpr const char* kEntryLockCode = "lock-code";
inline constexpr const char* kEntryLockDuress = "lock-duress";

// (context, entry) -> text, none for a missing entry, or "the system's key store: ..."
using SecretGet = std::function<Result<std::optional<std::string>>(const std::string& context, const std::string& entry)>;
// (context, entry, text) -> nothing or error text; replaces an existing value.
using SecretSet = std::function<Status(const std::string& context, const std::string& entry, const std::string& text)>;
// (context, entry) -> nothing or error text; a missing entry is not an error.
using SecretDelete = std::function<Status(const std::string& context, const std::string& entry)>;

}  // namespace melvok_desktop
