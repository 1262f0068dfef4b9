#pragma once
// Small file helpers of the library: private folders and files, operating-system error texts.
#include <filesystem>
#include <string>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/primitives/bytes.hpp"

namespace melvok_crypto::fs_util {

// strerror(errno) with its number: "Permission denied (os error 13)".
std::string os_error_text(int error_number);
inline CryptoError os_error(int error_number) { return CryptoError::storage(os_error_text(error_number)); }

// Creates the folder and its missing parents with mode 0700.
CryptoStatus make_private_dirs(const std::filesystem::path& directory);

// Writes bytes to path + ".part" (created 0600, truncated), syncs it, renames it over path.
CryptoStatus write_private_file(const std::filesystem::path& path, primitives::ByteView bytes);

// The path with ".part" appended to its last component.
std::filesystem::path part_path(const std::filesystem::path& path);

}  // namespace melvok_crypto::fs_util
