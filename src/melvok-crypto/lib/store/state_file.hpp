#pragma once
// The state file melvok-crypto.state beside the database: the account's AppState sealed with
// the storage key, handed from one store to another. crypto_store_open takes it in when it
// finds it (and removes it once the store has saved what it took); state_file_write makes it.
//
// File layout: 12-byte nonce, then ChaCha20-Poly1305 under the storage key, associated data
// the 19 bytes "melvok-crypto.state", over the compact JSON of AppState.
//
// What the file replaces:
// - in a store that already holds an AppState: the same account and device only, and only
//   while the store holds no conversation; the identity key, pins, devices and strict switch
//   are taken, the events emptied; the store's own leaf key, conversations and used Welcomes
//   stay (its key packages are signed with that leaf key);
// - in a store without an AppState: the whole AppState, but no conversation (the store holds
//   no group); it must name the account and device of the session when these are given.
#include <filesystem>
#include <optional>
#include <string_view>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/store/records.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto {

struct StoreOpenOptions;

inline constexpr std::string_view kStateFileName = "melvok-crypto.state";

// Writes the current AppState to directory/melvok-crypto.state with atomic_write (mode 0600,
// through a private temporary file of a never-reused name, synced, renamed, folder synced):
// a reader finds the whole old file or the whole new one. Takes the state lock. Refused with
// CryptoError::saves_held() while saves are held (the file would carry unsaved state).
CryptoStatus state_file_write(const CryptoHandle& handle);

namespace state_file {

// The sealed file content for an AppState JSON text.
CryptoResult<Bytes> seal(ByteView storage_key, ByteView app_json, primitives::RandomSource& random);
// Opens file content: "state file truncated" below 12 bytes, "state cannot be opened with
// this key" when it does not authenticate, the reader's text when the JSON does not read.
CryptoResult<AppState> open(ByteView storage_key, ByteView content);
// Reads directory/melvok-crypto.state; none when there is no such file.
CryptoResult<std::optional<AppState>> read(const std::filesystem::path& directory, ByteView storage_key);
// The AppState the store continues with; existing is the store's own, nullptr when it has none.
CryptoResult<AppState> merge(const AppState* existing, AppState from_file, const StoreOpenOptions& options);

}  // namespace state_file

}  // namespace melvok_crypto
