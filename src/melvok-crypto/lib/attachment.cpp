/*
 * Streams a file into its sealed form and back, one chunk at a time. Sealing and opening share the
 * nonce layout and the look-ahead loop, so both must agree on chunk sizes, the counter and which
 * chunk is last. Sealing hashes the bytes as it writes them; opening hashes the whole file first
 * and decrypts in a second pass. Output goes to a temporary file that takes the destination's name
 * only after the last chunk has succeeded.
 */
#include "melvok-crypto/lib/attachment.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "melvok-crypto/lib/fs_util.hpp"
#include "melvok-crypto/primitives/aead.hpp"
#include "melvok-crypto/primitives/hash.hpp"

namespace melvok_crypto {

namespace p = primitives;

namespace {

constexpr std::uint8_t kMagic[4] = {'M', 'A', 'T', '1'};
// 19 prefix bytes, 4 counter bytes and 1 flag byte fill the 24-byte nonce; with the 4 magic bytes
// the prefix makes the 23-byte header.
constexpr std::size_t kPrefixSize = 19;
constexpr std::size_t kWriteBufferSize = 8 * 1024;
constexpr std::size_t kDigestReadSize = 256 * 1024;
// The highest counter a chunk may use; one more would wrap to 0 and repeat a nonce under the same
// key.
constexpr std::uint32_t kLastCounter = 0xFFFFFFFFu;

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
};

// Reads until the buffer is full or the file ends; gives the bytes read, or an errno.
std::expected<std::size_t, int> read_full(int fd, std::uint8_t* out, std::size_t size) {
  // A single read may return less than asked, so the loop goes on; the callers rely on a short
  // count meaning the end of the file.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Gives 0 or the errno. A partial write moves the pointer on and the rest is tried again.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// An 8 KiB write buffer in front of a file: small writes are gathered, writes larger than
// the buffer go straight through once what it holds is written.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(kWriteBufferSize); }
  int write(const std::uint8_t* data, std::size_t size) {
    // Flushing first keeps the bytes in order: the 23-byte header waits in the buffer, and the
    // first full sealed chunk pushes it out before going straight to the file.
    if (buffer_.size() + size > kWriteBufferSize) {
      if (int e = flush(); e != 0) return e;
    }
    if (size >= kWriteBufferSize) return write_all(fd_, data, size);
    buffer_.insert(buffer_.end(), data, data + size);
    return 0;
  }
  // The destructor does not flush, so a caller must do it before closing the file or the gathered
  // tail is lost.
  int flush() {
    const int e = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return e;
  }

 private:
  int fd_;
  p::SecretBytes buffer_;  // may hold plaintext when opening
};

// Ties each chunk to its place: a moved chunk meets another counter and does not open. The counter
// is big-endian, so 258 puts 0, 0, 1, 2 into bytes 19 to 22.
void chunk_nonce(std::uint8_t nonce[24], const std::uint8_t prefix[kPrefixSize], std::uint32_t counter, bool last) {
  std::memcpy(nonce, prefix, kPrefixSize);
  nonce[19] = static_cast<std::uint8_t>(counter >> 24);
  nonce[20] = static_cast<std::uint8_t>(counter >> 16);
  nonce[21] = static_cast<std::uint8_t>(counter >> 8);
  nonce[22] = static_cast<std::uint8_t>(counter);
  nonce[23] = last ? 1 : 0;
}

CryptoError os_error(int e) { return fs_util::os_error(e); }

}  // namespace

CryptoResult<SealedAttachment> attachment_seal(const std::filesystem::path& source,
                                               const std::filesystem::path& destination, p::RandomSource& random) {
  SealedAttachment result;
  auto key = random.secret_bytes(kAttachmentKeySize);
  if (!key) return crypto_fail(CryptoError::mls(std::string(p::error_name(key.error()))));
  std::uint8_t header[kAttachmentHeaderSize];
  std::memcpy(header, kMagic, sizeof kMagic);
  if (auto s = random.fill(p::MutableByteView(header + 4, kPrefixSize)); !s) {
    return crypto_fail(CryptoError::mls(std::string(p::error_name(s.error()))));
  }
  const std::uint8_t* prefix = header + 4;

  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return crypto_fail(os_error(errno));
  auto out = fs_util::TemporaryFile::create_beside(destination);
  if (!out) return crypto_fail(out.error());
  BufferedWriter writer(out->fd());

  p::Sha256Hasher hasher;
  // The digest covers the header too, and takes the bytes in file order, as attachment_open reads
  // them back.
  hasher.update(p::ByteView(header, sizeof header));
  if (int e = writer.write(header, sizeof header); e != 0) return crypto_fail(os_error(e));
  std::uint64_t size = sizeof header;

  // Two chunk buffers: the one being sealed and the look-ahead that tells whether it is last.
  p::SecretBytes current(kAttachmentSealedChunkSize);
  // Both have room for the tag although only 65536 bytes are read into them, because sealing is
  // done in place and the two are swapped.
  p::SecretBytes next(kAttachmentSealedChunkSize);
  auto got = read_full(in.get(), current.data(), kAttachmentChunkSize);
  if (!got) return crypto_fail(os_error(got.error()));
  std::size_t current_size = *got;
  std::uint32_t counter = 0;
  std::uint8_t nonce[24];

  // Seals `current` over itself; the output starts at the same byte and is 16 bytes longer. It
  // uses the counter as it stands, so the loop must raise it between chunks.
  auto seal_and_write = [&](std::size_t plain_size, bool last) -> CryptoStatus {
    chunk_nonce(nonce, prefix, counter, last);
    const p::ByteView plain(current.data(), plain_size);
    const p::MutableByteView sealed(current.data(), plain_size + p::kAeadTagSize);
    if (!p::aead_seal_into(p::AeadAlg::XChaCha20Poly1305, *key, p::ByteView(nonce, sizeof nonce), {}, plain, sealed)) {
      return crypto_fail(CryptoError::storage(texts::kEncrypt));
    }
    if (int e = writer.write(sealed.data(), sealed.size()); e != 0) return crypto_fail(os_error(e));
    hasher.update(sealed);
    size += sealed.size();
    return {};
  };

  // Only a full chunk can have a successor. An empty source skips the loop and becomes one 16-byte
  // last chunk, 39 bytes with the header. 65536 bytes enter it, find nothing ahead and give one
  // last chunk; 65537 give a full chunk and a last one of 17 bytes.
  while (current_size == kAttachmentChunkSize) {
    auto ahead = read_full(in.get(), next.data(), kAttachmentChunkSize);
    if (!ahead) return crypto_fail(os_error(ahead.error()));
    if (*ahead == 0) break;  // the full chunk in hand is the final one
    // Checked only when more data follows, so the final chunk may still use the highest counter.
    if (counter == kLastCounter) return crypto_fail(CryptoError::storage(texts::kEncrypt));
    if (auto s = seal_and_write(current_size, false); !s) return crypto_fail(s.error());
    ++counter;
    std::swap(current, next);
    current_size = *ahead;
  }
  // Each sealed file ends in exactly one chunk with the flag set, even when the source is empty.
  if (auto s = seal_and_write(current_size, true); !s) return crypto_fail(s.error());

  // Flush, close, rename: a write error that shows up only at close still stops the file from
  // taking the destination's name.
  if (int e = writer.flush(); e != 0) return crypto_fail(os_error(e));
  if (int e = out->close(); e != 0) return crypto_fail(os_error(e));
  if (int e = out->rename_to(destination); e != 0) return crypto_fail(os_error(e));

  // The key is moved out only now, since seal_and_write reads it for each chunk.
  result.key = std::move(*key);
  result.digest = hasher.finish();
  result.size = size;
  return result;
}

CryptoResult<SealedAttachment> attachment_seal(const std::filesystem::path& source,
                                               const std::filesystem::path& destination) {
  return attachment_seal(source, destination, p::os_random());
}

CryptoStatus attachment_open(const std::filesystem::path& sealed, const std::filesystem::path& destination,
                             p::ByteView key_view, p::ByteView expected_digest) {
  if (key_view.size() != kAttachmentKeySize) return crypto_fail(CryptoError::malformed(texts::kAttachmentKey));
  const p::SecretBytes key(key_view.begin(), key_view.end());

  // Pass 1: the digest of the whole file, before anything is written.
  {
    Fd in(::open(sealed.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return crypto_fail(os_error(errno));
    std::vector<std::uint8_t> buffer(kDigestReadSize);
    p::Sha256Hasher hasher;
    while (true) {
      auto got = read_full(in.get(), buffer.data(), buffer.size());
      if (!got) return crypto_fail(os_error(got.error()));
      // A file whose length is an exact multiple of the buffer ends here with an empty read;
      // others end at the short read below.
      if (*got == 0) break;
      hasher.update(p::ByteView(buffer.data(), *got));
      if (*got < buffer.size()) break;
    }
    const auto digest = hasher.finish();
    // The sizes are compared first, so a digest of the wrong length counts as a mismatch.
    if (expected_digest.size() != digest.size() || !p::ct_equal(digest, expected_digest)) {
      return crypto_fail(CryptoError::malformed(texts::kAttachmentDigestMismatch));
    }
  }

  // Pass 2: header, then the chunks.
  Fd in(::open(sealed.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return crypto_fail(os_error(errno));
  std::uint8_t header[kAttachmentHeaderSize];
  auto got = read_full(in.get(), header, sizeof header);
  if (!got) return crypto_fail(os_error(got.error()));
  if (*got != sizeof header || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return crypto_fail(CryptoError::malformed(texts::kAttachmentHeader));
  }
  const std::uint8_t* prefix = header + 4;

  auto out = fs_util::TemporaryFile::create_beside(destination);
  if (!out) return crypto_fail(out.error());

  // Kept in a lambda so that the writer and the plaintext buffers are gone before the file is
  // closed and renamed.
  auto decrypt_all = [&]() -> CryptoStatus {
    BufferedWriter writer(out->fd());
    p::SecretBytes current(kAttachmentSealedChunkSize);
    p::SecretBytes next(kAttachmentSealedChunkSize);
    auto first = read_full(in.get(), current.data(), kAttachmentSealedChunkSize);
    if (!first) return crypto_fail(os_error(first.error()));
    std::size_t current_size = *first;
    std::uint32_t counter = 0;
    std::uint8_t nonce[24];

    auto open_and_write = [&](bool last) -> CryptoStatus {
      // Even empty content carries a tag, so a file with nothing after its header fails here. The
      // check also keeps the subtraction below from wrapping.
      if (current_size < p::kAeadTagSize) return crypto_fail(CryptoError::malformed(texts::kAttachmentDoesNotDecrypt));
      chunk_nonce(nonce, prefix, counter, last);
      const p::ByteView ciphertext(current.data(), current_size);
      const p::MutableByteView plain(current.data(), current_size - p::kAeadTagSize);
      // Fails on a wrong key, changed bytes, or a wrong counter or flag. A file cut at a chunk
      // boundary fails too: its final chunk was sealed with flag 0 but is opened with 1.
      if (!p::aead_open_into(p::AeadAlg::XChaCha20Poly1305, key, p::ByteView(nonce, sizeof nonce), {}, ciphertext,
                             plain)) {
        return crypto_fail(CryptoError::malformed(texts::kAttachmentDoesNotDecrypt));
      }
      if (int e = writer.write(plain.data(), plain.size()); e != 0) return crypto_fail(os_error(e));
      return {};
    };

    // Mirrors the loop in attachment_seal, but counts in sealed chunks of 65552 bytes.
    while (current_size == kAttachmentSealedChunkSize) {
      auto ahead = read_full(in.get(), next.data(), kAttachmentSealedChunkSize);
      if (!ahead) return crypto_fail(os_error(ahead.error()));
      if (*ahead == 0) break;
      if (counter == kLastCounter) return crypto_fail(CryptoError::malformed(texts::kAttachmentDoesNotDecrypt));
      if (auto s = open_and_write(false); !s) return s;
      ++counter;
      std::swap(current, next);
      current_size = *ahead;
    }
    if (auto s = open_and_write(true); !s) return s;
    if (int e = writer.flush(); e != 0) return crypto_fail(os_error(e));
    return {};
  };

  // The temporary file goes with `out` on every failure.
  if (auto status = decrypt_all(); !status) return status;
  if (int e = out->close(); e != 0) return crypto_fail(os_error(e));
  if (int e = out->rename_to(destination); e != 0) return crypto_fail(os_error(e));
  return {};
}

}  // namespace melvok_crypto
