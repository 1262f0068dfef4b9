/*
 * Converts the AppState JSON to sealed file content and back, and decides what a store takes over
 * from such a file. seal and open are mirror images; read loads the bytes from disk and passes
 * them to open, and merge then combines the result with the store's own AppState. Nothing here
 * takes the state lock or writes to disk: the store's opening calls read and then merge, and its
 * file writer calls seal.
 */
#include "melvok-crypto/lib/store/state_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "melvok-crypto/lib/fs_util.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "melvok-crypto/primitives/aead.hpp"

namespace melvok_crypto::state_file {

namespace p = primitives;

namespace {

constexpr std::size_t kNonceSize = 12;

// Ties the ciphertext to its role. A store row sealed under the same storage key has its row id as
// associated data, so it does not authenticate as a state file.
ByteView associated_data() noexcept { return p::as_bytes(kStateFileName); }

}  // namespace

CryptoResult<Bytes> seal(ByteView storage_key, ByteView app_json, p::RandomSource& random) {
  // The content is sized once and filled in place: a JSON text of 100 bytes gives 12 + 100 + 16 =
  // 128 bytes.
  Bytes content(kNonceSize + app_json.size() + p::kAeadTagSize);
  // Each sealing needs a new nonce, because repeating one under the same key breaks
  // ChaCha20-Poly1305.
  if (auto s = random.fill(p::MutableByteView(content.data(), kNonceSize)); !s) {
    return crypto_fail(CryptoError::mls(std::string(p::error_name(s.error()))));
  }
  auto sealed = p::aead_seal_into(p::AeadAlg::ChaCha20Poly1305, storage_key, ByteView(content.data(), kNonceSize),
                                  associated_data(), app_json,
                                  p::MutableByteView(content.data() + kNonceSize, content.size() - kNonceSize));
  if (!sealed) return crypto_fail(CryptoError::storage(texts::kSealFailed));
  return content;
}

CryptoResult<AppState> open(ByteView storage_key, ByteView content) {
  if (content.size() < kNonceSize) return crypto_fail(CryptoError::storage(texts::kStateFileTruncated));
  const ByteView sealed = content.subspan(kNonceSize);
  // Keeps the subtraction below from wrapping around. Content of 12 to 27 bytes ends here; 28
  // bytes would be a sealed empty text.
  if (sealed.size() < p::kAeadTagSize) return crypto_fail(CryptoError::storage(texts::kStateWrongKey));
  SecretBytes json(sealed.size() - p::kAeadTagSize);
  if (!p::aead_open_into(p::AeadAlg::ChaCha20Poly1305, storage_key, content.first(kNonceSize), associated_data(),
                         sealed, json)) {
    return crypto_fail(CryptoError::storage(texts::kStateWrongKey));
  }
  auto app = app_state_from_json(json);
  if (!app) return crypto_fail(CryptoError::storage(app.error()));
  return std::move(*app);
}

CryptoResult<std::optional<AppState>> read(const std::filesystem::path& directory, ByteView storage_key) {
  const auto path = directory / kStateFileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is the ordinary case and gives an empty optional; other errors fail the call.
    if (errno == ENOENT) return std::optional<AppState>{};
    return crypto_fail(fs_util::os_error(errno));
  }
  SecretBytes content;
  std::uint8_t buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is kept before close, which may overwrite it.
      const int e = errno;
      ::close(fd);
      p::secure_zero(buffer, sizeof buffer);
      return crypto_fail(fs_util::os_error(e));
    }
    if (n == 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  ::close(fd);
  p::secure_zero(buffer, sizeof buffer);
  auto app = open(storage_key, content);
  if (!app) return crypto_fail(app.error());
  return std::optional<AppState>(std::move(*app));
}

CryptoResult<AppState> merge(const AppState* existing, AppState from_file, const StoreOpenOptions& options) {
  if (existing == nullptr) {
    // An empty id in the options matches whatever account or device the file names.
    const bool other_user = !options.user_id.empty() && options.user_id != from_file.user_id;
    const bool other_device = !options.device_id.empty() && options.device_id != from_file.device_id;
    if (other_user || other_device) return crypto_fail(CryptoError::storage(texts::kStateOtherAccount));
    // The store holds no group, so it can hold no conversation either.
    from_file.conversations.clear();
    return from_file;
  }
  if (from_file.user_id != existing->user_id) {
    return crypto_fail(CryptoError::storage(texts::kIdentityOfAnotherAccount));
  }
  if (from_file.device_id != existing->device_id) {
    return crypto_fail(CryptoError::storage(texts::kStateOtherAccount));
  }
  if (!existing->conversations.empty()) {
    return crypto_fail(CryptoError::storage(texts::kImportOnlyWithoutConversations));
  }
  // Starting from the store's own AppState keeps each field that is not assigned below.
  AppState merged = *existing;
  merged.uik = std::move(from_file.uik);
  merged.pins = std::move(from_file.pins);
  merged.devices = std::move(from_file.devices);
  merged.strict = from_file.strict;
  merged.events.clear();
  return merged;
}

}  // namespace melvok_crypto::state_file
