#pragma once
// Sealed attachment files: "MAT1", a 19-byte random nonce prefix, then the content in
// 64 KiB chunks, each sealed with XChaCha20-Poly1305 (STREAM: nonce = prefix || u32be chunk
// counter || last-chunk flag). Each file has its own random key; the SHA-256 of the whole
// sealed file lets a download be checked before it is decrypted. Both operations stream
// from file to file with bounded memory, and neither touches the crypto state.
#include <array>
#include <cstdint>
#include <filesystem>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto {

inline constexpr std::size_t kAttachmentChunkSize = 65536;
inline constexpr std::size_t kAttachmentSealedChunkSize = kAttachmentChunkSize + 16;
inline constexpr std::size_t kAttachmentHeaderSize = 23;
inline constexpr std::size_t kAttachmentKeySize = 32;

struct SealedAttachment {
  primitives::SecretBytes key;         // 32 bytes, never written to the file
  std::array<std::uint8_t, 32> digest;  // SHA-256 of the sealed file
  std::uint64_t size = 0;               // bytes of the sealed file, header included
};

// Seals the source into destination (written to a new private temporary file beside it,
// fs_util::TemporaryFile, renamed into place once written). A failed seal leaves the
// destination untouched and removes the temporary file.
CryptoResult<SealedAttachment> attachment_seal(const std::filesystem::path& source,
                                               const std::filesystem::path& destination);
CryptoResult<SealedAttachment> attachment_seal(const std::filesystem::path& source,
                                               const std::filesystem::path& destination,
                                               primitives::RandomSource& random);

// Checks the sealed file against the digest, then decrypts it into destination (through a
// new private temporary file beside it, removed on any failure). A digest mismatch writes
// nothing at all.
CryptoStatus attachment_open(const std::filesystem::path& sealed, const std::filesystem::path& destination,
                             primitives::ByteView key, primitives::ByteView expected_digest);

}  // namespace melvok_crypto
