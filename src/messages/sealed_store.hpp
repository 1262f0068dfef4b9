#pragma once
// The sealed local store: files this computer keeps sealed with its storage key (the history,
// the chat-background photos).
//
//   sealed = nonce (12 random bytes)
//          ‖ ChaCha20-Poly1305(storage key, nonce,
//                              AAD = "melvok desktop store v1" ‖ 0x00 ‖ UTF-8 label, plain)
//          ‖ tag (16 bytes)
//
// The store header is bound as associated data, never written, so the smallest sealed value
// is 28 bytes (nonce and tag). A value sealed under one label never opens under another:
// a background photo cannot be read back as the history.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

inline constexpr std::string_view kStoreHeader = "melvok desktop store v1";
inline constexpr std::size_t kStorageKeyBytes = 32;
inline constexpr std::size_t kStoreNonceBytes = 12;
inline constexpr std::size_t kStoreTagBytes = 16;
inline constexpr std::size_t kStoreSealedMin = kStoreNonceBytes + kStoreTagBytes;  // 28

// Labels in use.
inline constexpr std::string_view kLabelHistory = "history";
inline constexpr std::string_view kLabelWallpaper = "wallpaper";  // per chat: "wallpaper:" + lower-case chat id

// Failure texts.
inline constexpr std::string_view kStorageKeyNot32 = "the storage key is not 32 bytes";
inline constexpr std::string_view kSealedDamaged = "the sealed data is damaged";
// No storage key in the key store: this computer is not (or no longer) linked.
inline constexpr std::string_view kNotLinked = "not linked";

// The 32 key bytes; the buffer is wiped when it goes.
using StorageKey = melvok_crypto::primitives::SecretBytes;
using KeyView = std::span<const std::uint8_t>;

// The key-store text of the storage key: exactly 64 lower-case hexadecimal digits. Any other
// text gives "the storage key is not 32 bytes".
Result<StorageKey> storage_key_parse(std::string_view text);

// The text form of a key (64 lower-case hexadecimal digits), as `link_confirm` stores it.
std::string storage_key_text(KeyView key);

// Reads the entry "storage-key": the key-store failure's own text, "not linked" when the
// entry is missing, else `storage_key_parse`.
Result<StorageKey> storage_key_read(const service::KeyStore& keys);

// Seals `plain` under `label` with a fresh random nonce. A key of another length than 32
// bytes gives "the storage key is not 32 bytes".
Result<std::string> store_seal(KeyView key, std::string_view label, std::string_view plain);

// Opens what `store_seal` made with the same key and label. Every failure to open (under 28
// bytes, another key, another label, any changed byte) is "the sealed data is damaged"; a
// key of the wrong length is "the storage key is not 32 bytes".
Result<std::string> store_open(KeyView key, std::string_view label, std::string_view sealed);

}  // namespace melvok_desktop::messages
