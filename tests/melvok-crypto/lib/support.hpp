#pragma once
// Helpers of the crypto library's tests: hex, files, a store opener. Temporary folders are
// the tests' shared melvok_test::TempDir (support/temp_dir.hpp).
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "melvok-crypto/lib/store/store.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/random.hpp"
#include "support/temp_dir.hpp"

namespace crypto_test {

using melvok_crypto::primitives::Bytes;
using melvok_crypto::primitives::ByteView;

inline Bytes hex(std::string_view text) {
  auto b = melvok_crypto::primitives::from_hex(text);
  if (!b) throw std::invalid_argument("bad hex in a test");
  return *b;
}

inline std::string to_hex(ByteView b) { return melvok_crypto::primitives::to_hex(b); }

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes filled(std::size_t n, std::uint8_t start = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
  return b;
}

// The bytes (i * 31 + 7) & 0xFF the golden script uses as attachment content.
inline Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + 7) & 0xFF);
  return b;
}

inline void write_file(const std::filesystem::path& path, ByteView data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The names of the entries of dir that end in ".part" (links too), sorted.
inline std::vector<std::string> part_files(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".part") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Makes a symbolic link at link that points to target.
inline void plant_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
}

inline const Bytes& storage_key() {
  static const Bytes key = filled(32);
  return key;
}

inline melvok_crypto::StoreOpenOptions account(std::string user = "user-1", std::string device = "device-1") {
  melvok_crypto::StoreOpenOptions o;
  o.user_id = std::move(user);
  o.device_id = std::move(device);
  return o;
}

// Opens (or creates) a store in dir; fails the test by throwing when it does not open.
inline melvok_crypto::CryptoHandle open_store(const std::filesystem::path& dir,
                                              melvok_crypto::StoreOpenOptions options = account()) {
  auto handle = melvok_crypto::crypto_store_open(dir, storage_key(), std::move(options));
  if (!handle) throw std::runtime_error("store did not open: " + melvok_crypto::crypto_error_text(handle.error()));
  return *handle;
}

}  // namespace crypto_test
