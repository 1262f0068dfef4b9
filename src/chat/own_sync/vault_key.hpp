#pragma once
// The vault key: the key of the account's server-side backup, handed to this computer by the
// phone through the own-device sync (an item with `op` "vault") or the linking hand-over, and
// kept in the desktop key store under `vault-key` as 54 raw bytes: the 22 characters of the
// vault id followed by the 32 key bytes. The entry goes through the store's byte operations:
// a key may hold zero bytes and need not be UTF-8.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::chat {

inline constexpr std::size_t kVaultIdLength = 22;
inline constexpr std::size_t kVaultKeyBytes = 32;

struct VaultKey {
  std::string id;                              // 22 characters of A-Z a-z 0-9 - _
  std::array<unsigned char, kVaultKeyBytes> key{};
  bool operator==(const VaultKey&) const = default;
};

// The service's vault as GET /vault gives it; none stands for "the account has no vault".
struct ServiceVault {
  std::string id;
  std::string key_id;  // 32 bytes
};

bool vault_id_valid(std::string_view text);

// {id, key} with the key in standard Base64 with padding (at most 64 characters) decoding to
// 32 bytes; none for anything else.
std::optional<VaultKey> vault_key_parse(const nlohmann::json& value);

// The `vault-key` entry; none when absent, unreadable, not 54 bytes, or with an invalid id.
std::optional<VaultKey> vault_key_read(const service::KeyStore& keys);

// True when the service has a vault with the key's id and the key id derived from the key
// bytes equals its `keyId`; false without a vault or when the key id cannot be derived.
bool vault_key_matches(const VaultKey& key, const std::optional<ServiceVault>& vault);

// Writes the entry unless it already holds this very key. "not a vault key" for an invalid
// id; the key store's error text when writing fails.
Status vault_key_store(const service::KeyStore& keys, const VaultKey& key);

// Applies one sync item whose `op` is "vault": no `vault` (or null) deletes the entry; a new
// key is stored when there is none, and otherwise replaces the stored one unless the service's
// vault (GET /vault, asked with the caller's data directory and key store, through the client's
// time limit) shows that the stored key is the right one and the new one is not. Every failure
// keeps the stored key. The caller holds the Messenger lock.
void vault_key_take(const std::filesystem::path& data_dir, const service::KeyStore& keys, const nlohmann::json& item);

}  // namespace melvok_desktop::chat
